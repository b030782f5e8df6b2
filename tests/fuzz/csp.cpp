// The key blobs and container strings that a caller hands to the provider. Each input goes to every parser.
#include <algorithm>

#include "common/crypto/public_key.h"
#include "csp/algorithms.h"
#include "csp/container_path.h"
#include "csp/envelope_blob.h"
#include "tests/fuzz/target.h"
#include "tests/support/bytes.h"
#include "tests/support/reference_crypto.h"

namespace {

// An empty part passes without its pointer being compared, since it may be null. Otherwise both
// ends count: in a 10-byte blob a part at offset 4 may have 6 bytes, but not 7.
void CheckInside(ByteSpan part, ByteSpan blob) {
    Insist(part.empty() || (part.data() >= blob.data() && part.data() + part.size() <= blob.data() + blob.size()),
           "a field lies in its blob");
}

// A record that a parser left zeroed has empty parts and passes, so this can be called after a
// refusal too.
void CheckInside(const SlotEnvelopeRecord& envelope, ByteSpan blob) {
    CheckInside({envelope.wrappedKey, envelope.wrappedKeyLen}, blob);
    CheckInside({envelope.encryptedKey, envelope.encryptedKeyLen}, blob);
}

// A key that was taken is exported and used, as the provider would.
bool ReadKey(ByteSpan blob) {
    // One parser that accepts the blob is enough, but the loop still tries the others. Each gets a
    // zeroed record, so that nothing from a refused parse reaches the next.
    bool taken = false;
    for (const auto parse : {CspParseRsaPublicBlob, CspParseRsaPrivateBlob, CspParseSm2Blob}) {
        KvKeyRecord key{};
        if (parse(blob, key) != 0) continue;
        taken = true;
        Bytes exported;
        CspBuildPublicBlob(key, SLOT_KEYSPEC_EXCHANGE, exported);
        // The block is as long as the parsed key says, 128 bytes for RSA 1024. The result of the
        // encryption does not count, as a blob can parse and still hold an unusable key.
        const Bytes block(key.keyLen, 1);
        FetchOutput([&](u8* out, u32* len) { return KvPkEncrypt(&key, block.data(), Size32(block), out, len); });
    }
    return taken;
}

bool ReadSessionKey(ByteSpan blob) {
    u32 wrapAlgId = 0;
    ByteSpan key;
    // A simple blob only has the bounds of its key checked. The return value depends on the
    // plaintext form alone.
    if (CspParseSimpleBlob(blob, wrapAlgId, key) == 0) CheckInside(key, blob);
    if (CspParsePlaintextBlob(blob, key) != 0) return false;
    CheckInside(key, blob);
    return true;
}

bool ReadEnvelope(ByteSpan blob) {
    EnvelopeReference reference{};
    SlotEnvelopeRecord envelope{};
    KvKeyRecord key{};
    bool taken = CspParseEnvelopeReference(blob, reference) == 0;
    // With |= the parser runs even if an earlier one has accepted the blob; || would skip it.
    taken |= CspParseEnvelopeContents(SLOT_ENVELOPE_RSA1024, blob, envelope) == 0;
    CheckInside(envelope, blob);
    // The envelope is not cleared between the parsers, and its bounds are checked after each,
    // accepted or not. A parser that refuses a blob must therefore leave no field that points
    // outside it.
    CspParseEnvelopeContents(SLOT_ENVELOPE_SM2, blob, envelope);
    CheckInside(envelope, blob);
    taken |= CspParseSm2EnvelopeBlob(blob, envelope, key) == 0;
    CheckInside(envelope, blob);
    return taken;
}

bool Run(ByteSpan input) {
    // The path is split from the raw input, before the copy below is translated in place for the
    // blob parsers.
    const bool hasReader = !CspSplitContainerPath(AsText(input)).reader.empty();
    Bytes blob(input.begin(), input.end());
    CspTranslateBlobIn(blob);
    // The array is built before any_of looks at it, so all three readers run even when the first
    // one succeeds.
    return std::ranges::any_of(std::array{ReadKey(blob), ReadSessionKey(blob), ReadEnvelope(blob), hasReader},
                               std::identity());
}

Bytes PublicBlob(const ReferenceKey& key) {
    Bytes blob;
    Insist(CspBuildPublicBlob(key.PublicRecord(), SLOT_KEYSPEC_EXCHANGE, blob) == 0, "a key can be exported");
    return blob;
}

Bytes PrivateBlob(const ReferenceKey& key) {
    const KvKeyRecord record = key.PrivateRecord();
    const KvRsaBlob& rsa = record.rsa;
    // The public blob already has the header and the modulus. Only its type byte and the four
    // letters after the header change before the private numbers are appended.
    Bytes blob = PublicBlob(key);
    blob[0] = kPrivateKeyBlob;
    std::ranges::copy(TextBytes("RSA2"), &blob[sizeof(BlobHeader)]);
    // CryptoAPI stores numbers with the least significant byte first, hence the reversed copy, and
    // the blob fixes this order. Only d has the full key length: for 1024 bits, five numbers of 64
    // bytes and one of 128 add 448 bytes.
    for (const u8* number : {rsa.p, rsa.q, rsa.dP, rsa.dQ, rsa.qInv, rsa.d}) {
        std::reverse_copy(number, number + record.keyLen / (number == rsa.d ? 1 : 2), std::back_inserter(blob));
    }
    return blob;
}

std::vector<Bytes> Seeds() {
    const ReferenceKey rsa = ReferenceKey::Rsa(1024);
    const ReferenceKey sm2 = ReferenceKey::Sm2();
    const Bytes key(16, 1);
    // In the handwritten DER the outer length 9C is 156: 3 + 2 + 2 bytes of small fields, 3 + 128
    // for the RSA ciphertext and 2 + 16 for the key. Another key size would need other lengths.
    // The last seed is a path for the container splitter, not a blob.
    return {PublicBlob(rsa),
            PublicBlob(sm2),
            PrivateBlob(rsa),
            Join({CspBuildSessionBlob(kSimpleBlob, kAlg3Des112, kAlgRsaKeyx, rsa.Encrypt(key))}),
            Join({CspBuildSessionBlob(kPlaintextKeyBlob, kAlg3Des112, Size32(key), key)}),
            CspBuildSm2EnvelopeBlob({.header = {kPrivateKeyBlob, kBlobVersion}}, kSm2EnvelopeSm4, sm2.Encrypt(key)),
            Hex("07020100 00A40000 00A40000 00040000 00200000 00100000"),
            Join({Hex("3081 9C 020101 3000 3000 048180"), rsa.Encrypt(key), Hex("0410"), key}),
            Join({TextBytes(R"(\\.\\\?\hid#vid_5b2f&pid_d072#1\name-SIG)")})};
}

}  // namespace

extern const FuzzTarget kCspBlobsTarget = {"csp_blobs", Run, Seeds};
