#include "sim/host/machine.h"

#include <gtest/gtest.h>

#include <future>

#include "tests/sim/hid_client.h"
// After windows.h.
#include <powrprof.h>
#include <shlobj.h>
#include <wincrypt.h>

namespace {

const sim::Bytes kGetChallenge{0x00, 0x84, 0x00, 0x00, 0x08};

bool Works(const sim::OwnedHandle& device) {
    return ExchangeOverHid(device.get(), kGetChallenge).size() == 10;
}

uint64_t LastWake() {
    uint64_t time = 1;
    EXPECT_EQ(CallNtPowerInformation(LastWakeTime, nullptr, 0, &time, sizeof time), 0);
    return time;
}

TEST(Machine, ServesEachOf32Keys) {
    sim::Machine machine;
    for (uint32_t serial = 1; serial <= 32; ++serial) machine.AddKey({.serial = serial});

    const std::vector<HidInterface> listed = ListHidInterfaces();
    ASSERT_EQ(listed.size(), 32U);
    EXPECT_EQ(listed[0].path, R"(\\.\pipe\hid#vid_5b2f&pid_d072#1)");
    for (size_t port = 0; port < listed.size(); ++port) {
        EXPECT_EQ(listed[port].driverKey, sim::Machine::DriverKey(port));
        EXPECT_TRUE(Works(OpenHidInterface(listed[port].path)));
        EXPECT_EQ(machine.key(port).commandCount(), 1U);
    }
}

TEST(Machine, HandlesSurviveASleepButNotAPull) {
    sim::OwnedHandle device;
    {
        sim::Machine machine;
        EXPECT_THROW(sim::Machine{}, std::runtime_error);
        sim::Key& key = machine.AddKey();
        device = OpenHidInterface(machine.DevicePath(0));

        const uint64_t before = LastWake();
        machine.SleepAndWake();
        EXPECT_GT(LastWake(), before);
        EXPECT_TRUE(Works(device));

        key.PullAtCommand(1);
        EXPECT_FALSE(Works(device));
        EXPECT_TRUE(ListHidInterfaces().empty());
        EXPECT_FALSE(OpenHidInterface(machine.DevicePath(0)));

        key.Plug();
        EXPECT_FALSE(Works(device));
        device = OpenHidInterface(ListHidInterfaces().at(0).path);
        EXPECT_TRUE(Works(device));
    }
    EXPECT_FALSE(Works(device));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_DEVICE_NOT_CONNECTED});
    EXPECT_TRUE(ListHidInterfaces().empty());
}

TEST(Machine, AKilledClientLeavesTheKeyUsable) {
    sim::Machine machine;
    sim::Key& key = machine.AddKey();
    std::promise<void> inCommand;
    PROCESS_INFORMATION client{};
    // The key is in the middle of a command for as long as the client lives.
    key.SpoilAnswer(3, [&](sim::Bytes&) {
        inCommand.set_value();
        WaitForSingleObject(client.hProcess, INFINITE);
    });

    char commandLine[] = "key_probe.exe hammer";
    STARTUPINFOA startup{sizeof startup};
    {
        const auto lock = key.Lock();
        ASSERT_TRUE(
            CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &client));
    }
    const sim::OwnedHandle process(client.hProcess), thread(client.hThread);
    EXPECT_EQ(inCommand.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
    TerminateProcess(client.hProcess, 1);

    EXPECT_TRUE(Works(OpenHidInterface(machine.DevicePath(0))));
}

TEST(Machine, TheRestOfWindowsWorksBesideTheStandIns) {
    const HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    EXPECT_TRUE(store && CertCloseStore(store, 0));
    wchar_t folder[MAX_PATH];
    EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_APPDATA, TRUE));
    const HWND window = CreateWindowA("EDIT", "", WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(window && DestroyWindow(window));
}

}  // namespace
