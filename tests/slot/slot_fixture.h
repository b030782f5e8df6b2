// The Slot library, started, with the bank's own hooks and no key yet. The same tests run in both builds: natively
// on the linked library, under the sanitizers and without a UI; on Windows through the built DLL.
#pragma once

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/bytes.h"
#include "tests/support/library_host.h"
#include "tests/support/slot_caller.h"

constexpr u32 WrongPin(u32 triesLeft) {
    return SLOT_E_PIN_BLOCKED + triesLeft;
}

inline constexpr SlotId kSlot = 1;
inline constexpr char kPin[] = "246810";
inline constexpr u32 kSignature = SLOT_KEYSPEC_SIGNATURE;
inline constexpr u32 kExchange = SLOT_KEYSPEC_EXCHANGE;
inline constexpr u32 kSm2Bits = 256;
inline constexpr u32 kNotLoggedIn = DEV_E_CARD_STATUS + 0x6982;

class SlotTest : public testing::Test, public SlotHost, public SlotCaller {
protected:
    SlotTest() : SlotCaller(EntryPoint()) {}

    // Adds a key whose PIN is kPin, and attaches it. The first is in kSlot.
    sim::Key& Plug(sim::CardOptions options = {}) {
        options.serial = ++keys_;
        options.userPin = kPin;
        sim::Key& added = AddKey(options);
        Slots();
        return added;
    }
    // The same with the user logged in. Gives an empty container.
    SlotCntHandle PlugAndLogIn(const sim::CardOptions& options = {}) {
        Plug(options);
        EXPECT_OK(VerifyPin(keys_, kPin));
        return NewContainer(keys_, "first");
    }

    sim::Card& card() { return key(0).card(); }
    u32 TriesLeft() { return card().TriesLeft(sim::Pin::User); }

    // Gets an output as a careful caller does, and sees on the way that a short buffer is refused without harm.
    template <class Element = u8, class Call>
    static std::vector<Element> Fetch(Call call, u32 tooSmall = KV_E_BUFFER_TOO_SMALL) {
        u32 needed = 0;
        EXPECT_OK(call(static_cast<Element*>(nullptr), &needed));
        if (needed == 0) return {};
        std::vector<Element> out(needed);
        u32 len = needed - 1;
        EXPECT_RESULT(call(out.data() + 1, &len), tooSmall);
        EXPECT_EQ(len, needed);
        EXPECT_OK(call(out.data(), &len));
        out.resize(len);
        return out;
    }
    template <class Call>
    static std::string FetchText(Call call) {
        const std::vector<char> text = Fetch<char>(call);
        return {text.begin(), text.end()};
    }

    // Starts to note the events that reach the callback at index 1, as slot << 16 | event.
    void Listen() {
        heard.clear();
        SlotRegDevEventCallback(1, 1, Hear);
    }
    static std::vector<u32> Heard() { return std::exchange(heard, {}); }
    static constexpr u32 Event(SlotDevEvent event, SlotId slot = kSlot) { return (slot << 16) | event; }
    static void KV_API Hear(SlotId slot, SlotDevEvent event) { heard.push_back(Event(event, slot)); }

    void TearDown() override {
        for (u32 index = 1; index <= SLOT_MAX_CALLBACKS; ++index) SlotRegDevEventCallback(index, 0, nullptr);
    }

    static inline std::vector<u32> heard;

private:
    u32 keys_ = 0;
};
