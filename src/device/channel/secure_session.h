// Secure messaging: commands and answers encrypted under a session that each process negotiates with each key.
#pragma once

#include <atomic>

#include "device/channel/apdu_exchange.h"
#include "device/channel/session_cipher.h"

struct SecureSession {
    // Any thread may clear it, and the next secure command then negotiates anew. The rest belongs to the key's holder.
    std::atomic<bool> established = false;
    DevChannel channel = DEV_CHANNEL_PLAIN;
    Secret<SessionSecret> secret;
};

// Negotiates first if it must. The result is the status word inside the answer, whose data is appended in any case.
// DEV_E_SESSION_LOST when the key refused the command in clear for want of the session, so that it did not run it;
// DEV_E_SM_BAD_PADDING or DEV_E_SM_BAD_LENGTH when the answer is not one that the key sealed for it. Both end the
// session.
u32 DevSmTransmitSecure(const DevExchange& exchange, SecureSession& session, DevChannel channel, ByteSpan command,
                        ByteWriter& answer);
