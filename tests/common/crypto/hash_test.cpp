/*
 * Holds the KvHash functions to outside answers: published vectors, libcrypto's digests and final
 * blocks padded by hand. A small wrapper owns one context, reads its sizes at the start, and lets
 * a test chain updates into either an exported state or a finished digest. A bad status inside the
 * wrapper is recorded without ending the test. The later tests move states between contexts, push
 * the length past 4 GiB, and cover refused input and the DigestInfo prefixes that RSA signatures
 * need.
 */
#include "common/crypto/hash.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>

#include "tests/common/crypto/vectors.h"
#include "tests/support/bytes.h"
#include "tests/support/reference_crypto.h"

namespace {

// The ids that the loops below compare with ReferenceDigest. The Keccak ids, KV_HASH_MD5_SHA1 and
// KV_HASH_RAW are absent and are checked in tests of their own.
constexpr KvHashAlgId kReferenceHashes[] = {
    KV_HASH_MD5,       KV_HASH_SHA1,     KV_HASH_SHA256,   KV_HASH_SHA384,   KV_HASH_SHA512,   KV_HASH_SM3,
    KV_HASH_RIPEMD160, KV_HASH_SHA3_224, KV_HASH_SHA3_256, KV_HASH_SHA3_384, KV_HASH_SHA3_512,
};

struct Hash {
    // A non-null state replaces the hash's usual starting value. The checks are EXPECT because a
    // fatal gtest assertion returns from its function, which a constructor cannot do.
    explicit Hash(KvHashAlgId id, const u8* state = nullptr) {
        EXPECT_EQ(KvHashInit(Out(ctx), state, id), 0U);
        EXPECT_EQ(KvHashGetInfo(ctx.get(), &blockSize, &stateSize, &digestSize), 0U);
    }
    Hash& Add(ByteSpan data) {
        EXPECT_EQ(KvHashUpdate(ctx.get(), data), 0U);
        return *this;
    }
    // Callers pass count as 0 and get back the number of bytes hashed. With KV_HASH_RAW the
    // argument goes in as the buffer's capacity, so that test calls KvHashGetState directly.
    Bytes Export(u32& count) {
        Bytes state(stateSize);
        EXPECT_EQ(KvHashGetState(ctx.get(), state.data(), &count), 0U);
        return state;
    }
    Bytes Digest() {
        Bytes digest(digestSize);
        EXPECT_EQ(KvHashFinal(ctx.get(), digest.data()), 0U);
        return digest;
    }

