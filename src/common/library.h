// The reference-counted start and stop of the common library.
#pragma once

#include "common/types.h"

// A failed first start leaves the library stopped, and may be tried again.
u32 KvLibInit();
// KV_E_NOT_STARTED without a matching start.
u32 KvLibFinal();

void KvLibLock();
void KvLibUnlock();
