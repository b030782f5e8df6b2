// How the hashes cut their input into blocks: only an unfinished block is ever copied.
#pragma once

#include <algorithm>

#include "common/types.h"

// Hands all whole blocks to `consume`, several at a time, and keeps the rest in `block`, which has `held` bytes in it.
template <class Consume>
void FeedBlocks(MutableByteSpan block, u32& held, ByteSpan data, Consume consume) {
    if (held != 0) {
        const ByteSpan head = data.first(std::min(data.size(), block.size() - held));
        std::ranges::copy(head, block.subspan(held).begin());
        held += Size32(head);
        if (held < block.size()) return;
        consume(ByteSpan(block));
        data = data.subspan(head.size());
    }
    held = static_cast<u32>(data.size() % block.size());
    if (data.size() > held) consume(data.first(data.size() - held));
    std::ranges::copy(data.last(held), block.begin());
}
