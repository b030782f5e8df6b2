// Agreeing a session with a key. The key shows a certificate from its issuer, encrypts the session to a key pair that
// the host has just made, and signs the whole exchange, so that no answer serves twice.
#pragma once

#include "device/channel/apdu_exchange.h"
#include "device/channel/session_cipher.h"

// 0, kResultKeyClosed or KV_E_RANDOM_FAILED; every other failure is DEV_E_NEGOTIATION.
u32 DevSmNegotiate(const DevExchange& exchange, DevChannel channel, SessionSecret& out);
