// The steps on a hash that signing and key derivation share.
#pragma once

#include "csp/records.h"

// Gives the Slot hash its final step, once.
u32 CspFinishHash(CspHashRecord& hash);

// Finishes it too.
u32 CspGetHashValue(CspHashRecord& hash, SecretBytes& value);
