// What the bank does when the Slot library starts and stops, and in which sessions it lets a key be used.
#pragma once

#include "common/types.h"

// Holds the customer memory open while the Slot library runs. Nothing is kept in it.
u32 KV_API CustOnLibInit();
u32 KV_API CustOnLibFinal();

// A service has no desktop, and gets no dialogs.
u32 KV_API CustGetNoUiMode(u32* noUi);

// Nobody at a remote desktop may use the key on this machine.
u32 KV_API CustCheckRemoteSession();
