// A simulated key under the token core alone, with the UI off: what the Slot API does to attach a key, and no more.
// Linking this defines ProfileHookTable and CosHookTable, the latter with the default steps.
//
//     TEST_F(TokenTest, Something) {
//         Attach({.cosVersion = 0x0202});
//         EXPECT_EQ(driver.GenRand(kSlot, out, 8), 0U);
//         EXPECT_EQ(Sent("00 84").size(), 1U);
#pragma once

#include <gtest/gtest.h>

#include "config/profile_config.h"
#include "tests/support/bytes.h"
#include "tests/support/key_rig.h"
#include "token/context.h"
#include "token/fs/fs_context.h"

// Nothing is attached until a test says so. The two secure channels, for tests that run on both:
inline constexpr u16 kBothChannels[] = {0x0202, 0x0205};

class TokenTest : public testing::Test {
protected:
    static constexpr u32 kSlot = 1;

    TokenTest();
    ~TokenTest() override;

    // Plugs in a new key, in place of the last one, without opening its token. Each gets a serial of its own,
    // unless the options name one.
    void Plug(sim::CardOptions options = {}, const sim::KeyWays& ways = {});
    // Opens the token and stores its context.
    u32 Open();
    void Close();
    // Plug and Open. Throws when that fails.
    void Attach(const sim::CardOptions& options = {}, const sim::KeyWays& ways = {});
    // Close and Open: nothing that was cached is left.
    void Reopen();

    // What a PIN of this type is to the driver.
    Bytes Digest(std::string_view pin, PinType type = SLOT_PIN_USER) const;
    // Verifies the initial user PIN, or another one. Throws when that fails.
    void Login(std::string_view pin = {}) const;

    [[nodiscard]] sim::Key& key() const { return *key_; }
    [[nodiscard]] sim::Card& card() const { return key_->card(); }
    [[nodiscard]] KeyRig& rig() const { return *rig_; }
    // Throws for a token without a file system.
    static TokenFsContext& fs();

    // The commands in `trace` that start with these hexadecimal bytes.
    [[nodiscard]] std::vector<Bytes> Sent(std::string_view prefix) const;
    // From now on `spoil` may change the answer, data and status word, to each command that starts so.
    void SpoilAnswers(std::string_view prefix, std::function<void(Bytes&)> spoil) const;
    void StopSpoiling() const;

    DriverFunctionList driver{};
    // The bank's configuration; a test may change it.
    ProfileConfig& config;
    // The commands that the card has executed, unwrapped, since Attach or since the test cleared this.
    std::vector<Bytes> trace;

private:
    void Unplug();

    std::unique_ptr<KeyRig> rig_;
    sim::Key* key_ = nullptr;
};
