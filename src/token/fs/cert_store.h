// The certificates in the key area: which of its items each one has, and the validity dates that the key's own screen
// shows. A certificate's number is its entry in the descriptor, counted from 1.
#pragma once

#include "common/types.h"
#include "token/card/key_commands.h"
#include "token/fs/fs_context.h"

// SLOT_E_NO_FREE_ENTRY when there is no entry or no room for it.
u32 TokStoreCert(TokenFsContext& fs, ByteSpan cert, u32* number);
// Whether a container's entry has a certificate, of a length that the key area can hold.
bool TokIsCertEntry(const TokenFsContext& fs, const CntKeyEntry& entry);

// Whether the key area holds the certificate that the entry names, of the length that it records.
bool TokIsStoredCert(const TokenFsContext& fs, const CntKeyEntry& entry);

// Where a certificate lies, for the card to erase it; the image forgets those bytes. SLOT_E_NO_CERT for a free entry.
u32 TokForgetCert(TokenFsContext& fs, u32 number, std::vector<CosKeyAreaRange>* ranges);
// Gives its entry and its items back, once no container names it.
u32 TokFreeCert(TokenFsContext& fs, u32 number);

struct CertValidity {
    u8 kind;                      // 1 for a certificate signed with RSA, else 2
    std::array<u8, 8> notBefore;  // YYYYMMDD
    std::array<u8, 8> notAfter;
};
static_assert(sizeof(CertValidity) == 17);

bool TokHasCertValidity(const TokenFsContext& fs, u32 number);
u32 TokAddCertValidity(TokenFsContext& fs, u32 number, const CertValidity& validity);
u32 TokRemoveCertValidity(TokenFsContext& fs, u32 number);
