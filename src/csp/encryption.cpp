// CPEncrypt and CPDecrypt. Both work in place; a size query or a short buffer changes nothing but the length.
#include <algorithm>

#include "common/crypto/public_key.h"
#include "config/profile_hooks.h"
#include "csp/hooks.h"
#include "csp/key.h"
#include "csp/operations.h"
#include "csp/session_cipher.h"

namespace {

// The caller's buffer.
struct InPlace {
    u8* data;     // NULL for a size query
    u32* length;  // of the input, then of the output
    u32 capacity;

    // Zeros for a size query.
    [[nodiscard]] SecretBytes Input() const { return data ? SecretBytes(data, data + *length) : SecretBytes(*length); }

    [[nodiscard]] u32 Deliver(ByteSpan output, u32 tooSmall) const {
        *length = capacity;
        return KvGetBytesOut(output, data, length, tooSmall);
    }
};

struct Operands {
    CspKeyRecord* key = nullptr;
    SlotHashHandle hash = 0;  // that takes the plaintext

    u32 Lookup(const CspContextRecord& context, HCRYPTKEY keyHandle, HCRYPTHASH hashHandle, u32 flags,
               const InPlace& buffer) {
        KV_TRY(CspLookupKey(keyHandle, context, key));
        if (hashHandle != 0) {
            CspHashRecord* record = nullptr;
            KV_TRY(CspLookupHash(hashHandle, record));
            hash = record->slotHash;
        }
        if (flags != 0) return kNteBadFlags;
        if (IsAllOnes(buffer.data) || IsMissing(buffer.length)) return kErrorInvalidParameter;
        return CspCheckKeyPair(*key);
    }
};

bool IsRsa(const CspKeyRecord& key) {
    return !CspIsSm2AlgId(key.algId);
}

u32 CryptWithSessionKey(CspKeyRecord& key, CipherStep step, const InPlace& buffer) {
    const u64 needed = CspSymOutputLength(key, step, *buffer.length);
    if (!std::in_range<u32>(needed)) return kErrorNotEnoughMemory;
    if (!buffer.data) return KvClaimOutput(static_cast<u32>(needed), nullptr, buffer.length);
    if (const u32 room = std::max(static_cast<u32>(needed), *buffer.length); step.encrypt && buffer.capacity < room) {
        *buffer.length = room;
        return kErrorMoreData;
    }

    Secret<CspCipherStream> stream(key.stream);
    SecretBytes output;
    if (const u32 result = CspSymCrypt(key, stream, step, {buffer.data, *buffer.length}, output); result != 0) {
        if (step.final) key.stream = {};  // the next message must not start in the middle of this one
        return result;
    }
    KV_TRY(buffer.Deliver(output, kErrorMoreData));
    key.stream = stream;
    return 0;
}

// Somebody else's public key, which the token does not have. SM2 gives C1 || C3 || C2.
u32 EncryptInSoftware(const KvKeyRecord& key, u32 algWord, ByteSpan in, u8* out, u32* outLen) {
    if (key.keyType == KV_KEY_SM2 && algWord == 0) return KV_E_NEEDS_ONE_PART;
    if (key.keyType == KV_KEY_SM2 || algWord & SLOT_CRYPT_RAW) {
        return KvPkEncrypt(&key, in.data(), Size32(in), out, outLen);
    }
    KV_TRY(KvClaimOutput(key.keyLen, out, outLen));
    if (!out) return 0;
    Bytes ciphertext;
    KV_TRY(CspRsaEncrypt(key, in, ciphertext));
    return KvGetBytesOut(ciphertext, out, outLen);
}

// A BOOL is true whatever its value but 0, and Visual Basic's True is -1. Only SLOT_CRYPT_FINAL of the Slot API's
// algorithm word is the caller's to set: its other bits would, for one, leave the padding of RSA in the plaintext.
u32 AlgorithmWord(u32 final) {
    return final != 0 ? SLOT_CRYPT_FINAL : 0;
}

// A message begins with the first call on a handle, or with the first after the end of the last, so that no message
// that another handle left unfinished runs into it. A part that fails ends the message.
u32 EncryptWithContainerKey(CspKeyRecord& key, u32 algWord, ByteSpan in, const InPlace& buffer) {
    const bool final = (algWord & SLOT_CRYPT_FINAL) != 0;
    const u32 word = algWord | (key.messageOpen ? 0 : SLOT_CRYPT_NEW_MESSAGE);
    const u32 result =
        CallSlotCntEnc(key.owner->container, key.keySpec, word, in.data(), Size32(in), buffer.data, buffer.length);
    if (buffer.data && result != KV_E_BUFFER_TOO_SMALL) key.messageOpen = result == 0 && !final;
    return result;
}

u32 CspAsymEncrypt(CspKeyRecord& key, u32 algWord, const InPlace& buffer) {
    if (buffer.data && buffer.capacity < *buffer.length) return kErrorMoreData;
    // What does not fit into one padded block, as Windows' providers say.
    if (buffer.data && IsRsa(key) && u64{*buffer.length} + kMinPkcs1Padding > key.keyBits / CHAR_BIT) return kNteBadLen;
    const SecretBytes in = buffer.Input();
    *buffer.length = buffer.capacity;
    if (key.foreign) {
        KV_TRY(EncryptInSoftware(key.publicKey, algWord, in, buffer.data, buffer.length));
    } else {
        SlotHold hold;
        KV_TRY(hold.Acquire(key.owner->slot));
        KV_TRY(EncryptWithContainerKey(key, algWord, in, buffer));
    }
    if (buffer.data && IsRsa(key)) std::reverse(buffer.data, buffer.data + *buffer.length);
    return 0;
}

u32 CspAsymDecrypt(const CspKeyRecord& key, u32 algWord, const InPlace& buffer) {
    const CspContextRecord& context = *key.owner;
    SlotHold hold;
    KV_TRY(hold.Acquire(context.slot));
    if (context.silent) return kNteSilentContext;
    // Without the ciphertext, all that is known of an RSA message is that it fits the modulus.
    if (!buffer.data && IsRsa(key)) return KvClaimOutput(key.keyBits / CHAR_BIT, nullptr, buffer.length);

    SecretBytes in = buffer.Input();
    // Nobody is asked for a PIN for a ciphertext that cannot be one.
    if (IsRsa(key) && in.size() != key.keyBits / CHAR_BIT) return kNteBadData;
    if (IsRsa(key)) std::ranges::reverse(in);
    // The dialog may see the records destroyed, another key come into the port or another pair take the index.
    const CspContextRecord caller = context;
    const u32 keySpec = key.keySpec;
    const KvKeyRecord pair = key.publicKey;
    if (buffer.data) {
        const u32 dialog =
            CallOptionalHook(CspHookTable.BeforeDecrypt, caller.slot, caller.application, caller.container, keySpec);
        if (dialog != 0) return CspDialogFailure(dialog, caller.slot, caller.key.attachNonce);
        KV_TRY(CspCheckAfterDialog(caller));
        KV_TRY(CspCheckSamePair(caller.container, keySpec, pair));
    }
    const u32 result =
        CallSlotCntDec(caller.container, keySpec, algWord, in.data(), Size32(in), buffer.data, buffer.length);
    return Renamed(result, KV_E_BAD_DATA, kNteBadData);  // what opened to no padded message
}

}  // namespace

