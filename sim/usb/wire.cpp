/*
 * Compares and joins runs of bytes; an empty run counts as all zero and as a prefix of everything.
 */
#include "sim/usb/wire.h"

namespace sim::wire {

bool AllZero(ByteView bytes) {
    return std::ranges::all_of(bytes, [](uint8_t byte) { return byte == 0; });
}

bool StartsWith(ByteView bytes, ByteView prefix) {
    return bytes.size() >= prefix.size() && std::ranges::equal(bytes.first(prefix.size()), prefix);
}

Bytes Join(Bytes head, ByteView tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

}  // namespace sim::wire
