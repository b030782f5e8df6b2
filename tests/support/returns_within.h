// For a call that might never return.
#pragma once

#include <chrono>
#include <future>
#include <optional>

#include "common/types.h"

// Runs `call` on a thread of its own and gives its result. When it has not returned within `patienceMs`, `release`
// must make it return, and the result is empty: so a call that would hang fails its test, and the test still ends.
template <class Call, class Release>
std::optional<u32> ReturnsWithin(u32 patienceMs, Call call, Release release) {
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(std::chrono::milliseconds(patienceMs)) == std::future_status::ready) return result.get();
    release();
    result.wait();
    return std::nullopt;
}
