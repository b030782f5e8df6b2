// The buffers that the token core keeps with the device manager, for each slot and process.
#pragma once

#include "common/types.h"
#include "device/device_manager.h"

enum TokenSlotData : u32 {
    SLOT_DATA_CAPS = DEV_PARAM_SLOT_DATA,  // CosCapsCache
    SLOT_DATA_FS_CONTEXT,                  // TokenFsContext
    SLOT_DATA_TOKEN_CONTEXT,               // TokenContext
    SLOT_DATA_FEATURES,                    // CosFeatureRecord
    SLOT_DATA_WARNING_MESSAGE,             // a text without terminator
};

// Wipes and frees one of them.
inline void TokDropSlotData(u32 slot, TokenSlotData id) {
    DevMgrSetParam(slot, id, nullptr, 0);
}
