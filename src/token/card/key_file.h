// The form in which the card stores a key, and hands out a new one.
#pragma once

#include <kvtoken/keys.h>

#include "common/byte_cursor.h"
#include "common/secret.h"
#include "common/types.h"

// Clears `key` first. COS_E_BAD_ANSWER for anything but an RSA or SM2 key of a size that the library knows.
u32 ReadPublicKeyFile(ByteReader& file, KvKeyRecord* key);
// Adds the private parts to the public key that was read before.
u32 ReadPrivateKeyFile(ByteReader& file, KvKeyRecord* key);

// SLOT_E_INVALID_PARAM for a key that the card cannot hold.
u32 MakePublicKeyFile(const KvKeyRecord& key, SecretBytes* file);
u32 MakePrivateKeyFile(const KvKeyRecord& key, SecretBytes* file);

// Whether the card can hold a key of this type and length.
bool IsCardKey(const KvKeyRecord& key);
