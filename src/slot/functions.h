// The functions behind the list's entries, for this layer's own use. The layers above go through slot/client.h.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"

#define KV_SLOT_DECLARATION(name, parameters) u32 KV_API name parameters;
KV_SLOT_FUNCTIONS(KV_SLOT_DECLARATION)
#undef KV_SLOT_DECLARATION
