// One APDU, with the ISO 7816-4 continuations that keys use: ENVELOPE on the way out, 6AA6 and 61xx on the way back.
#pragma once

#include "device/transport.h"

// The key no longer counts itself as open.
inline constexpr u32 kResultKeyClosed = CardStatus(0x6FF2);

struct DevExchange {
    decltype(TransportOps::Transmit) transmit;
    bool envelope;  // the key takes extended commands only as ENVELOPE chains
    TransportHandle& handle;
    TransportMode mode;
};

// Appends the whole answer, and nothing when the exchange fails.
u32 DevSmExchangeApdu(const DevExchange& exchange, ByteSpan command, ByteWriter& answer);
