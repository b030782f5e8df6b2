// Lists of names, each ended by a NUL, as containers and files are enumerated.
#pragma once

#include "common/byte_cursor.h"
#include "common/types.h"

// SLOT_E_NO_SPACE unless there is also room for the NUL that may end the list.
inline u32 TokAppendName(ByteWriter& list, std::string_view name) {
    if (list.Remaining() < name.size() + 2) return SLOT_E_NO_SPACE;
    list.Put(TextBytes(name)).U8(0);
    return 0;
}
