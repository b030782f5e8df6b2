// The profile's lists of USB ids, written as "HID=5B2FD072|5B2FD073,PCSC=...,SCSI=...".
#pragma once

#include "config/device_config.h"
#include "config/profile_store.h"

enum class ProfileFilterSet { Exclude, Include };

// Each list's count is its capacity on entry. A profile without such a text gives empty lists.
void ProfileGetDeviceFilters(const ProfileStore* store, ProfileFilterSet set,
                             VidPidFilter (&lists)[DEVICE_FILTER_COUNT]);

// Splits hexadecimal numbers at "|"; an item that is no number counts as 0. *count is the capacity on entry.
void ProfileParseIdList(std::string_view text, u32* ids, u32* count);
