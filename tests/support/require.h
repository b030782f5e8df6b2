// For the steps of a fixture: one that the library refuses throws, which fails the test.
#pragma once

#include <cstdio>
#include <stdexcept>

#include "common/types.h"

inline void RequireOk(u32 result, const char* step) {
    if (result == 0) return;
    char text[80];
    std::snprintf(text, sizeof(text), "%s gave %08X", step, result);
    throw std::runtime_error(text);
}
