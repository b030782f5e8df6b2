// Routes a command to its channel, and repeats it once when the key asks for that or did not run it.
#include <algorithm>

#include "device/channel/secure_session.h"
#include "device/device_manager.h"
#include "device/slot_record.h"

namespace {

constexpr u16 kSwSendAgain = 0x6FFA;
// In answer to a plain command: the key knows no session, or has lost it.
constexpr u16 kSwSessionRefusals[] = {0x6FFB, 0x6FFF};

constexpr u16 StatusOf(u32 result) {
    return static_cast<u16>(result);
}

bool IsSecure(u32 channel) {
    return channel == DEV_CHANNEL_RSA_A || channel == DEV_CHANNEL_RSA || channel == DEV_CHANNEL_SM2;
}

u32 DevSmTransmitPlain(SharedDeviceEntry& entry, const DevExchange& exchange, ByteSpan command, ByteWriter& answer) {
    const u32 result = DevSmExchangeApdu(exchange, command, answer);
    if (result == kResultKeyClosed) FlagsOf(entry) &= ~u32{DEV_ENTRY_OPEN};
    return result;
}

u32 Send(SharedDeviceEntry& entry, Connection& connection, u32 channel, ByteSpan command, ByteWriter& answer) {
    const DevExchange exchange{
        .transmit = connection.ops.Transmit,
        .envelope = connection.envelope || (FlagsOf(entry) & DEV_ENTRY_ENVELOPE) != 0,
        .handle = *connection.handle,
        .mode = channel == DEV_CHANNEL_HID_SECURE ? TransportMode::HidSecure : TransportMode::Plain,
    };
    switch (channel) {
        case DEV_CHANNEL_PLAIN:
        case DEV_CHANNEL_HID_SECURE: return DevSmTransmitPlain(entry, exchange, command, answer);
        case DEV_CHANNEL_RSA_A:
        case DEV_CHANNEL_RSA:
        case DEV_CHANNEL_SM2:
            return DevSmTransmitSecure(exchange, connection.session, static_cast<DevChannel>(channel), command, answer);
        default: return DEV_E_INVALID_PARAM;
    }
}

// Whether the key said that it did not run the command because of the session. The secure path has ended the session
// itself; a plain command's answer ends it here.
bool RefusedForTheSession(Connection& connection, u32 channel, u32 result) {
    if (IsSecure(channel)) return result == DEV_E_SESSION_LOST;
    if (std::ranges::count(kSwSessionRefusals, StatusOf(result)) == 0) return false;
    connection.session.established = false;
    return true;
}

// A command goes again, once, only when the key asks for that or did not run it. A poll is never repeated: the answer
// that it waits for went with the session.
bool SendAgain(Connection& connection, u32 channel, ByteSpan command, u32 result) {
    if (StatusOf(result) == kSwSendAgain) return true;
    return RefusedForTheSession(connection, channel, result) && !PollTimeout(command);
}

u32 SendWithRetry(SharedDeviceEntry& entry, Connection& connection, u32 channel, ByteSpan command, ByteWriter& answer) {
    const ByteWriter empty = answer;
    for (bool retried = false;; retried = true) {
        const u32 result = Send(entry, connection, channel, command, answer);
        if (retried || !SendAgain(connection, channel, command, result)) return result;
        answer = empty;
    }
}

// Runs `exchange` on the slot's open device, with the caller's optional buffer as its answer.
template <class Exchange>
u32 ExchangeWithSlot(u32 slot, u8* out, u32* outLen, Exchange exchange) {
    if (outLen) *outLen = 0;
    SlotRef ref;
    KV_TRY(DevMgrLookupSlot(slot, &ref));
    const auto connection = ref.record->GetConnection();
    if (!connection) return DEV_E_DEVICE_ABSENT;

    return CatchNoMemory(DEV_E_NO_MEMORY, [&] {
        SecretBytes unwanted(out ? 0 : kDevMaxAnswer);
        ByteWriter answer(out ? MutableByteSpan(out, kDevMaxAnswer) : MutableByteSpan(unwanted));
        const u32 result = exchange(*ref.entry, *connection, answer);
        if (outLen) *outLen = Size32(answer.Written());
        return result;
    });
}

}  // namespace

u32 DevMgrTransmit(u32 slot, u32 channel, const u8* cmd, u32 cmdLen, u8* resp, u32* respLen) {
    return ExchangeWithSlot(slot, resp, respLen, [&](SharedDeviceEntry& entry, Connection& key, ByteWriter& answer) {
        if (!cmd && cmdLen != 0) return DEV_E_INVALID_PARAM;
        return SendWithRetry(entry, key, channel, ByteSpan(cmd, cmdLen), answer);
    });
}

u32 DevMgrReset(u32 slot, u8* out, u32* outLen) {
    return ExchangeWithSlot(slot, out, outLen, [](SharedDeviceEntry& /*entry*/, Connection& key, ByteWriter& answer) {
        return key.ops.Reset(*key.handle, answer);
    });
}
