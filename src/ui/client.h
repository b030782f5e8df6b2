// The UI client of the process: how a record gets to the UI server and back.
//
// The Slot library serialises UIInit and UIFinal. Between them any thread may call the rest; outside them, and for a
// NULL record, those answer false.
#pragma once

#include "common/types.h"
#include "ui/records.h"

// Starts the UI server unless it is running. `serverRelPath` is ANSI and relative to Program Files, or NULL.
// Always true: a server that cannot be reached shows at the first request.
bool UIInit(u32 customerId, const char* serverRelPath);
bool UIFinal();

// Gets a session for the record, whose status becomes UI_STATUS_PREPARED. Nothing is shown yet.
bool UIPrepareCommand(UICommandRecord* rec);
// An asynchronous record must have been prepared, and returns at once; any other returns with the user's answer.
bool UICommitCommand(UICommandRecord* rec);
// Fetches the status of the record's dialog and, once that is done, its answer.
bool UIWaitCommand(UICommandRecord* rec);
// Shows the record's payload in the notice that it has open. The record is left as it is.
bool UIUpdateCommand(UICommandRecord* rec);
// Closes the record's dialog and its session.
bool UICloseCommand(UICommandRecord* rec);
