// fuzzer                               lists the targets
// fuzzer TARGET CORPUS [OPTION...]     adds the target's seeds to the folder CORPUS, and runs libFuzzer on it
// fuzzer TARGET FILE                   replays one input
#include <filesystem>
#include <fstream>
#include <iostream>

#include "common/library.h"
#include "tests/fuzz/target.h"

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*run)(const u8* data, size_t size));

namespace {

const FuzzTarget* chosen = nullptr;

int RunChosen(const u8* data, size_t size) {
    chosen->run({data, size});
    return 0;
}

void WriteSeeds(const std::filesystem::path& corpus) {
    size_t number = 0;
    for (const Bytes& seed : chosen->seeds()) {
        std::ofstream(corpus / ("seed-" + std::to_string(++number)), std::ios::binary) << AsText(seed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const FuzzTarget* target : FuzzTargets()) {
        if (argc == 1) std::cout << target->name << '\n';
        if (argc > 2 && target->name == argv[1]) chosen = target;
    }
    if (argc == 1) return 0;
    if (!chosen) {
        std::cerr << "Usage: fuzzer [TARGET CORPUS_OR_FILE [OPTION...]]\n";
        return 2;
    }

    Insist(KvLibInit() == 0, "the library starts");
    if (std::filesystem::is_directory(argv[2])) WriteSeeds(argv[2]);
    argv[1] = argv[0];
    --argc;
    ++argv;
    return LLVMFuzzerRunDriver(&argc, &argv, RunChosen);
}