u32 CspEncrypt(const CspContextRecord& context, HCRYPTKEY keyHandle, HCRYPTHASH hashHandle, u32 final, u32 flags,
               u8* data, u32* length, u32 capacity) {
    const InPlace buffer{data, length, capacity};
    Operands with;
    KV_TRY(with.Lookup(context, keyHandle, hashHandle, flags, buffer));
    const bool hashes = with.hash != 0 && data && *length <= capacity;
    const SecretBytes plaintext = hashes ? buffer.Input() : SecretBytes();
    KV_TRY(with.key->IsPair() ? CspAsymEncrypt(*with.key, AlgorithmWord(final), buffer)
                              : CryptWithSessionKey(*with.key, {.encrypt = true, .final = final != 0}, buffer));
    return hashes ? CallSlotHashData(with.hash, plaintext.data(), Size32(plaintext), 0) : 0;
}

u32 CspDecrypt(const CspContextRecord& context, HCRYPTKEY keyHandle, HCRYPTHASH hashHandle, u32 final, u32 flags,
               u8* data, u32* length) {
    InPlace buffer{data, length};
    Operands with;
    KV_TRY(with.Lookup(context, keyHandle, hashHandle, flags, buffer));
    // A session key deciphers in place, and only the data says how much plaintext there is.
    if (!data && !with.key->IsPair()) return kErrorInvalidParameter;
    buffer.capacity = *length;
    KV_TRY(with.key->IsPair() ? CspAsymDecrypt(*with.key, AlgorithmWord(final), buffer)
                              : CryptWithSessionKey(*with.key, {.encrypt = false, .final = final != 0}, buffer));
    return with.hash != 0 && data ? CallSlotHashData(with.hash, data, *length, 0) : 0;
}
