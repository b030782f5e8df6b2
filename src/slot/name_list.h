// Lists of names: each with its NUL, and an empty name after the last.
#pragma once

#include "common/output.h"
#include "common/types.h"

// A list without names is handed out as nothing at all.
inline u32 HandOutNameList(std::string_view list, char* out, u32* len) {
    if (list.size() <= 1) {
        *len = 0;
        return 0;
    }
    return KvGetArrayOut(list.data(), Size32(list), out, len, sizeof(char));
}
