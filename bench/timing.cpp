#include "bench/timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kRounds = 40;
// Shorter than a time slice, so that some rounds run undisturbed.
constexpr double kRoundSeconds = 0.003;

double SecondsPerCall(const Work& work, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

}  // namespace

std::vector<double> TimeInTurns(const std::vector<Work>& pieces) {
    std::vector<double> best;
    for (const Work& work : pieces) best.push_back(SecondsPerCall(work, 1));
    for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < pieces.size(); ++i) {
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
    std::printf("\n%s (32-bit Windows build, %s)\n", title,
                emulated && *emulated ? "emulated by qemu-i386" : "on a host that runs i386 code");
}

void PrintRow(const std::string& name, const std::vector<std::string>& columns) {
    std::printf("%-28s", name.c_str());
    for (const std::string& column : columns) std::printf("%14s", column.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

std::string Figure(double value, int decimals, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f%s%s", decimals, value, *unit ? " " : "", unit);
    return text;
}
