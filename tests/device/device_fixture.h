// A device manager with a rig under it, its calls in the form that tests like, and a few commands that the key knows.
#pragma once

#include <gtest/gtest.h>

#include "device/device_manager.h"
#include "tests/support/bytes.h"
#include "tests/support/key_rig.h"

inline constexpr u32 kTestConfigId = 0x7E570001;
inline constexpr u32 kAllTransports = 0x187;

// Every transport, and every device on it.
inline DeviceInitConfig OpenConfig() {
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

inline u32 NumberParam(u32 slot, u32 id) {
    u32 value = 0;
    u32 len = sizeof(value);
    DevMgrGetParam(slot, id, &value, &len);
    return value;
}

inline std::string TextParam(u32 slot, u32 id) {
    char text[kDevPathSize] = {};
    u32 size = sizeof(text);
    DevMgrGetParam(slot, id, text, &size);
    return text;
}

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

inline Bytes Word(size_t value) {
    return {static_cast<u8>(value >> 8), static_cast<u8>(value)};
}

inline Bytes ReadBinary(size_t size) {
    return Join({Hex("80 B0 00 00 00"), Word(size)});
}

inline Bytes UpdateBinary(ByteSpan data) {
    return Join({Hex("80 D6 00 00 00"), Word(data.size()), data});
}

// Stops the manager before the rig ends, and sees that it left nothing open.
struct DeviceRig : KeyRig {
    explicit DeviceRig(const DeviceInitConfig& config = OpenConfig()) { EXPECT_EQ(DevMgrInit(&config), 0u); }
    ~DeviceRig() {
        DevMgrFinal();
        EXPECT_EQ(openFiles() + pcsc().openHandles() + hubTree().openHandles(), 0u);
    }

    // A HID key that the manager has found.
    sim::Key& Attach(const sim::CardOptions& card = {}, const sim::KeyWays& ways = {}) {
        sim::Key& added = AddKey(card, ways);
        EXPECT_EQ(Refresh().arrived.size(), 1u);
        return added;
    }
};

inline bool Contains(ByteSpan bytes, ByteSpan part) {
    return AsText(bytes).find(AsText(part)) != std::string_view::npos;
}

// Makes the key answer every command alike.
inline void AlwaysAnswer(sim::Key& key, const Bytes& answer) {
    key.Impersonate([answer](ByteSpan /*command*/) { return answer; });
}

// Makes every frame that the key sends this one.
inline void AlwaysFrame(sim::Key& key, const Bytes& frame) {
    key.SpoilFrames([frame](Bytes& sent) { sent = frame; });
}

// Writes `size` bytes to the key in slot 1, sees that the card has them, and reads them back.
inline void ExpectRoundTrip(sim::Key& key, u32 channel, size_t size) {
    const Bytes data = RandomBytes(size);
    ASSERT_EQ(Send(kSelectZone2, channel), Reply{});
    ASSERT_EQ(Send(UpdateBinary(data), channel), Reply{}) << size;
    const Bytes file = key.card().File(sim::kZone2File);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin())) << size;
    EXPECT_EQ(Send(ReadBinary(size), channel), (Reply{0, data})) << size;
}
