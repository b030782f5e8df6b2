// Slots, the shared table, the key's mutex and slot data.
#include <cstring>
#include <future>
#include <thread>

#include "common/text.h"
#include "device/shared_table.h"
#include "tests/device/device_fixture.h"
#include "tests/support/returns_within.h"

#ifndef _WIN32
#include "tests/os_twin/twin.h"
#endif

namespace {

// The table as any other process can reach it.
struct ForeignTable : SharedDeviceTable {
    // Opens the table under the id that OpenConfig() gives the manager, so a write through Entry()
    // reaches the same memory that the manager reads.
    ForeignTable() { EXPECT_EQ(Open(kTestConfigId), 0u); }
};

// The attempt needs a thread of its own, because the thread that holds the slot can take its lock
// again and would learn nothing. get() waits for the result, which is set after the unlock.
bool OtherThreadCanLock(u32 slot) {
    return std::async(std::launch::async,
                      [slot] {
                          const bool locked = DevMgrLock(slot, 0) == 0;
                          // This runs after a failed attempt too. TheLockAndSlotDataOutliveTheKey
                          // then still counts a depth of 2, so an unlock by a thread that holds
                          // nothing must leave the holder's count alone.
                          DevMgrUnlock(slot);
                          return locked;
                      })
        .get();
}

TEST(DeviceManager, RefusesBadSlotsAndCallsOutsideItsLifetime) {
    u32 value = 0;
    EXPECT_EQ(DevMgrRefresh(nullptr, &value, nullptr, &value), DEV_E_NOT_INITIALISED);
    EXPECT_EQ(Send(kGetChallenge).result, DEV_E_NOT_INITIALISED);
    EXPECT_EQ(DevMgrFinal(), DEV_E_NOT_INITIALISED);

    DeviceRig rig;
    // Slots count from 1: 0 and 33 lie outside the range, while 1 is a good number with no key
    // behind it yet, hence the different error.
    for (const u32 slot : {0u, 33u, 1u}) {
        const u32 expected = slot == 1 ? DEV_E_DEVICE_ABSENT : DEV_E_BAD_SLOT;
        EXPECT_EQ(Send(kGetChallenge, DEV_CHANNEL_PLAIN, slot).result, expected);
        EXPECT_EQ(DevMgrLock(slot, 0), expected);
        EXPECT_EQ(DevMgrClose(slot), expected);
        // A presence query succeeds even for a bad slot number and reports the key as absent.
        EXPECT_EQ(DevMgrGetPresence(slot, &value), 0u);
        EXPECT_EQ(value, DEV_STATE_ABSENT);
    }
    rig.Attach();
    EXPECT_EQ(Send(kGetChallenge, 5).result, DEV_E_INVALID_PARAM);
    EXPECT_EQ(DevMgrGetParam(1, DEV_PARAM_ENVELOPE, &value, nullptr), DEV_E_INVALID_PARAM);
    // Slot data ids end at DEV_PARAM_SLOT_DATA + kSlotDataCount - 1, so this is the first id past
    // the range.
    EXPECT_EQ(DevMgrSetParam(1, DEV_PARAM_SLOT_DATA + kSlotDataCount, &value, 4), DEV_E_INVALID_PARAM);
}

TEST(DeviceManager, ANumberParameterTakesAndFillsOnlyTheBytesThatItsLengthGives) {
    DeviceRig rig;
    rig.Attach();
    // Only the last byte is set. A manager that read four bytes in spite of the length 1 would see
    // a number other than 0 and turn the envelope on; the flags below show that neither call did
    // so.
    const u8 shortOn[4] = {0, 0, 0, 1};
    EXPECT_EQ(DevMgrSetParam(1, DEV_PARAM_ENVELOPE, shortOn, 1), DEV_E_INVALID_PARAM);
    EXPECT_EQ(DevMgrSetParam(1, DEV_PARAM_ENVELOPE, shortOn, 8), DEV_E_INVALID_PARAM);
    EXPECT_EQ(NumberParam(1, DEV_PARAM_FLAGS), DEV_ENTRY_PRESENT | DEV_ENTRY_OPEN);

    for (const u32 id : {DEV_PARAM_FLAGS, DEV_PARAM_DEVICE_ID, DEV_PARAM_CLASS}) {
        SCOPED_TRACE(id);
        std::array<u8, 4> room{0xEE, 0xEE, 0xEE, 0xEE};
        u32 len = 2;
        EXPECT_EQ(DevMgrGetParam(1, id, room.data(), &len), KV_E_BUFFER_TOO_SMALL);
        EXPECT_EQ(len, 4u);
        EXPECT_EQ(room, (std::array<u8, 4>{0xEE, 0xEE, 0xEE, 0xEE}));
        EXPECT_EQ(DevMgrGetParam(1, id, room.data(), nullptr), DEV_E_INVALID_PARAM);
        // len is 4 by now, because the refused call wrote back the size that it needs.
        EXPECT_EQ(DevMgrGetParam(1, id, room.data(), &len), 0u);
        EXPECT_NE(room, (std::array<u8, 4>{0xEE, 0xEE, 0xEE, 0xEE}));
    }
}

TEST(DeviceManager, AKeyComesBackToItsOldSlot) {
    DeviceRig rig;
    sim::Key& first = rig.Attach();
    rig.Attach({.serial = 2});
    EXPECT_EQ(Refresh(), Changes{});
    EXPECT_EQ(TextParam(2, DEV_PARAM_PATH), rig.DevicePath(1));
    // The vendor id is the high half and the product id the low half: 5B2F and D072 give
    // 0x5B2FD072.
    EXPECT_EQ(NumberParam(2, DEV_PARAM_DEVICE_ID), 0x5B2FD072u);

    first.Pull();
    u32 state = 0;
    DevMgrGetPresence(1, &state);
    EXPECT_EQ(state, DEV_STATE_ABSENT);
    rig.AddKey({.serial = 3});
    // Slot 1 is empty by now, yet the new key gets slot 3: a slot stays reserved for the path it
    // last held while another one is free.
    EXPECT_EQ(Refresh(), (Changes{{1}, {3}}));
    EXPECT_EQ(NumberParam(1, DEV_PARAM_FLAGS), 0u);
    EXPECT_EQ(NumberParam(1, DEV_PARAM_CLASS), DEV_CLASS_STANDARD);

    // The path now comes in capitals and must still lead the key back to slot 1.
    rig.SetDevicePath(0, R"(\\?\HID#VID_5B2F&PID_D072#1)");
    first.Plug();
    EXPECT_EQ(Refresh(), (Changes{{}, {1}}));

    first.Pull();
    first.Plug();
    // The key is there at both refreshes, but it was away in between, so slot 1 counts as removed
    // and as arrived.
    EXPECT_EQ(Refresh(), (Changes{{1}, {1}}));
    EXPECT_EQ(DevMgrClose(2), 0u);
    EXPECT_EQ(OpenSlots(), (Slots{1, 3}));
    // The closed slot left the list while its key stayed plugged in, so the next refresh reports
    // an arrival without a removal.
    EXPECT_EQ(Refresh(), (Changes{{}, {2}}));
}

TEST(DeviceManager, AKeyTooManyWaitsForAFreeSlot) {
    DeviceRig rig;
    for (u32 serial = 1; serial <= kMaxSlots + 1; ++serial) rig.AddKey({.serial = serial});
    EXPECT_EQ(Refresh().arrived.size(), kMaxSlots);
    rig.key(6).Pull();
    // Keys count from 0 and slots from 1, so key 6 was in slot 7. The waiting key takes that slot
    // in the same refresh, which therefore has to free slots before it fills them.
    EXPECT_EQ(Refresh(), (Changes{{7}, {7}}));
    EXPECT_EQ(TextParam(7, DEV_PARAM_PATH), rig.DevicePath(kMaxSlots));
}

TEST(DeviceManager, ChangesOutliveASizeQueryAndAShortList) {
    DeviceRig rig;
    rig.Attach();
    rig.key().Pull();
    rig.AddKey({.serial = 2});
    rig.AddKey({.serial = 3});

    u32 slot = 0;
    u32 removed = 0;
    u32 arrived = 0;
    // Null lists ask for the counts alone: one key has gone and two have come. The changes must
    // stay pending for the calls below.
    EXPECT_EQ(DevMgrRefresh(nullptr, &removed, nullptr, &arrived), 0u);
    EXPECT_EQ((Slots{removed, arrived}), (Slots{1, 2}));
    arrived = 1;
    // The removed list has room for its one slot, but the arrived list has room for one of two.
    // One short list is enough to keep both sets of changes pending.
    EXPECT_EQ(DevMgrRefresh(&slot, &removed, &slot, &arrived), KV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(Refresh(), (Changes{{1}, {2, 3}}));
}

TEST(DeviceManager, FiltersAndCompositeInterfacesDecideWhatIsAKey) {
    DeviceInitConfig config = OpenConfig();
    // A half of FFFF matches any id: 0x5B2FFFFF takes each product of vendor 5B2F, and 0xFFFFD014
    // drops product D014 of whatever vendor. So vid_5b2f&pid_d014 passes the first list and fails
    // the second.
    config.include[DEVICE_FILTER_HID] = {2, {0x5B2FFFFF, 0x11112222}};
    config.exclude[DEVICE_FILTER_HID] = {1, {0xFFFFD014}};
    config.include[DEVICE_FILTER_SCSI] = {};
    const std::pair<std::string, bool> cases[] = {
        {"vid_5b2f&pid_d072", true},       {"vid_5b2f&pid_d014", false},
        {"VID_1111&PID_2222", true},       {"vid_1111&pid_2223", false},
        {"vid_5b2f&pid_fd01&mi_00", true}, {"vid_5b2f&pid_fd01&mi_01", false},
        {"vid_5b2f&pid_d072&mi_01", true}, {"pid_d072&vid_5b2f", false},
        {"vid_5b2f&pid_d07", false},       {"vid_5b2f&pid_d072" + std::string(kDevPathSize, 'x'), false},
    };
    for (const auto& [path, found] : cases) {
        DeviceRig rig(config);
        rig.AddKey();
        rig.SetDevicePath(0, path);
        // This key and the driver key below are present in each case and must not be counted, so
        // the count shows what became of the HID path alone.
        rig.AddMassStorageKey(sim::ScsiFraming::KvKey);
        rig.AddDriverKey(sim::DriverDevice::Kind::Guid);
        EXPECT_EQ(Refresh().arrived.size(), found ? 1u : 0u) << path;
    }

    config.transportMask = DEV_TRANSPORT_PCSC;
    DeviceRig rig(config);
    rig.AddKey();
    EXPECT_EQ(Refresh(), Changes{});
}

TEST(DeviceManager, AKeyStaysListedWhenAnotherProcessClearsItsEntry) {
    DeviceRig rig;
    rig.Attach({.envelope = true});
    const u32 on = 1;
    DevMgrSetParam(1, DEV_PARAM_ENVELOPE, &on, sizeof(on));
    const ForeignTable table;
    // Wipes the flags and the path together, as if the slot had never been taken. The manager has
    // to go on from what it keeps itself, and its next refresh writes the entry again.
    table.Entry(1) = {};

    EXPECT_EQ(OpenSlots(), Slots{1});
    ExpectRoundTrip(rig.key(), DEV_CHANNEL_PLAIN, 300);
    rig.AddKey({.serial = 2});
    EXPECT_EQ(Refresh(), (Changes{{}, {2}}));
    EXPECT_EQ(table.Entry(1).flags & kEntryInUse, kEntryInUse);
    EXPECT_EQ(table.Entry(1).path, rig.DevicePath(0));
}

TEST(DeviceManager, ASpoiledTableDecidesNothingButSlotNumbers) {
    DeviceRig rig;
    const ForeignTable table;
    // Unterminated texts and unknown types everywhere; only the last entry is not in use.
    for (u32 slot = 1; slot <= kMaxSlots; ++slot) std::memset(&table.Entry(slot), 'A', sizeof(SharedDeviceEntry));
    // Without the in-use bit this is the one slot that a new key can get, which is why the key
    // below lands in slot kMaxSlots.
    table.Entry(kMaxSlots).flags = DEV_ENTRY_ENVELOPE;
    EXPECT_EQ(TextParam(kMaxSlots, DEV_PARAM_PATH), std::string(kDevPathSize - 1, 'A'));

    rig.Attach();
    EXPECT_EQ(NumberParam(kMaxSlots, DEV_PARAM_FLAGS), kEntryInUse);
    std::memset(&table.Entry(kMaxSlots), 'A', sizeof(SharedDeviceEntry));
    // Now the table offers slot 1 and garbles the slot that the key has. A manager that went by
    // the table would move the key or report a change.
    table.Entry(1).flags = 0;
    EXPECT_EQ(Refresh(), Changes{});
    EXPECT_EQ(TextParam(kMaxSlots, DEV_PARAM_PATH), rig.DevicePath());
    EXPECT_EQ(Send(kGetChallenge, DEV_CHANNEL_PLAIN, kMaxSlots).data.size(), 8u);
}

TEST(DeviceManager, ATableThatSomeoneMadeTooSmallIsRefused) {
    KvShmPtr table;
    // The name ends in the config id, printed as a double with %32E: 0x7E570001 is 2119630849,
    // which gives 2.119631E+09 padded to 32 characters. The mapping has to exist before the
    // manager starts, so that the manager finds it at 64 bytes.
    ASSERT_EQ(
        KvShmCreateOrOpenLocal("J659I035-L1UZ-32d2-85L0-ZNQ9MW913R4M_                    2.119631E+09", 64, Out(table)),
        0u);
    const DeviceInitConfig config = OpenConfig();
    EXPECT_NE(DevMgrInit(&config), 0u);
    EXPECT_EQ(DevMgrFinal(), DEV_E_NOT_INITIALISED);
}

TEST(DeviceManager, TheLockAndSlotDataOutliveTheKey) {
    DeviceRig rig;
    sim::Key& key = rig.Attach();
    ASSERT_EQ(DevMgrLock(1, 0), 0u);
    ASSERT_EQ(DevMgrLock(1, 0), 0u);
    u64* record = nullptr;
    ASSERT_EQ(DevMgrMakeSlotData(1, DEV_PARAM_SLOT_DATA, &record), 0u);
    EXPECT_FALSE(OtherThreadCanLock(1));
    EXPECT_EQ(DevMgrLockDepth(1), 2u);

    key.Pull();
    // The refresh runs on a thread that does not own the slot's lock, and get() waits for it, so
    // dropping a lost key must not depend on getting that lock.
    std::async(std::launch::async, Refresh).get();
    EXPECT_EQ(Send(kGetChallenge).result, DEV_E_DEVICE_ABSENT);
    // The record is read through the old pointer, so the memory of slot data has to stay where it
    // is when the key goes.
    EXPECT_EQ(*record, 0u);
    DevMgrUnlock(1);
    EXPECT_FALSE(OtherThreadCanLock(1));
    DevMgrUnlock(1);
    EXPECT_TRUE(OtherThreadCanLock(1));
}

TEST(DeviceManager, TheStopKeepsNoOtherProcessFromTheKey) {
    DeviceRig rig;
    rig.Attach();
    UniqueHandle theirs;
    ASSERT_EQ(KvMutexOpenNamed(KvScope::Local, "KvDevMutex_7E570001_00", Out(theirs)), 0u);
    // A new thread stands in for the other process, since a mutex lets its owner in again. The
    // guard is a temporary and ends with the expression.
    const auto theyCanLock = [&] {
        return std::async(std::launch::async, [&] { return MutexGuard().Acquire(theirs.get(), 0) == 0; }).get();
    };

    // The holder may be the thread that stops the manager, or another.
    for (const std::launch stopper : {std::launch::deferred, std::launch::async}) {
        const DeviceInitConfig config = OpenConfig();
        DevMgrInit(&config);
        Refresh();
        ASSERT_EQ(DevMgrLock(1, 0), 0u);
        EXPECT_FALSE(theyCanLock());
        // A deferred call runs inside get() on this thread, which holds the lock, so the stop
        // itself can release it. An async call runs on a thread that cannot release a mutex it
        // does not own; this thread then does so after the stop.
        EXPECT_EQ(std::async(stopper, DevMgrFinal).get(), 0u);
        if (stopper == std::launch::async) DevMgrUnlock(1);
        EXPECT_TRUE(theyCanLock());
    }
}

// Another process that holds the device table too long costs a refresh its time-out, and nothing more.
TEST(DeviceManager, AHeldTableCostsARefreshItsTimeOutOnly) {
    DeviceRig rig;
    rig.Attach();
    char name[128];
    KvSnPrintfA(name, sizeof(name), "ShareMemoryMutext_J659I035-L1UZ-32d2-85L0-ZNQ9MW913R4M_%32E",
                static_cast<double>(kTestConfigId));
    std::promise<void> acquired;
    std::promise<void> done;
    std::jthread holder([&] {
        UniqueHandle mutex;
        ASSERT_EQ(KvMutexOpenNamed(KvScope::Local, name, Out(mutex)), 0u);
        EXPECT_EQ(KvHandleWait(mutex.get(), 0), 0u);
        acquired.set_value();
        done.get_future().wait();
        KvMutexRelease(mutex.get());
    });
    acquired.get_future().wait();
    bool released = false;
    // Both ReturnsWithin and the test may call this, and a second set_value() on a promise throws,
    // so the exchange lets the first call through alone.
    const auto release = [&] {
        if (!std::exchange(released, true)) done.set_value();
    };
    Slots removed(kMaxSlots);
    Slots arrived(kMaxSlots);
    u32 removedCount = kMaxSlots;
    u32 arrivedCount = kMaxSlots;
    const auto refresh = [&] { return DevMgrRefresh(removed.data(), &removedCount, arrived.data(), &arrivedCount); };
    EXPECT_EQ(ReturnsWithin(60'000, refresh, release), KV_E_TIMEOUT);
    release();
    // Once the holder has ended, the mutex is free for sure and the next refresh cannot time out
    // on it.
    holder.join();
    EXPECT_EQ(Refresh(), Changes{});
    EXPECT_EQ(OpenSlots(), Slots{1});
}

TEST(DeviceManager, ClosingASlotLetsARunningExchangeFinish) {
    DeviceRig rig;
    rig.Attach().Impersonate([&](ByteSpan /*command*/) {
        // Closes the slot while Send() is still waiting for this answer. As get() blocks here, a
        // close that waited for the exchange would deadlock; the file has to stay open until the
        // exchange ends.
        EXPECT_EQ(std::async(std::launch::async, DevMgrClose, 1).get(), 0u);
        EXPECT_EQ(rig.openFiles(), 1u);
        return Hex("01 9000");
    });
    EXPECT_EQ(Send(kGetChallenge), (Reply{0, Hex("01")}));
    EXPECT_EQ(rig.openFiles(), 0u);
}

TEST(DeviceManager, SlotDataGrowsButNeverShrinks) {
    DeviceRig rig;
    constexpr u32 kId = DEV_PARAM_SLOT_DATA + 7;
    const auto stored = [](u32 slot = 1) {
        u8* data = nullptr;
        // Starting at 1 shows that a failing call sets the size to 0 itself; otherwise the range
        // below would not be empty.
        u32 size = 1;
        const u32 result = DevMgrGetParam(slot, kId, &data, &size);
        return Reply{result, Bytes(data, data + size)};
    };
    DevMgrSetParam(1, kId, "ab", 2);
    DevMgrSetParam(1, kId, "cdef", 4);
    DevMgrSetParam(1, kId, "x", 1);
    // "ab" grows to "cdef", and the shorter "x" then replaces the first byte and leaves the other
    // three.
    EXPECT_EQ(AsText(stored().data), "xdef");
    EXPECT_EQ(stored(2), Reply{DEV_E_INVALID_PARAM});
    u64* tooLarge = nullptr;
    // The record holds 4 bytes and a u64 needs 8, so no pointer is given out.
    EXPECT_EQ(DevMgrGetSlotData(1, kId, &tooLarge), DEV_E_INVALID_PARAM);
    // A null source clears the whole record, here 4 bytes in spite of the length 1, while a null
    // source with length 0 below drops the record.
    DevMgrSetParam(1, kId, nullptr, 1);
    EXPECT_EQ(stored(), (Reply{0, Bytes(4)}));
    DevMgrSetParam(1, kId, nullptr, 0);
    EXPECT_EQ(stored(), Reply{DEV_E_INVALID_PARAM});
}

#ifndef _WIN32
TEST(DeviceManager, OnlyTheUserAtTheConsoleHasKeys) {
    DeviceRig rig;
    rig.Attach();
    twinMachine.consoleUser = false;
    rig.AddKey({.serial = 2});
    // Both keys are still plugged in. Losing the console takes the first one away and keeps the
    // second from arriving.
    EXPECT_EQ(Refresh(), (Changes{{1}, {}}));
    twinMachine.consoleUser = true;
    EXPECT_EQ(Refresh(), (Changes{{}, {1, 2}}));
}
#endif

}  // namespace
