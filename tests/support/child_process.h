// A second process for a Windows test: this same program, running one test that is otherwise disabled.
//
//   TEST(Peer, DISABLED_HoldsTheLock) { ... }
//   ChildProcess peer("Peer.DISABLED_HoldsTheLock");
#pragma once

#include <stdexcept>
#include <string>

#include "common/guard.h"
#include "common/os/win32.h"

// Long enough for a loaded machine that emulates its processor; only a failing test waits that long.
inline constexpr u32 kPatienceMs = 240'000;

class ChildProcess : NonCopyable {
public:
    // `copy` is the path of a copy of this program, for a test that depends on its name.
    explicit ChildProcess(const std::string& test, const std::string& copy = {}) {
        char self[MAX_PATH];
        GetModuleFileNameA(nullptr, self, sizeof(self));
        std::string command = "child --gtest_also_run_disabled_tests --gtest_brief=1 --gtest_filter=" + test;
        STARTUPINFOA startup{.cb = sizeof(startup)};
        const char* program = copy.empty() ? self : copy.c_str();
        if (!CreateProcessA(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_)) {
            throw std::runtime_error("cannot start " + test);
        }
    }
    ~ChildProcess() {
        Kill();
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }

    // Waits for its end.
    [[nodiscard]] bool Passed(u32 ms = kPatienceMs) const {
        DWORD code = 1;
        return WaitForSingleObject(info_.hProcess, ms) == WAIT_OBJECT_0 && GetExitCodeProcess(info_.hProcess, &code) &&
               code == 0;
    }

    void Kill() const {
        TerminateProcess(info_.hProcess, 1);
        WaitForSingleObject(info_.hProcess, kPatienceMs);
    }

    [[nodiscard]] HANDLE Handle() const { return info_.hProcess; }

private:
    PROCESS_INFORMATION info_{};
};
