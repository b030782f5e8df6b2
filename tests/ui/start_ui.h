// Starts the UI client of this process with the server program that the bank's profile names.
#pragma once

#include "common/os/win32.h"
#include "common/text.h"
#include "config/profile_config.h"
#include "ui/client.h"
#include "ui/requests.h"

// False when the profile or its server's path cannot be read.
inline bool StartUiWithTheProfilesServer() {
    const ProfileConfig* config = nullptr;
    char path[MAX_PATH];
    if (GetProfileConfig(&config) != 0 || !KvWideToAnsi(config->uiServerPath, path, sizeof(path))) return false;
    SlotNoUiMode = 0;
    UIInit(config->customerCode, path);
    return true;
}
