// The start and stop of the SKF layer.
#pragma once

#include "common/types.h"

// Called by the functions that need no handle. Only the first call that succeeds does anything.
u32 SkfInitialize();
// Safe when the layer never started. No SKF function may be running.
void SkfTeardown();

// The algorithm of device authentication. Its plain keys encrypt in this process if the library has the cipher.
struct SkfSoftCipherConfig {
    u32 algId;
    bool software;
};

const SkfSoftCipherConfig& SkfGetSoftCipherConfig();
