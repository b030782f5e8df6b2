// The Windows halves: the real file and feature-report calls, through the stand-in DLLs, to keys behind named pipes.

#include "common/os/win32.h"
#include "device/hub/usb_port.h"
#include "device/scsi/scsi_system.h"
#include "device/shared_table.h"
#include "sim/host/machine.h"
#include "tests/device/device_fixture.h"
#include "tests/support/child_process.h"

#include <shlobj.h>
#include <winioctl.h>
// These need the one above.
#include <ntddscsi.h>
#include <usbioctl.h>

// A constant that differs from the control code in the Windows headers stops the build here,
// before any test can send a wrong request.
static_assert(kUsbGetRootHubName == IOCTL_USB_GET_ROOT_HUB_NAME &&
              kUsbGetNodeInformation == IOCTL_USB_GET_NODE_INFORMATION &&
              kUsbGetConnectionInformation == IOCTL_USB_GET_NODE_CONNECTION_INFORMATION &&
              kUsbGetDescriptor == IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION &&
              kUsbGetConnectionName == IOCTL_USB_GET_NODE_CONNECTION_NAME &&
              kUsbGetDriverKeyName == IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME);
// Odd sizes such as 35 and 11 hold only for packed records: a pipe record is a 7-byte endpoint
// descriptor and a 4-byte offset, with no padding between them.
static_assert(sizeof(USB_NODE_INFORMATION) == 76 && sizeof(USB_NODE_CONNECTION_INFORMATION) == 35 &&
              sizeof(USB_PIPE_INFO) == 11);

namespace {

class Windows : public testing::Test {
protected:
    // A destructor's body runs before the members are destroyed, so the manager shuts down while
    // machine_ and its keys still exist.
    ~Windows() override { DevMgrFinal(); }

    // Returns the slots that the first refresh reports as filled. A failed start is recorded as a
    // failure, but the test goes on.
    static Slots Start(const DeviceInitConfig& config = OpenConfig()) {
        EXPECT_EQ(DevMgrInit(&config), 0u);
        return Refresh().arrived;
    }

