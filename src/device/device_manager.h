// The one door to the keys. It finds them on the configured transports, gives each a slot number on which all processes
// agree, guards each with a cross-process mutex, carries commands, and keeps data for the upper layers.
//
// There is no notification: keys come and go only in DevMgrRefresh. Any thread may refresh or close a slot while
// another is using it. That never touches the slot's mutex or data; the user's next command gets DEV_E_DEVICE_ABSENT.
// Before DevMgrInit the functions give DEV_E_NOT_INITIALISED, and for a slot outside 1..32 DEV_E_BAD_SLOT.
#pragma once

#include "common/types.h"
#include "config/device_config.h"
#include "device/command.h"

inline constexpr u32 kMaxSlots = 32;
// Of a device path or a hub port, with its NUL.
inline constexpr u32 kDevPathSize = 260;

// Also the bits of DeviceInitConfig::transportMask.
enum DevTransportType : u32 {
    DEV_TRANSPORT_HID = 1,
    DEV_TRANSPORT_PCSC = 2,
    DEV_TRANSPORT_SCSI = 4,
    DEV_TRANSPORT_GUID_DRIVER = 0x80,
    DEV_TRANSPORT_MWDEV = 0x100,
};

// Follows from the USB ids, and picks the framing.
enum DeviceClass : u32 {
    DEV_CLASS_NONE = 0,      // the slot has never been open in this process
    DEV_CLASS_STANDARD = 1,  // the only one that the token core drives
    DEV_CLASS_CHUNKED = 2,
    DEV_CLASS_GUID_DRIVER = 4,
    DEV_CLASS_SCSI_DIRECT = 5,
    DEV_CLASS_MWDEV = 6,
};

enum DevChannel : u32 {
    DEV_CHANNEL_PLAIN = 0,
    DEV_CHANNEL_HID_SECURE = 1,  // plain commands inside the HID transport's own session
    DEV_CHANNEL_RSA_A = 2,       // not supported: always DEV_E_NEGOTIATION
    DEV_CHANNEL_RSA = 3,         // negotiated with RSA, encrypted with two-key 3DES
    DEV_CHANNEL_SM2 = 4,         // negotiated with SM2, encrypted with SM4
};

enum DevEntryFlag : u32 {
    DEV_ENTRY_PRESENT = 1,
    DEV_ENTRY_OPEN = 2,
    DEV_ENTRY_ENVELOPE = 4,  // extended commands travel as ENVELOPE chains
};

enum DevPresence : u32 {
    DEV_STATE_PRESENT = 1,
    DEV_STATE_ABSENT = 8,
};

enum DevParamId : u32 {
    DEV_PARAM_PATH = 3,         // get: a text, cut to the *len characters at `out`; *len stays
    DEV_PARAM_FLAGS = 4,        // get: a u32 of DevEntryFlag bits
    DEV_PARAM_DEVICE_ID = 5,    // get: a u32, USB vendor id << 16 | product id
    DEV_PARAM_ENVELOPE = 6,     // set: a nonzero u32, of length 4, turns DEV_ENTRY_ENVELOPE on, for good
    DEV_PARAM_CLASS = 7,        // get: a u32 DeviceClass; it can still be read after the key has gone
    DEV_PARAM_HUB_PORT = 8,     // get: a text, as DEV_PARAM_PATH
    DEV_PARAM_SLOT_DATA = 256,  // the first of kSlotDataCount buffers
};

inline constexpr u32 kSlotDataCount = 8;

constexpr bool IsSlot(u32 slot) {
    return slot >= 1 && slot <= kMaxSlots;
}

// Not counted: a second start does nothing, and one stop ends it. A failed start leaves nothing behind.
u32 DevMgrInit(const DeviceInitConfig* cfg);
// Closes every key, frees all slot data, and releases the keys that the calling thread still holds.
u32 DevMgrFinal();

