// The steps that every request builder shares.
#pragma once

#include "ui/records.h"

// Fills a zeroed record, but for its payload, for a UIDialogKind on the calling thread.
u32 UiInitRequest(UICommandRecord& rec, u32 kind, const UiInfoRecord& info);

// Runs a request until its dialog has ended; 0 when the record then holds the user's answer.
u32 UiRunRequest(UICommandRecord& rec, u32 slot);