    sim::Machine machine_;
};

TEST_F(Windows, AKeyIsFoundUsedOnEachChannelPulledAndPluggedBack) {
    sim::Key& key = machine_.AddKey({.cosVersion = 0x0202});
    sim::Key& newer = machine_.AddKey({.serial = 2});
    // Slots count from 1 and the machine's ports from 0, so slot 2 is port 1 in the checks below.
    ASSERT_EQ(Start(), (Slots{1, 2}));
    EXPECT_EQ(TextParam(1, DEV_PARAM_PATH), machine_.DevicePath(0));
    SharedDeviceTable table;
    ASSERT_EQ(table.Open(kTestConfigId), 0u);
    EXPECT_EQ(table.Entry(2).driverKey, sim::Machine::DriverKey(1));

    for (const u32 channel : {DEV_CHANNEL_PLAIN, DEV_CHANNEL_HID_SECURE, DEV_CHANNEL_RSA})
        ExpectRoundTrip(key, channel, 1000);
    EXPECT_EQ(Send(kGetChallenge, DEV_CHANNEL_SM2, 2).data.size(), 8u);

    // Until a refresh notices the loss, the slot still takes commands, and they fail in transport.
    newer.Pull();
    EXPECT_EQ(Send(kGetChallenge, DEV_CHANNEL_PLAIN, 2).result, DEV_E_TRANSPORT);
    EXPECT_EQ(Refresh(), (Changes{{2}, {}}));
    // A third key arrives before the second returns. The second still gets slot 2 back, as its
    // path shows, and the newcomer goes into slot 3.
    machine_.AddKey({.serial = 3});
    newer.Plug();
    EXPECT_EQ(Refresh(), (Changes{{}, {2, 3}}));
    EXPECT_EQ(TextParam(2, DEV_PARAM_PATH), machine_.DevicePath(1));
    EXPECT_EQ(Send(kGetChallenge, DEV_CHANNEL_SM2, 2).data.size(), 8u);

    // Sleep changes no slot, but the secure session has to be negotiated again, so one challenge
    // costs the key two commands.
    machine_.SleepAndWake();
    EXPECT_EQ(Refresh(), Changes{});
    const size_t before = newer.commandCount();
    EXPECT_EQ(Send(kGetChallenge, DEV_CHANNEL_SM2, 2).data.size(), 8u);
    EXPECT_EQ(newer.commandCount() - before, 2u) << "a negotiation and the command";
}

TEST_F(Windows, CommandsAndAnswersFillEveryReportSize) {
    sim::Key& key = machine_.AddKey();
    Start();
    // The key echoes each command, with its first two bytes left out for the status word.
    key.Impersonate([](ByteSpan command) { return Join({command.subspan(kOk.size()), kOk}); });
    // Each report full, and the next one nearly empty.
    for (size_t report = 8; report <= 4112; report += report < 272    ? 8
                                                      : report < 528  ? 64
                                                      : report < 1040 ? 128
                                                                      : 256) {
        // With a report of 8, the contents are 5 and 6 bytes long: the first fills the report and
        // the second spills into the next size. The cap of 4109 leaves a single length for the
        // last report of 4112.
        for (size_t content = report - 3; content <= std::min<size_t>(report - 2, 4109); ++content) {
            const Bytes command = RandomBytes(content);
            ASSERT_EQ(Send(command), (Reply{0, Bytes(command.begin() + 2, command.end())})) << content;
        }
    }
}

TEST_F(Windows, ThirtyTwoKeysAreListed) {
    // One key more than there are slots, so the last one must be left out without disturbing the
    // others.
    for (u32 serial = 1; serial <= kMaxSlots + 1; ++serial) machine_.AddKey({.serial = serial});
    EXPECT_EQ(Start().size(), kMaxSlots);
    for (const u32 slot : OpenSlots()) {
        EXPECT_EQ(Send(kGetChallenge, DEV_CHANNEL_PLAIN, slot).data.size(), 8u);
        // A count of exactly one on each key shows that no slot leads to another slot's key, and
        // that the plain channel adds no commands of its own.
        EXPECT_EQ(machine_.key(slot - 1).commandCount(), 1u);
    }
}

// Counts the first byte of zone 2 up, each time in steps that no other process may come between.
bool CountOnKey(u32 slot, unsigned times) {
    for (unsigned i = 0; i < times; ++i) {
        // The lock covers selecting, reading and writing. If another process wrote between the
        // read and the update, one of the two counts would be lost.
        if (DevMgrLock(slot, kWaitForever) != 0) return false;
        Send(kSelectZone2, DEV_CHANNEL_SM2, slot);
        Bytes counter = Send(ReadBinary(1), DEV_CHANNEL_SM2, slot).data;
        ++counter.at(0);
        const u32 result = Send(UpdateBinary(counter), DEV_CHANNEL_SM2, slot).result;
        // Unlocked before the result is looked at, so that a refused update does not leave the
        // other process waiting.
        DevMgrUnlock(slot);
        if (result != 0) return false;
    }
    return true;
}

constexpr unsigned kPeerTurns = 40;

// An ordinary run skips this because of its DISABLED_ prefix; TwoProcessesShareASlotAndTakeTurns
// starts it in a child process. It has no fixture, since the machine belongs to the parent, and so
// it shuts the manager down itself.
TEST(Peer, DISABLED_CountsOnTheKeyInSlot2) {
    const DeviceInitConfig config = OpenConfig();
    ASSERT_EQ(DevMgrInit(&config), 0u);
    ASSERT_EQ(Refresh().arrived, Slots{2});
    EXPECT_TRUE(CountOnKey(2, kPeerTurns));
    DevMgrFinal();
}

TEST_F(Windows, TwoProcessesShareASlotAndTakeTurns) {
    // Left to itself, the second process would put the second key into slot 1.
    machine_.AddKey();
    sim::Key& key = machine_.AddKey({.serial = 2});
    Start();
    // With the first key gone, slot 1 is free. The peer must nevertheless find its key in slot 2,
    // where this process has it.
    machine_.key(0).Pull();
    Refresh();
    key.card().WriteFile(sim::kZone2File, 0, Hex("00"));

    const ChildProcess peer("Peer.DISABLED_CountsOnTheKeyInSlot2");
    unsigned turns = kPeerTurns;
    // A wait of 0 just polls, so this process keeps taking turns for as long as the peer runs.
    // Counting starts at the peer's 40 turns and adds one for each turn here.
    for (; KvHandleWait(peer.Handle(), 0) != 0; ++turns) ASSERT_TRUE(CountOnKey(2, 1));
    EXPECT_TRUE(peer.Passed());
    // The counter is one byte: after 300 turns in all it reads 44.
    EXPECT_EQ(key.card().File(sim::kZone2File).at(0), turns % 256);
    // One session for each process, however often the turns have changed between them.
    EXPECT_EQ(key.card().SessionCount(), 2u);
    EXPECT_EQ(Refresh(), Changes{});
}

TEST_F(Windows, AnApplicationsSettingsFilePinsKeysToSlots) {
    machine_.AddKey();
    machine_.AddKey({.serial = 2});
    char folder[MAX_PATH];
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, folder, CSIDL_APPDATA, TRUE));
    const std::string file = std::string(folder) + "\\pinned.ini";
    // The digits of the section name are the slot: DEVICE09 pins this path to slot 9. The other
    // key has no section and is not listed at all.
    ASSERT_TRUE(WritePrivateProfileStringA("DEVICE09", "Path", machine_.DevicePath(1).c_str(), file.c_str()));

    DeviceInitConfig config = OpenConfig();
    std::ranges::copy("pinned.ini", config.appName);
    EXPECT_EQ(Start(config), Slots{9});
    EXPECT_EQ(TextParam(9, DEV_PARAM_PATH), machine_.DevicePath(1));
    DeleteFileA(file.c_str());
}