// With onlyOpen 1 the slots that are open in this process, else all. `ids` has room for kMaxSlots.
u32 DevMgrList(u32 onlyOpen, u32* ids, u32* count);

// Closes the slots whose key has gone and opens the keys that are new; a slot can be in both lists. The counts are
// capacities on entry. Changes stay to be reported until a call has had room for both lists.
u32 DevMgrRefresh(u32* removed, u32* nRemoved, u32* arrived, u32* nArrived);

// A DevPresence, asked of the device now. A bad slot is absent. Needs no lock.
u32 DevMgrGetPresence(u32 slot, u32* state);

// A number that this process gives each opening of a key, so that it differs once the key has gone and come back.
// Needs no lock.
inline constexpr u32 kNotOpen = 0;
u32 DevMgrGetOpening(u32 slot);

// The next refresh finds the key as new. DEV_E_DEVICE_ABSENT when the slot is not open.
u32 DevMgrClose(u32 slot);

// The key's mutex, re-entrant for its owner. It exists from the slot's first opening and outlives the key, so it can be
// taken and released after a removal; before that, DEV_E_DEVICE_ABSENT. KV_E_TIMEOUT when the time runs out.
u32 DevMgrLock(u32 slot, u32 timeoutMs);
// Does nothing unless the calling thread holds the key.
void DevMgrUnlock(u32 slot);
// How many DevMgrLock calls of the calling thread are not yet released: 0 when it does not hold the key.
u32 DevMgrLockDepth(u32 slot);

// One command on a DevChannel. The caller holds the key, or works for the thread that does.
// `resp` has room for kDevMaxAnswer bytes or is NULL; *respLen is output only, and optional. The answer comes without
// its status word: any other than 9000 is the result, as CardStatus(sw).
u32 DevMgrTransmit(u32 slot, u32 channel, const u8* cmd, u32 cmdLen, u8* resp, u32* respLen);
// The key's answer to reset, into a buffer as for DevMgrTransmit.
u32 DevMgrReset(u32 slot, u8* out, u32* outLen);

// Slot data is read as a pointer to the buffer, stored at `out`, and its length; an empty one is DEV_E_INVALID_PARAM.
// A number needs *len of at least 4, and gets 4 there; a shorter buffer is KV_E_BUFFER_TOO_SMALL and left alone.
u32 DevMgrGetParam(u32 slot, u32 id, void* out, u32* len);
// Slot data is set as a copy of `data`, or as zeros when that is NULL; `len` 0 wipes and frees it. A value that fits
// overwrites the head of the buffer, which keeps its address and its length. Only a longer or empty value, and
// DevMgrFinal, end a buffer's life: so set and use slot data only while holding the key, and fetch the pointer anew
// after each DevMgrLock.
u32 DevMgrSetParam(u32 slot, u32 id, const void* data, u32 len);

// Slot data that holds a plain record.
template <class Record>
u32 DevMgrGetSlotData(u32 slot, u32 id, Record** out) {
    static_assert(std::is_trivially_copyable_v<Record>);
    *out = nullptr;
    void* data = nullptr;
    u32 len = 0;
    KV_TRY(DevMgrGetParam(slot, id, static_cast<void*>(&data), &len));
    if (len < sizeof(Record)) return DEV_E_INVALID_PARAM;
    *out = static_cast<Record*>(data);
    return 0;
}

// Makes such a record, or clears the one that is there, as zeros.
template <class Record>
u32 DevMgrMakeSlotData(u32 slot, u32 id, Record** out) {
    *out = nullptr;
    KV_TRY(DevMgrSetParam(slot, id, nullptr, sizeof(Record)));
    return DevMgrGetSlotData(slot, id, out);
}

// When the machine last woke from sleep, in milliseconds; 1 when that is unknown.
u64 DevMgrGetLastWakeTime();
// Whether it has woken since *stamp was stored, which 0 means it never was. Stores the current time.
bool DevMgrCheckResumed(u64* stamp);
