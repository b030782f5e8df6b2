// Loops that are unrolled whatever the optimiser thinks, for the rounds of the hashes and ciphers.
#pragma once

#include <utility>

#include "common/types.h"

// Marks a lambda that is the body of an unrolled loop.
#define KV_INLINE __attribute__((always_inline))

// Calls `step` with 0 to Count - 1, each as a compile-time constant.
template <size_t Count, class Step>
[[gnu::always_inline]] inline void Unroll(Step step) {
    [&]<size_t... I>(std::index_sequence<I...>) KV_INLINE {
        (step(std::integral_constant<size_t, I>()), ...);
    }
    (std::make_index_sequence<Count>());
}
