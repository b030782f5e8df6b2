#include "common/os/win32.h"
#include "common/text.h"
#include "device/pcsc/pcsc_system.h"

#include <winscard.h>

namespace {

constexpr u32 Result(LONG code) {
    return static_cast<u32>(code);
}

static_assert(kPcscBufferTooSmall == Result(SCARD_E_INSUFFICIENT_BUFFER) &&
              kPcscUnknownReader == Result(SCARD_E_UNKNOWN_READER) &&
              kPcscInvalidValue == Result(SCARD_E_INVALID_VALUE) &&
              kPcscReaderUnavailable == Result(SCARD_E_READER_UNAVAILABLE) &&
              kPcscServiceStopped == Result(SCARD_E_SERVICE_STOPPED) &&
              kPcscNoReaders == Result(SCARD_E_NO_READERS_AVAILABLE) && kPcscResetCard == Result(SCARD_W_RESET_CARD) &&
              kPcscRemovedCard == Result(SCARD_W_REMOVED_CARD));

constexpr DWORD kProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;

// Runs a call that takes a capacity and leaves a size in the same word.
template <class Call>
u32 WithSize(size_t capacity, u32* size, Call call) {
    DWORD length = capacity;
    const LONG result = call(&length);
    *size = length;
    return Result(result);
}

u32 EstablishContext(PcscContext* out) {
    SCARDCONTEXT context = 0;
    KV_TRY(Result(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context)));
    *out = context;
    return 0;
}

u32 ReleaseContext(PcscContext context) {
    return Result(SCardReleaseContext(context));
}

u32 ListReaders(PcscContext context, std::span<char> names, u32* size) {
    return WithSize(names.size(), size, [&](DWORD* n) { return SCardListReadersA(context, nullptr, names.data(), n); });
}

u32 GetReaderInstanceId(PcscContext context, const char* reader, std::string* instanceId) {
    using Routine = LONG(WINAPI*)(SCARDCONTEXT, LPCSTR, LPSTR, LPDWORD);
    const auto getInstanceId = FindRoutine<Routine>(L"WinSCard.dll", "SCardGetReaderDeviceInstanceIdA");
    if (!getInstanceId) return ERROR_PROC_NOT_FOUND;
    char text[MAX_PATH] = {};
    DWORD size = sizeof(text);
    KV_TRY(Result(getInstanceId(context, reader, text, &size)));
    *instanceId = FieldText(text);
    return 0;
}

u32 Connect(PcscContext context, const char* reader, PcscCard* out) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    KV_TRY(Result(SCardConnectA(context, reader, SCARD_SHARE_SHARED, kProtocols, &card, &protocol)));
    *out = card;
    return 0;
}

u32 Reconnect(PcscCard card) {
    DWORD protocol = 0;
    return Result(SCardReconnect(card, SCARD_SHARE_SHARED, kProtocols, SCARD_LEAVE_CARD, &protocol));
}

u32 Disconnect(PcscCard card) {
    return Result(SCardDisconnect(card, SCARD_LEAVE_CARD));
}

u32 BeginTransaction(PcscCard card) {
    return Result(SCardBeginTransaction(card));
}

u32 EndTransaction(PcscCard card) {
    return Result(SCardEndTransaction(card, SCARD_LEAVE_CARD));
}

u32 QueryAtrSize(PcscCard card) {
    DWORD size = 0;
    return Result(SCardGetAttrib(card, SCARD_ATTR_ATR_STRING, nullptr, &size));
}

u32 GetProtocol(PcscCard card, u32* protocol) {
    DWORD namesSize = 0;
    DWORD state = 0;
    DWORD active = 0;
    DWORD atrSize = 0;
    KV_TRY(Result(SCardStatusA(card, nullptr, &namesSize, &state, &active, nullptr, &atrSize)));
    *protocol = active;
    return 0;
}

u32 Transmit(PcscCard card, u32 protocol, ByteSpan command, MutableByteSpan answer, u32* size) {
    const SCARD_IO_REQUEST pci = {protocol, sizeof(pci)};
    return WithSize(answer.size(), size, [&](DWORD* n) {
        return SCardTransmit(card, &pci, command.data(), Size32(command), nullptr, answer.data(), n);
    });
}

u32 WarmReset(PcscCard card, MutableByteSpan atr, u32* size) {
    const DWORD action = SCARD_WARM_RESET;
    return WithSize(0, size, [&](DWORD* n) {
        return SCardControl(card, IOCTL_SMARTCARD_POWER, &action, sizeof(action), atr.data(), Size32(atr), n);
    });
}

}  // namespace

PcscSystem pcscSystem = {EstablishContext, ReleaseContext, ListReaders,      GetReaderInstanceId, Connect,
                         Reconnect,        Disconnect,     BeginTransaction, EndTransaction,      QueryAtrSize,
                         GetProtocol,      Transmit,       WarmReset};
