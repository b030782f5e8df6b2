// Importing a container's exchange pair from an envelope that its signing pair opens.
#pragma once

#include <kvtoken/skf.h>

#include "common/types.h"

// The whole of SKF_ImportECCKeyPair, which the customer module exports. `symmAlgId` stands for the envelope's
// ulSymmAlgID, which the caller's blob keeps as it was.
u32 SkfImportECCKeyPair(HCONTAINER hContainer, const ENVELOPEDKEYBLOB* envelope, u32 symmAlgId);
