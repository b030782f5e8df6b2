// Integers in a given byte order, for buffers whose size the caller knows. Outside bytes go through ByteReader.
#pragma once

#include <concepts>
#include <utility>

#include "common/types.h"

// Written as folds, which compilers turn into one load or store and a byte swap.
template <std::unsigned_integral T>
constexpr T LoadBe(const u8* in) {
    return [in]<size_t... I>(std::index_sequence<I...>) {
        return static_cast<T>(((T{in[I]} << (8 * (sizeof(T) - 1 - I))) | ...));
    }
    (std::make_index_sequence<sizeof(T)>());
}

template <std::unsigned_integral T>
constexpr T LoadLe(const u8* in) {
    return [in]<size_t... I>(std::index_sequence<I...>) {
        return static_cast<T>(((T{in[I]} << (8 * I)) | ...));
    }
    (std::make_index_sequence<sizeof(T)>());
}

template <std::unsigned_integral T>
constexpr void StoreBe(u8* out, std::type_identity_t<T> value) {
    [=]<size_t... I>(std::index_sequence<I...>) {
        ((out[I] = static_cast<u8>(value >> (8 * (sizeof(T) - 1 - I)))), ...);
    }
    (std::make_index_sequence<sizeof(T)>());
}

template <std::unsigned_integral T>
constexpr void StoreLe(u8* out, std::type_identity_t<T> value) {
    [=]<size_t... I>(std::index_sequence<I...>) {
        ((out[I] = static_cast<u8>(value >> (8 * I))), ...);
    }
    (std::make_index_sequence<sizeof(T)>());
}
