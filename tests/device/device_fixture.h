// A device manager with a rig under it.
#pragma once

#include <gtest/gtest.h>

#include "tests/device/device_calls.h"
#include "tests/support/key_rig.h"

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
