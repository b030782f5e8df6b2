// Byte strings for tests.
#pragma once

#include <random>
#include <stdexcept>
#include <string>

#include "common/types.h"

// Spaces between the bytes are allowed.
inline Bytes Hex(std::string_view digits) {
    Bytes bytes;
    for (size_t i = 0; (i = digits.find_first_not_of(' ', i)) != std::string_view::npos; i += 2) {
        size_t used = 0;
        bytes.push_back(static_cast<u8>(std::stoul(std::string(digits.substr(i, 2)), &used, 16)));
        if (used != 2) throw std::invalid_argument("not hexadecimal bytes: " + std::string(digits));
    }
    return bytes;
}

inline Bytes Join(std::initializer_list<ByteSpan> pieces) {
    Bytes bytes;
    for (const ByteSpan piece : pieces) bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

// Other bytes at each call, but the same ones in each run.
inline Bytes RandomBytes(size_t count) {
    static std::mt19937 generator;
    Bytes bytes(count);
    for (u8& byte : bytes) byte = static_cast<u8>(generator());
    return bytes;
}
