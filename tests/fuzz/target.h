// A place where outside bytes enter. libFuzzer drives it in the fuzz build, and the native tests replay its inputs.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "common/types.h"

struct FuzzTarget {
    std::string_view name;
    // Whether the library took the input for good. A finding ends the process.
    bool (*run)(ByteSpan input);
    // Real traffic, recorded now.
    std::vector<Bytes> (*seeds)();
};

std::span<const FuzzTarget* const> FuzzTargets();

// A promise that holds whatever the input is.
inline void Insist(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", promise);
    std::abort();
}

// Gets an output as a caller does: asks for its size, and gives it no byte to spare, so that an overrun is seen.
template <class Element = u8, class Call>
bool FetchOutput(Call call, std::vector<Element>* fetched = nullptr) {
    constexpr u32 kLargestOutput = 1 << 24;
    u32 length = 0;
    if (call(static_cast<Element*>(nullptr), &length) != 0) return false;
    Insist(length <= kLargestOutput, "no size is absurd");
    std::vector<Element> out(length);
    if (length != 0 && call(out.data(), &length) != 0) return false;
    Insist(length <= out.size(), "an output fits its buffer");
    out.resize(length);
    if (fetched) *fetched = std::move(out);
    return true;
}
