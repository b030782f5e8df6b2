// The settings that every dialog about a token needs.
#pragma once

#include "common/types.h"
#include "ui/records.h"

// Holds the key only while it reads them, so that others can use it while the dialog is open.
// `kind` is a UIDialogKind.
u32 TokGetUiInfo(u32 slot, u32 app, u32 kind, UiInfoRecord* out);
