// Who started this process.
#pragma once

#include "common/types.h"

// ids[0] is `pid`, then come its parent, its grandparent ... *count is the capacity on entry, at least 1.
void UIGetProcessAncestry(u32 pid, u32* ids, u32* count);

// Whether the process is Explorer, or whatever shows the desktop in its place.
bool UIIsShellProcess(u32 pid);
