// The machine on which a suite runs in both builds: natively the linked library, under the sanitizers and without a UI;
// on Windows the built DLL.
#pragma once

#include <gtest/gtest.h>

#include <kvtoken/slot.h>

#include "common/types.h"

#ifdef _WIN32
#include "tests/e2e/installation.h"

struct SlotHost : Installation {
    [[nodiscard]] SlotGetFunctionListFn EntryPoint() const {
        return Export<SlotGetFunctionListFn>("SlotGetFunctionList");
    }
};
#else
#include "tests/os_twin/twin.h"
#include "tests/support/key_rig.h"

struct SlotHost : KeyRig {
    SlotHost() { twinMachine.service = true; }
    ~SlotHost() { PoseAsRemoteSession(false); }

    static SlotGetFunctionListFn EntryPoint() { return SlotGetFunctionList; }
    static void PoseAsRemoteSession(bool remote = true) {
        twinMachine.remoteSession = remote;
        twinMachine.service = !remote;
    }
};
#endif

// Shows both results in hexadecimal.
#define EXPECT_RESULT(call, expected) EXPECT_EQ(ResultText(call), ResultText(expected))
#define EXPECT_OK(call) EXPECT_RESULT(call, 0)
#define ASSERT_OK(call) ASSERT_EQ(ResultText(call), ResultText(0))

inline std::string ResultText(u32 result) {
    char text[9];
    std::snprintf(text, sizeof(text), "%08X", result);
    return text;
}
