// The payload of a record is encrypted in transit, in both directions, under the key of the record's nonce.
#pragma once

#include "ui/records.h"

[[nodiscard]] bool UIEncryptPayload(UICommandRecord& rec);
[[nodiscard]] bool UIDecryptPayload(UICommandRecord& rec);

// Makes a request ready to leave the library: a nonce unless it has one, a fresh hello record, the payload encrypted.
[[nodiscard]] bool UISealRequest(UICommandRecord& rec);