// Wine has no storage driver, so this stands where DeviceIoControl would.
u32 RefusingStorageDriver(KvHandle /*file*/, u32 code, ByteSpan in, MutableByteSpan out, u32* /*returned*/) {
    EXPECT_EQ(code, IOCTL_SCSI_PASS_THROUGH_DIRECT);
    auto command = ByteReader(in).Read<SCSI_PASS_THROUGH_DIRECT>();
    // The length of 44 is that of the record with 4-byte pointers, as in a 32-bit build.
    EXPECT_EQ((Slots{command.Length, command.TargetId, command.SenseInfoLength, command.DataIn, command.TimeOutValue}),
              (Slots{44, 1, 24, SCSI_IOCTL_DATA_IN, 60}));
    EXPECT_EQ(Bytes(command.Cdb, command.Cdb + command.CdbLength), Hex("FE 01"));
    // The length is lowered before the fill uses it, so of 3 bytes asked for, 2 are filled and 2
    // are reported.
    std::fill_n(static_cast<u8*>(command.DataBuffer), --command.DataTransferLength, 0xAA);
    command.ScsiStatus = 2;
    // The sense data lies behind the record in the same buffer, at the offset that the caller
    // chose.
    out[command.SenseInfoOffset + 12] = 0x6A;
    ByteWriter(out).Put(BytesOf(command));
    return 0;
}

TEST(ScsiPassThrough, FillsAndReadsTheDriversRecord) {
    // The table of system calls is shared by the whole process, so the real function is put back
    // at the end.
    const auto ioControl = std::exchange(deviceSystem.IoControl, RefusingStorageDriver);
    Bytes data(3);
    ScsiOutcome outcome;
    // The call itself succeeds although the device reports status 2: the refusal is found in the
    // outcome, not in the result.
    EXPECT_EQ(scsiSystem.PassThrough(nullptr, {.cdb = Hex("FE 01"), .timeoutSeconds = 60, .dataIn = data}, &outcome),
              0u);
    EXPECT_EQ(data, Hex("AA AA 00"));
    EXPECT_EQ((Slots{outcome.status, outcome.transferred, outcome.sense[12]}), (Slots{2, 2, 0x6A}));
    deviceSystem.IoControl = ioControl;
}

}  // namespace
