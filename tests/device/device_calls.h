// The device manager's calls in the form that tests like, and a few commands that the simulated key knows.
#pragma once

#include <ostream>

#include "device/device_manager.h"
#include "tests/support/bytes.h"

inline constexpr u32 kTestConfigId = 0x7E570001;
inline constexpr u32 kAllTransports = 0x187;

// Every transport, and every device on it.
inline DeviceInitConfig OpenConfig() {
    // A single id of FFFFFFFF in the include list lets every device through; the exclude lists
    // stay empty.
    constexpr VidPidFilter kEverything = {1, {0xFFFFFFFF}};
    return {
        .configId = kTestConfigId, .transportMask = kAllTransports, .include = {kEverything, kEverything, kEverything}};
}

using Slots = std::vector<u32>;

struct Changes {
    Slots removed;
    Slots arrived;
    bool operator==(const Changes&) const = default;
};

// The counts hold the capacity on entry and the number of slots on return, to which the lists are
// then trimmed. A failure throws, so that it can't pass for a refresh without changes.
inline Changes Refresh() {
    Changes changes{Slots(kMaxSlots), Slots(kMaxSlots)};
    u32 removed = kMaxSlots;
    u32 arrived = kMaxSlots;
    if (DevMgrRefresh(changes.removed.data(), &removed, changes.arrived.data(), &arrived) != 0) {
        throw std::runtime_error("the refresh failed");
    }
    changes.removed.resize(removed);
    changes.arrived.resize(arrived);
    return changes;
}

inline Slots OpenSlots() {
    Slots slots(kMaxSlots);
    u32 count = 0;
    DevMgrList(1, slots.data(), &count);
    slots.resize(count);
    return slots;
}

// The result code is dropped, so a value that the call does not write reads as 0.
inline u32 NumberParam(u32 slot, u32 id) {
    u32 value = 0;
    DevMgrGetParam(slot, id, &value, nullptr);
    return value;
}

inline std::string TextParam(u32 slot, u32 id) {
    char text[kDevPathSize] = {};
    u32 size = sizeof(text);
    DevMgrGetParam(slot, id, text, &size);
    return text;
}

// Reply{} stands for success without data, which lets tests compare result and data in one go.
struct Reply {
    u32 result = 0;
    Bytes data{};
    bool operator==(const Reply&) const = default;

    friend std::ostream& operator<<(std::ostream& out, const Reply& reply) {
        return out << std::hex << reply.result << std::dec << " with " << reply.data.size() << " bytes";
    }
};

// The buffer has no byte to spare, so that the sanitizer sees any overrun.
inline Reply Send(ByteSpan command, u32 channel = DEV_CHANNEL_PLAIN, u32 slot = 1) {
    Reply reply{0, Bytes(kDevMaxAnswer)};
    u32 size = 0;
    reply.result = DevMgrTransmit(slot, channel, command.data(), Size32(command), reply.data.data(), &size);
    reply.data.resize(size);
    return reply;
}

inline const Bytes kOk = Hex("9000");
inline const Bytes kGetChallenge = Hex("00 84 00 00 08");
inline const Bytes kSelectZone2 = Hex("00 A4 00 00 02 1000");

// High byte first: 4073 becomes 0F E9. Sizes above 65535 lose their upper bits.
inline Bytes Word(size_t value) {
    return {static_cast<u8>(value >> 8), static_cast<u8>(value)};
}

inline Bytes ReadBinary(size_t size) {
    return Join({Hex("80 B0 00 00 00"), Word(size)});
}

// Writes from offset 0. The zero before the two length bytes marks the extended form, which makes
// the header 7 bytes long.
inline Bytes UpdateBinary(ByteSpan data) {
    return Join({Hex("80 D6 00 00 00"), Word(data.size()), data});
}

// Counts the first byte of zone 2 up, each time in steps that no other process may come between.
inline bool CountOnKey(u32 slot, unsigned times) {
    for (unsigned i = 0; i < times; ++i) {
        if (DevMgrLock(slot, kWaitForever) != 0) return false;
        // Selected anew in every round, since another process may have chosen a different file
        // while the lock was free.
        Send(kSelectZone2, DEV_CHANNEL_SM2, slot);
        Bytes counter = Send(ReadBinary(1), DEV_CHANNEL_SM2, slot).data;
        // One byte wide, so 255 is followed by 0.
        ++counter.at(0);
        const u32 result = Send(UpdateBinary(counter), DEV_CHANNEL_SM2, slot).result;
        // Unlocks before the result is looked at, so that a failed write doesn't leave the slot
        // locked.
        DevMgrUnlock(slot);
        if (result != 0) return false;
    }
    return true;
}
