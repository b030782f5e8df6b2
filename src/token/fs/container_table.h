// Changing the record of a container, and the files in which the parts of its keys can be kept.
#pragma once

#include "common/types.h"
#include "token/fs/fs_context.h"
#include "token/key_spec.h"

// The bits of a part's byte in a CntKeyEntry.
inline constexpr u8 kPartInStore = 1;  // a key slot, or the key area
inline constexpr u8 kPartInFile = 2;

// A copy of a container's record. The token is as it was until the copy is saved.
struct Container {
    TokenFsContext* fs;
    u32 position;  // in the table, from 0
    ContainerRecord record;

    CntKeyEntry& Key(u32 keySpec) { return keySpec == SLOT_KEYSPEC_SIGNATURE ? record.signature : record.exchange; }
    CntObjectLengths& Lengths(u32 keySpec) {
        return keySpec == SLOT_KEYSPEC_SIGNATURE ? record.signatureLengths : record.exchangeLengths;
    }
};

// `index` counts from 1; SLOT_E_BAD_CNT_INDEX unless that container is in use.
u32 TokOpenContainer(u32 slot, u32 index, Container* container);
// Writes the bytes that were changed.
u32 TokSaveContainer(const Container& container);

// The three parts of a container's key are the object classes SLOT_OBJECT_PUBLIC_KEY, _PRIVATE_KEY and _CERT.
u8& TokKeyPartBits(CntKeyEntry& entry, u32 objectClass);
u32 TokKeyPartLength(const CntObjectLengths& lengths, u32 objectClass);
void TokSetKeyPartLength(CntObjectLengths& lengths, u32 objectClass, u32 length);
