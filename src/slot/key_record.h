// Between the Slot API's shorter key record and the one that the rest of the library uses.
// A key that does not fit the shorter record is SLOT_E_INVALID_PARAM. Of an unknown key type nothing is copied.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"

// `out` keeps what it held outside the key's fields.
u32 SlotKeyRecordFromKv(const KvKeyRecord& key, SlotKeyRecord& out);
// `key` is the caller's, and NULL is refused.
u32 SlotKeyRecordToKv(const SlotKeyRecord* key, KvKeyRecord& out);