    KvHashPtr ctx;
    u32 blockSize = 0;
    u32 stateSize = 0;
    u32 digestSize = 0;
};

// The SM3 file holds both examples of GB/T 32905.
TEST(Hash, MeetsThePublishedVectors) {
    const std::pair<KvHashAlgId, const char*> files[] = {
        {KV_HASH_MD5, "MD5/rfc-1321.txt"},
        {KV_HASH_SHA1, "SHA1/SHA1ShortMsg.rsp"},
        {KV_HASH_SHA256, "SHA2/SHA256ShortMsg.rsp"},
        {KV_HASH_SHA384, "SHA2/SHA384ShortMsg.rsp"},
        {KV_HASH_SHA512, "SHA2/SHA512ShortMsg.rsp"},
        {KV_HASH_SM3, "SM3/oscca.txt"},
        {KV_HASH_RIPEMD160, "ripemd160/ripevectors.txt"},
        {KV_HASH_SHA3_224, "SHA3/SHA3_224ShortMsg.rsp"},
        {KV_HASH_SHA3_256, "SHA3/SHA3_256ShortMsg.rsp"},
        {KV_HASH_SHA3_384, "SHA3/SHA3_384ShortMsg.rsp"},
        {KV_HASH_SHA3_512, "SHA3/SHA3_512ShortMsg.rsp"},
    };
    for (const auto& [id, file] : files) {
        for (const Vector& vector : ReadVectors(std::string("hashes/") + file, "MD")) {
            // NIST's response files write a placeholder byte as Msg when Len is 0, so the message
            // must be taken as empty there rather than read from the field.
            const Bytes message = vector.fields.at("Len") == "0" ? Bytes() : vector["Msg"];
            EXPECT_EQ(Hash(id).Add(message).Digest(), vector["MD"]) << vector.origin;
        }
    }
}

// Keccak pads with another first byte than SHA-3 does, so its digests differ even for no input. No
// Add is made, which also shows that a context can be finished without an update.
TEST(Hash, KeccakGivesItsDesignersDigestsOfTheEmptyMessage) {
    EXPECT_EQ(Hash(KV_HASH_KECCAK224).Digest(), Hex("f71837502ba8e10837bdd8d365adb85591895602fc552b48b7390abd"));
    EXPECT_EQ(Hash(KV_HASH_KECCAK256).Digest(),
              Hex("c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"));
    EXPECT_EQ(Hash(KV_HASH_KECCAK384).Digest(), Hex("2c23146a63a29acf99e73b88f8c24eaa7dc60aa771780ccc"
                                                    "006afbfa8fe2479b2dd2b21362337441ac12b515911957ff"));
    EXPECT_EQ(Hash(KV_HASH_KECCAK512).Digest(),
              Hex("0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304"
                  "c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e"));
}

TEST(Hash, AgreesWithLibcryptoHoweverTheMessageIsCut) {
    for (const KvHashAlgId id : kReferenceHashes) {
        // Lengths run one by one to 130, which crosses the 64 and 128 byte block edges and the
        // points where padding spills into another block. Then they go in steps of 37, from 130 to
        // 167 and on to 685.
        for (size_t length = 1; length < 700; length += length < 130 ? 1 : 37) {
            const Bytes message = RandomBytes(length);
            const Bytes expected = ReferenceDigest(id, message);
            Bytes oneShot(expected.size());
            // KvHashData returns the digest's length, not a status, so 0 means that it made no
            // digest.
            EXPECT_EQ(KvHashData(id, message.data(), Size32(message), oneShot.data()), expected.size());
            ASSERT_EQ(oneShot, expected) << id << " " << length;

            Hash hash(id);
            for (ByteSpan rest = message; !rest.empty();) {
                // The first remaining byte picks the cut: a byte of 0 takes 1 byte and 255 takes
                // up to 256. A piece is never empty, so the loop ends.
                const ByteSpan piece = rest.first(std::min<size_t>(rest.size(), rest[0] + 1U));
                hash.Add(piece);
                rest = rest.subspan(piece.size());
            }
            ASSERT_EQ(hash.Digest(), expected) << id << " " << length;
        }
    }
}

TEST(Hash, StateExportedAtABlockBoundaryIsFinishedElsewhere) {
    const Bytes message = RandomBytes(500);
    for (const KvHashAlgId id : kReferenceHashes) {
        Hash first(id);
        // Two whole blocks leave nothing buffered, so the exported state stands for all of head.
        // The longest block, 144 bytes for SHA3-224, takes 288 of the 500 and still leaves a tail.
        const ByteSpan head = ByteSpan(message).first(2 * first.blockSize);
        const ByteSpan tail = ByteSpan(message).subspan(head.size());
        u32 count = 0;
        const Bytes state = first.Add(head).Export(count);
        EXPECT_EQ(count, head.size());

        Hash second(id);
        second.Add(RandomBytes(5));  // an import forgets this
        ASSERT_EQ(KvHashSetState(second.ctx.get(), state.data(), count), 0U);
        EXPECT_EQ(second.Add(tail).Digest(), ReferenceDigest(id, message)) << id;
        // The export must not disturb its source, which carries on to the same digest.
        EXPECT_EQ(first.Add(tail).Digest(), ReferenceDigest(id, message)) << id;

        // KvHashInit takes a state without a count, so the export gives the same state back but
        // counts 0 bytes. KvHashSetState is the call that restores both.
        Hash fromInit(id, state.data());
        EXPECT_EQ(fromInit.Export(count), state);
        EXPECT_EQ(count, 0U);
    }
}

// A message that is padded by hand leaves its digest as the state, which is how the key reads it.
TEST(Hash, ExportedStateHasTheByteOrderOfTheDigest) {
    for (const KvHashAlgId id : kReferenceHashes) {
        Hash hash(id);
        Bytes block(hash.blockSize);
        // The sponges are told apart by having the largest state. Their padding of an empty
        // message is 0x06 first and 0x80 last; the others take 0x80, then zeros that also serve as
        // the zero length in either byte order.
        const bool sponge = hash.stateSize == kMaxHashStateSize;
        block.front() = sponge ? 0x06 : 0x80;
        block.back() = sponge ? 0x80 : 0x00;
        u32 count = 0;
        Bytes state = hash.Add(block).Export(count);
        // The digest is the front of the state: SHA-384 keeps 48 bytes of it, for example.
        state.resize(hash.digestSize);
        EXPECT_EQ(state, ReferenceDigest(id, {})) << id;
    }
}

TEST(Hash, ExportDropsAnUnfinishedBlockButACopyKeepsIt) {
    const Bytes message = RandomBytes(70);
    const ByteSpan block = ByteSpan(message).first(64);
    u32 count = 0;
    Hash sm3(KV_HASH_SM3);
    Hash copy(KV_HASH_SM3);
    // The copy is made before the export, while 6 of the 70 bytes still wait in the buffer.
    // Exporting afterwards would lose them from both.
    ASSERT_EQ(KvHashCopy(sm3.Add(message).ctx.get(), Out(copy.ctx)), 0U);
    sm3.Export(count);
    EXPECT_EQ(count, 64U);
    EXPECT_EQ(sm3.Digest(), ReferenceDigest(KV_HASH_SM3, block));
    EXPECT_EQ(copy.Digest(), ReferenceDigest(KV_HASH_SM3, message));

    // SHA-1 exports the state after 64 bytes too, but its count stays at 70 where SM3's falls to
    // 64.
    const Bytes atBoundary = Hash(KV_HASH_SHA1).Add(block).Export(count);
    EXPECT_EQ(Hash(KV_HASH_SHA1).Add(message).Export(count), atBoundary);
    EXPECT_EQ(count, 70U);
}

// The final block is built by hand for a message that crosses 4 GiB, and run through a context that has no length.
TEST(Hash, LengthDoesNotWrapAtFourGibibytes) {
    for (const KvHashAlgId id : {KV_HASH_SM3, KV_HASH_SHA256}) {
        const Bytes state = RandomBytes(32);
        const Bytes data = RandomBytes(128);
        Hash hash(id);
        // The count is 4 GiB less 64 bytes, so the 128 bytes added below end 64 bytes past 4 GiB.
        ASSERT_EQ(KvHashSetState(hash.ctx.get(), state.data(), 0xFFFFFFC0), 0U);

        // One byte, 55 zeros and an 8-byte length fill one 64-byte block. The total of 2^32 + 64
        // bytes is 2^35 + 512 bits, or 0x800000200; a count that wrapped at 32 bits would give
        // only 0x200.
        const Bytes padding = Join({Hex("80"), Bytes(55), Hex("0000000800000200")});
        u32 count = 0;
        EXPECT_EQ(hash.Add(data).Digest(), Hash(id, state.data()).Add(data).Add(padding).Export(count)) << id;
    }
}

TEST(Hash, RawIdOnlyHoldsAValue) {
    Hash raw(KV_HASH_RAW);
    const Bytes value = RandomBytes(509);
    // 508 bytes is the most that it holds. The refused 509 must leave the first value in place, as
    // the last read shows.
    ASSERT_EQ(KvHashSetState(raw.ctx.get(), value.data(), 508), 0U);
    EXPECT_EQ(KvHashSetState(raw.ctx.get(), value.data(), 509), KV_E_BAD_LENGTH);
    EXPECT_EQ(KvHashUpdate(raw.ctx.get(), value), KV_E_INVALID_PARAM);

    Bytes out(508, 0xEE);
    // With room for 507 the call fails, clears just those 507 bytes and leaves the last 0xEE
    // alone. The next call reuses length, so the failure must also have raised it to the size
    // needed.
    u32 length = 507;
    EXPECT_EQ(KvHashGetState(raw.ctx.get(), out.data(), &length), KV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(out, Join({Bytes(507), Hex("EE")}));
    ASSERT_EQ(KvHashGetState(raw.ctx.get(), out.data(), &length), 0U);
    EXPECT_EQ(out, Bytes(value.begin(), value.end() - 1));
    EXPECT_EQ(KvHashGetState(raw.ctx.get(), out.data(), nullptr), KV_E_INVALID_PARAM);
    EXPECT_EQ(KvHashFinal(raw.ctx.get(), out.data()), KV_E_INVALID_PARAM);
}

TEST(Hash, RefusesWhatItCannotHash) {
    u8 bytes[kMaxHashStateSize] = {};
    KvHashPtr ctx;
    EXPECT_EQ(KvHashInit(Out(ctx), nullptr, 0x80000011), KV_E_INVALID_PARAM);
    // This id cannot start from a given state, though it starts normally without one and has a
    // digest of 16 + 20 bytes.
    EXPECT_EQ(KvHashInit(Out(ctx), bytes, KV_HASH_MD5_SHA1), KV_E_INVALID_PARAM);
    EXPECT_EQ(Hash(KV_HASH_MD5_SHA1).digestSize, 36U);
    // A null pointer is refused even for no bytes; an empty message needs a real pointer, or no
    // update at all.
    EXPECT_EQ(KvHashUpdate(Hash(KV_HASH_SM3).ctx.get(), nullptr, 0), KV_E_INVALID_PARAM);
    EXPECT_EQ(KvHashData(KV_HASH_SM3, bytes, 0, bytes), 0U);
    for (const KvHashAlgId id : {KV_HASH_MD5_SHA1, KV_HASH_RAW, 0U}) EXPECT_EQ(KvHashData(id, bytes, 1, bytes), 0U);
}

TEST(Hash, DigestInfoPrefixesAreThoseThatLibcryptoEncodes) {
    const std::pair<KvHashAlgId, int> hashes[] = {
        {KV_HASH_MD5, NID_md5},           {KV_HASH_SHA1, NID_sha1},         {KV_HASH_SHA256, NID_sha256},
        {KV_HASH_SHA384, NID_sha384},     {KV_HASH_SHA512, NID_sha512},     {KV_HASH_SM3, NID_sm3},
        {KV_HASH_SHA3_224, NID_sha3_224}, {KV_HASH_SHA3_256, NID_sha3_256}, {KV_HASH_SHA3_384, NID_sha3_384},
        {KV_HASH_SHA3_512, NID_sha3_512},
    };
    for (const auto& [id, nid] : hashes) {
        const Bytes digest = ReferenceDigest(id, {});
        const Owned<X509_SIG, X509_SIG_free> info(X509_SIG_new());
        X509_ALGOR* algorithm = nullptr;
        ASN1_OCTET_STRING* octets = nullptr;
        X509_SIG_getm(info.get(), &algorithm, &octets);
        // V_ASN1_NULL writes the parameters as an explicit NULL, which is part of the prefix. The
        // algorithm and octets pointers still belong to info.
        X509_ALGOR_set0(algorithm, OBJ_nid2obj(nid), V_ASN1_NULL, nullptr);
        ASN1_OCTET_STRING_set(octets, digest.data(), static_cast<int>(digest.size()));
        Bytes expected(128);
        // i2d moves end past what it wrote, so the start stays in expected. The longest result,
        // for SHA-512, is 19 + 64 = 83 bytes and fits in 128.
        u8* end = expected.data();
        expected.resize(static_cast<size_t>(i2d_X509_SIG(info.get(), &end)));

        // A null output asks only for the length, and the second call fills the prefix in.
        Bytes prefix(KvGetDigestInfoPrefix(id, nullptr));
        KvGetDigestInfoPrefix(id, prefix.data());
        EXPECT_EQ(Join({prefix, digest}), expected) << id;
    }
    EXPECT_EQ(KvGetDigestInfoPrefix(KV_HASH_RIPEMD160, nullptr), 0U);
}

}  // namespace
