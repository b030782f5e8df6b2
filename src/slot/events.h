// What happens to a token, on its way to the registered callbacks.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"
#include "token/context.h"

// Adds what has happened since the last look to the token's pending events, and drops what that has made stale.
u32 CollectEvents(TokenContext& token);

// Calls each callback once for each event. The key must not be held for this.
void DispatchDeviceEvents(SlotDevEvent events, SlotId slot);

// Insertions and removals are noted while the key is held and dispatched after, so that the callbacks hear them in
// the order in which they happened, whichever threads saw them. While one thread is calling the callbacks for a slot,
// the others leave their events to it.
void NotePresenceEvent(SlotDevEvent event, SlotId slot);
void DispatchPresenceEvents(SlotId slot);
