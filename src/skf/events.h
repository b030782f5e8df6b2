// The arrivals and removals of keys, kept until SKF_WaitForDevEvent takes them.
#pragma once

#include "common/types.h"

u32 SkfStartEvents();
// Safe after a start that failed or never ran.
void SkfStopEvents();
