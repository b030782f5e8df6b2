#include "device/channel/secure_session.h"

#include <algorithm>

#include "device/channel/answer_size.h"
#include "device/channel/negotiation.h"

namespace {

constexpr u8 kSecureHeader[] = {0x80, 0x33, 0x53, 0x4D};
constexpr size_t kReservedBytes = 3;
constexpr size_t kMaxShortLc = 255;

// A key answers a wrapped command in clear only when it did not run it. These say that the session was why: it could
// not open the command, or does not know the session, or has lost it.
constexpr u16 kSessionRefusals[] = {0x6A80, 0x6FFB, 0x6FFF};

bool RefusedForTheSession(u32 result) {
    return std::ranges::any_of(kSessionRefusals, [&](u16 sw) { return result == CardStatus(sw); });
}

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

// The plaintext is a pad count, the data, the status word and as many zeros as the pad count says, less than a block.
// `command` is what it answers.
u32 DevSmUnwrapResponse(const SessionCipher& cipher, const SessionSecret& secret, ByteSpan command,
                        MutableByteSpan wrapped, ByteWriter& answer) {
    KV_TRY(DevSmDecrypt(cipher, secret, wrapped));
    ByteReader plain(wrapped);
    const u8 padCount = plain.U8();
    if (padCount >= cipher.blockSize || plain.Remaining() < padCount + sizeof(u16)) return DEV_E_SM_BAD_PADDING;
    ByteReader dataAndStatus(plain.Take(plain.Remaining() - padCount));
    if (std::ranges::any_of(plain.Rest(), [](u8 byte) { return byte != 0; })) return DEV_E_SM_BAD_PADDING;

    const ByteSpan data = dataAndStatus.Take(dataAndStatus.Remaining() - sizeof(u16));
    const u16 status = dataAndStatus.U16Be();
    if (const auto fixed = DevSmFixedAnswerSize(command)) {
        if (data.size() != (status == kSwSuccess ? *fixed : 0)) return DEV_E_SM_BAD_LENGTH;
    }
    KV_TRY(DevAppendData(answer, data));
    return CardStatus(status);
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
    if (RefusedForTheSession(result)) {
        session.established = false;
        return DEV_E_SESSION_LOST;
    }
    KV_TRY(result);
    const u32 inner = DevSmUnwrapResponse(cipher, session.secret, command, received.Written(), answer);
    // The key ran the command, but the answer that came back is not one that it sealed for it.
    if (inner == DEV_E_SM_BAD_PADDING || inner == DEV_E_SM_BAD_LENGTH) session.established = false;
    return inner;
}
