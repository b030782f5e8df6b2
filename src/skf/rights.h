// Who may create, read or write a file.
#pragma once

#include <kvtoken/skf.h>

#include "common/types.h"

inline u32 SkfCheckAccessRight(u32 right) {
    const bool ofAccounts = (right & ~(SECURE_ADM_ACCOUNT | SECURE_USER_ACCOUNT)) == 0;
    return ofAccounts || right == SECURE_ANYONE_ACCOUNT ? 0 : SAR_INVALIDPARAMERR;
}
