// Lets a thread wait for the user without freezing its windows.
#pragma once

#include <functional>

#include "ui/records.h"

// Runs `worker` on a thread of its own and returns its result. Meanwhile the calling thread dispatches its messages
// inside an invisible modal dialog, which disables the record's parent window. When there can be no dialog or no
// thread, the worker runs on the calling thread.
u32 UIRunWithHiddenDialog(const UICommandRecord& rec, const std::function<u32()>& worker);
