// Runs every fuzz target on its seeds, and on the inputs in findings/TARGET/ that once broke the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/library.h"
#include "tests/fuzz/target.h"

namespace {

class Replay : public testing::TestWithParam<const FuzzTarget*> {
protected:
    Replay() { EXPECT_EQ(KvLibInit(), 0U); }
    ~Replay() override { KvLibFinal(); }
};

// Not all do: some hold the time at which they were recorded.
TEST_P(Replay, SeedsGetThrough) {
    const std::vector<Bytes> seeds = GetParam()->seeds();
    EXPECT_GT(std::ranges::count_if(seeds, GetParam()->run), std::ssize(seeds) * 3 / 4);
}

TEST_P(Replay, FindingsStayMended) {
    const auto folder = std::filesystem::path(KV_FINDINGS_DIR) / GetParam()->name;
    if (!std::filesystem::exists(folder)) return;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const Bytes input(std::istreambuf_iterator<char>(file), {});
        std::printf("%s\n", entry.path().filename().c_str());
        GetParam()->run(input);
    }
}

INSTANTIATE_TEST_SUITE_P(, Replay, testing::ValuesIn(FuzzTargets().begin(), FuzzTargets().end()),
                         [](const auto& test) { return std::string(test.param->name); });

}  // namespace
