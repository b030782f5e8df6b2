#include "device/channel/secure_session.h"

#include "device/channel/negotiation.h"

namespace {

constexpr u8 kSecureHeader[] = {0x80, 0x33, 0x53, 0x4D};
constexpr size_t kReservedBytes = 3;
constexpr size_t kMaxShortLc = 255;

// A key turns a wrapped command down in clear, with any of several statuses that have these bits.
constexpr u32 kSessionLostBits = 0x6A80;

u32 DevSmWrapCommand(const SessionCipher& cipher, const SessionSecret& secret, ByteSpan command, ByteWriter& out) {
    const size_t lc = kReservedBytes + 1 + secret.id.size() + command.size() + cipher.PadCount(command.size());
    out.Put(kSecureHeader);
    if (lc <= kMaxShortLc) {
        out.U8(lc);
    } else {
        out.U8(0).U16Be(lc);
    }
    return DevSmSealCommand(cipher, secret, command, out.Fill(0, kReservedBytes));
}

// The plaintext is a pad count, the data, the status word and the padding.
u32 DevSmUnwrapResponse(const SessionCipher& cipher, const SessionSecret& secret, MutableByteSpan wrapped,
                        ByteWriter& answer) {
    KV_TRY(DevSmDecrypt(cipher, secret, wrapped));
    ByteReader plain(wrapped);
    const u8 padCount = plain.U8();
    if (plain.Remaining() < padCount + sizeof(u16)) return DEV_E_SM_BAD_PADDING;
    return DevAppendResponse(answer, plain.Take(plain.Remaining() - padCount));
}

u32 Establish(const DevExchange& exchange, SecureSession& session, DevChannel channel) {
    if (session.established && session.channel == channel) return 0;
    Secret<SessionSecret> secret;
    session.established = false;
    KV_TRY(DevSmNegotiate(exchange, channel, secret));
    session.secret = secret;
    session.channel = channel;
    session.established = true;
    return 0;
}

}  // namespace

u32 DevSmTransmitSecure(const DevExchange& exchange, SecureSession& session, DevChannel channel, ByteSpan command,
                        ByteWriter& answer) {
    KV_TRY(Establish(exchange, session, channel));
    const SessionCipher& cipher = channel == DEV_CHANNEL_SM2 ? kSessionSm4 : kSessionDes;

    SecretArray<kDevMaxAnswer> commandBuffer;
    ByteWriter wrapped(commandBuffer);
    if (PollTimeout(command)) {
        wrapped.Put(command);
    } else {
        KV_TRY(DevSmWrapCommand(cipher, session.secret, command, wrapped));
    }

    SecretArray<kDevMaxAnswer> answerBuffer;
    ByteWriter received(answerBuffer);
    const u32 result = DevSmExchangeApdu(exchange, wrapped.Written(), received);
    if ((result & kSessionLostBits) == kSessionLostBits) return DEV_E_SESSION_LOST;
    KV_TRY(result);
    return DevSmUnwrapResponse(cipher, session.secret, received.Written(), answer);
}
