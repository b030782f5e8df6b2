/*
 * Times pieces of work against one another and prints the figures as lines of a table. TimeInTurns
 * calls each piece once for a rough time, then lets the pieces alternate, with SecondsPerCall
 * doing the measuring. Require ends the process on a failed step, so work wrapped in it cannot
 * turn a failure into a time. Nothing is kept between calls.
 */
#include "bench/timing.h"

#include <cpuid.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kRounds = 40;
// Shorter than a time slice, so that some rounds run undisturbed.
constexpr double kRoundSeconds = 0.003;

double SecondsPerCall(const Work& work, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

// The name that the processor gives itself, or that the emulator gives it.
std::string ProcessorName() {
    constexpr unsigned kFirstNameLeaf = 0x80000002;
    constexpr unsigned kNameLeaves = 3;
    unsigned words[4 * kNameLeaves] = {};
    // The name takes three leaves, so the highest one needed is 0x80000002 + 3 - 1 = 0x80000004.
    if (__get_cpuid_max(0x80000000, nullptr) < kFirstNameLeaf + kNameLeaves - 1) return "an unnamed processor";
    for (unsigned i = 0; i < kNameLeaves; ++i) {
        unsigned* leaf = &words[4 * i];
        __get_cpuid(kFirstNameLeaf + i, &leaf[0], &leaf[1], &leaf[2], &leaf[3]);
    }
    // One byte more than the 48 of the name, so that the text ends even if the processor fills
    // them all.
    char name[sizeof(words) + 1] = {};
    std::memcpy(name, words, sizeof(words));
    std::string text(name);
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? "an unnamed processor" : text.substr(first, last - first + 1);
}

}  // namespace

std::vector<double> TimeInTurns(const std::vector<Work>& pieces) {
    std::vector<double> best;
    for (const Work& work : pieces) best.push_back(SecondsPerCall(work, 1));
    for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            // At 0.4 ms a call, 0.003 / 0.0004 = 7.5 gives 8 calls. The 1 ensures at least one
            // call, and the floor of 1e-7 s prevents a division by zero and holds a round to about
            // 30,000 calls.
            const int calls = 1 + static_cast<int>(kRoundSeconds / std::max(best[i], 1e-7));
            best[i] = std::min(best[i], SecondsPerCall(pieces[i], calls));
        }
    }
    return best;
}

void Require(bool ok, const char* step) {
    if (ok) return;
    std::fprintf(stderr, "failed: %s\n", step);
    std::exit(EXIT_FAILURE);
}

void PrintTitle(const char* title) {
    const char* emulated = std::getenv("KV_EMULATED");
    std::printf("\n%s (32-bit Windows build, %s, %s)\n", title,
                emulated && *emulated ? "emulated by qemu-i386" : "on a host that runs i386 code",
                ProcessorName().c_str());
}

void PrintRow(const std::string& name, const std::vector<std::string>& columns) {
    std::printf("%-28s", name.c_str());
    for (const std::string& column : columns) std::printf("%14s", column.c_str());
    std::printf("\n");
    // Shows the row at once, even when the output goes to a file or pipe.
    std::fflush(stdout);
}

std::string Figure(double value, int decimals, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f%s%s", decimals, value, *unit ? " " : "", unit);
    return text;
}
