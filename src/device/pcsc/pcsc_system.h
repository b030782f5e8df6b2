// The calls of the PC/SC service. Each returns 0 or the service's error.
#pragma once

#include <string>

#include "common/types.h"

using PcscContext = std::uintptr_t;
using PcscCard = std::uintptr_t;

// The errors that the transport tells apart.
enum PcscError : u32 {
    kPcscBufferTooSmall = 0x80100008,
    kPcscUnknownReader = 0x80100009,
    kPcscInvalidValue = 0x80100011,
    kPcscReaderUnavailable = 0x80100017,
    kPcscServiceStopped = 0x8010001E,
    kPcscNoReaders = 0x8010002E,
    kPcscResetCard = 0x80100068,
    kPcscRemovedCard = 0x80100069,
};

// Contexts have the user's scope. Cards are shared, speak T=0 or T=1, and are always left as they are.
struct PcscSystem {
    u32 (*EstablishContext)(PcscContext* out);
    u32 (*ReleaseContext)(PcscContext context);
    // Texts that each end in a NUL, then another. Without a buffer only *size is set.
    u32 (*ListReaders)(PcscContext context, std::span<char> names, u32* size);
    // Fails before Windows 8.
    u32 (*GetReaderInstanceId)(PcscContext context, const char* reader, std::string* instanceId);

    u32 (*Connect)(PcscContext context, const char* reader, PcscCard* out);
    u32 (*Reconnect)(PcscCard card);
    u32 (*Disconnect)(PcscCard card);
    u32 (*BeginTransaction)(PcscCard card);
    u32 (*EndTransaction)(PcscCard card);

    u32 (*QueryAtrSize)(PcscCard card);
    u32 (*GetProtocol)(PcscCard card, u32* protocol);
    u32 (*Transmit)(PcscCard card, u32 protocol, ByteSpan command, MutableByteSpan answer, u32* size);
    u32 (*WarmReset)(PcscCard card, MutableByteSpan atr, u32* size);
};

extern PcscSystem pcscSystem;
