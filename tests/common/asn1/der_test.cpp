/*
 * Checks DER encoding and parsing, and the OID, bit string, signature and key record code on top,
 * mostly against literal hex. Tlv and Oid build input with the encoder under test and turn a
 * refusal into empty bytes, so one comparison covers both output and failure. Parse keeps just the
 * result code, for input whose tree does not matter. The key tests use the same helpers, so an
 * encoder fault shows there too.
 */
#include "common/asn1/der.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/asn1/der_tree.h"
#include "common/asn1/ecc_signature.h"
#include "common/asn1/key_record.h"
#include "common/asn1/oid.h"
#include "tests/support/bytes.h"
#include "tests/support/reference_crypto.h"

namespace {

// Encodes in place; empty for a failure.
Bytes Tlv(u32 tag, const Bytes& value) {
    // The value lies at the start of the buffer that also receives the element, so the encoder has
    // to move it up before the header goes in. A result of 0 shrinks the buffer to nothing.
    Bytes buffer = Join({value, Bytes(kDerMaxOverhead)});
    buffer.resize(KvDerEncodeTlv(tag, value.empty() ? nullptr : buffer.data(), Size32(value), buffer.data()));
    return buffer;
}

Bytes Oid(std::string_view text) {
    // For kDerOid the encoder takes dotted text and converts it itself.
    return Tlv(kDerOid, Join({TextBytes(text)}));
}

u32 Parse(const Bytes& der) {
    KvDerTree tree;
    return KvDerParse(der.data(), Size32(der), Out(tree));
}

TEST(Der, EncodesElements) {
    // Surplus leading zeros go, but 0x80 keeps one, since its top bit would otherwise make the
    // number negative.
    EXPECT_EQ(Tlv(kDerInteger, Hex("000080")), Hex("02020080"));
    EXPECT_EQ(Tlv(kDerInteger, Hex("0000")), Hex("020100"));
    EXPECT_EQ(Tlv(kDerBitString, Hex("AB")), Hex("030200AB"));
    EXPECT_EQ(Tlv(0x05, {}), Hex("0500"));
    EXPECT_EQ(Tlv(0x9F21, Hex("AB")), Hex("9F2101AB"));
    for (const auto& [size, header] :
         {std::pair{127U, "047F"}, {128U, "048180"}, {300U, "0482012C"}, {65535U, "0482FFFF"}}) {
        const Bytes value = RandomBytes(size);
        EXPECT_EQ(Tlv(0x04, value), Join({Hex(header), value}));
    }
    // The byte that counts unused bits brings the content to 65536, one more than the longest
    // value above.
    EXPECT_EQ(Tlv(kDerBitString, Bytes(65535)), Bytes());
    EXPECT_EQ(Tlv(0x8121, Hex("AB")), Bytes());

    Bytes field(5);
    field.resize(KvDerEncodeLength(0x10000, field.data()));
    EXPECT_EQ(field, Hex("83010000"));
}

TEST(Der, ConvertsOidsBothWays) {
    // The first byte joins two arcs: 1.2 gives 1*40 + 2 = 0x2A, and 2.47 gives 127 = 0x7F. Later
    // arcs take seven bits a byte, so 401 = 3*128 + 17 becomes 8311.
    for (const auto& [text, value] : {std::pair{"1.2.156.10197.1.401", "2A811CCF55018311"},
                                      {"2.47", "7F"},
                                      {"1.3.0.4294967295", "2B008FFFFFFF7F"}}) {
        const Bytes oid = Hex(value);
        EXPECT_EQ(Oid(text), Join({Bytes{0x06, static_cast<u8>(oid.size())}, oid}));
        char out[32];
        EXPECT_EQ(KvOidToText(oid.data(), Size32(oid), out, sizeof(out)), 0U);
        EXPECT_STREQ(out, text);
        EXPECT_EQ(KvOidToText(oid.data(), Size32(oid), out, 4), KV_E_BUFFER_TOO_SMALL);
    }
    for (const char* text : {"", "1", "1.", "1.2.", "1..2", "3.8", "1.2.x", "1.2.4294967296"}) {
        EXPECT_EQ(Oid(text), Bytes()) << text;
    }
    // The second would pass for 1.2.1 if its arc wrapped around.
    for (const Bytes& oid : {Hex("2A81"), Hex("2A9080808001")}) {
        // 2A81 ends while its continuation bit still asks for more; 9080808001 is 2^32 + 1.
        char out[32];
        EXPECT_EQ(KvOidToText(oid.data(), Size32(oid), out, sizeof(out)), KV_E_BAD_DATA);
    }
}

TEST(Der, ParsesIntoATree) {
    // The outer length carries two needless zero bytes, which the parser accepts. The content is 3
    // + 5 + 4 = 12 bytes, the header 1 + 4.
    const Bytes der = Hex("3083 00000C 020105 A003 0401FF 9F21 01 AB");
    KvDerTree root;
    ASSERT_EQ(KvDerParse(der.data(), Size32(der), Out(root)), 0U);
    EXPECT_EQ(root->headerLength, 5U);
    u32 lengthFieldBytes = 0;
    EXPECT_EQ(KvDerGetTlvLength(der.data(), Size32(der), &lengthFieldBytes), der.size());
    EXPECT_EQ(lengthFieldBytes, 4U);

    const auto [integer, tagged, twoByteTag, none] = FirstChildren<4>(root.get());
    ASSERT_TRUE(HasTag(integer, kDerInteger) && HasTag(tagged, 0xA0) && HasTag(twoByteTag, 0x9F21) && !none);
    EXPECT_EQ(Join({integer->value, tagged->firstChild->encoded, twoByteTag->value}), Hex("05 0401FF AB"));
    EXPECT_EQ(tagged->firstChild->parent, tagged);

    const KvDerNode* first = nullptr;
    u32 count = 1;
    EXPECT_EQ(KvDerGetChildren(root.get(), &first, &count), KV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3U);
    EXPECT_EQ(first, integer);
}

TEST(Der, RefusesLengthsThatDoNotFit) {
    // The 0203 in the sixth case stays inside the buffer but runs past its parent. FFFFFFFA plus a
    // header of 6 is 2^32, so a 32-bit sum would be 0; 0100000001 cut to 32 bits would be 1 and
    // seem to fit.
    for (const char* der : {"30", "9F21", "0482 00", "3003 020105 00", "3004 020305", "3007 3002 0203 050505",
                            "3001 02", "0484 FFFFFFFF 00", "3006 0484 FFFFFFFA", "0485 0100000001 00"}) {
        EXPECT_EQ(Parse(Hex(der)), KV_E_BAD_DATA) << der;
    }
    // Each in a heap block of its own, so that the sanitizers see a read beyond it.
    for (const char* der : {"30", "3084", "3082 0104 00000000", "3084FFFFFFFF", "0485 0100000001 00"}) {
        const Bytes bytes = Hex(der);
        EXPECT_EQ(KvDerGetTlvLength(bytes.data(), Size32(bytes), nullptr), 0U) << der;
    }
    const Bytes whole = Hex("3082 0004 01020304 FFFF");
    u32 lengthFieldBytes = 0;
    EXPECT_EQ(KvDerGetTlvLength(whole.data(), Size32(whole), &lengthFieldBytes), 8U) << "what follows is not its";
    EXPECT_EQ(lengthFieldBytes, 3U);
}

TEST(Der, LimitsDepthButNotBreadth) {
    Bytes nested = Hex("3000");
    // 3000 is one level already, so the loop ends at exactly kDerMaxDepth.
    for (u32 depth = 1; depth < kDerMaxDepth; ++depth) nested = Tlv(kDerSequence, nested);
    EXPECT_EQ(Parse(nested), 0U);
    EXPECT_EQ(Parse(Tlv(kDerSequence, nested)), KV_E_BAD_DATA);
    // The zeros read as 262144 empty elements side by side, each with tag 0 and length 0.
    EXPECT_EQ(Parse(Join({Hex("3083 080000"), Bytes(0x80000)})), 0U);
}

TEST(Der, BitStringsLoseTheirUnusedBits) {
    u8 out[2];
    u32 length = sizeof(out);
    // The leading 3 is the number of low bits to clear in the last byte, so FF becomes F8. It may
    // not exceed 7, nor be above 0 without data.
    ASSERT_EQ(KvBitStringBytes(Hex("03FFFF").data(), 3, &length, out), 0U);
    EXPECT_EQ(Bytes(out, out + length), Hex("FFF8"));
    for (const Bytes& bad : {Hex("08FF"), Hex("01"), Bytes()}) {
        EXPECT_EQ(KvBitStringBytes(bad.data(), Size32(bad), &length, out), KV_E_BAD_DATA);
    }
}

TEST(Der, SignatureHalvesAreRightAligned) {
    const auto fixed = [](const char* hex) {
        const Bytes der = Hex(hex);
        // The EE fill shows whether the padding zeros are really written. Each half has three
        // bytes: 00FF0102 loses its sign zero, 03 grows to 000003.
        Bytes out(6, 0xEE);
        u32 length = Size32(out);
        return KvEccSigDerToFixed(der.data(), Size32(der), 3, out.data(), &length) == 0 ? out : Bytes();
    };
    EXPECT_EQ(fixed("3009 020400FF0102 020103"), Hex("FF0102 000003"));
    EXPECT_EQ(fixed("3007 020101 02020203"), Hex("000001 000203"));
    for (const char* bad : {"3009 020401FF0102 020103", "3003 020101", "3005 0200 020101", "3006 020101 040101",
                            "3006 020101 020101 00", "3008 020101 020101 0500", "3106 020101 020101"}) {
        EXPECT_EQ(fixed(bad), Bytes()) << bad;
    }
}

TEST(KeyRecord, RefusesMalformedPublicKeys) {
    const Bytes e = Hex("0203010001");
    // Among them are an exponent outside the sequence, a point that starts with 02 instead of 04,
    // one a byte short of 1 + 64, and a P-384 point of 65 bytes where 1 + 96 are due.
    const std::pair<u32, Bytes> cases[] = {
        {KV_KEY_RSA, Tlv(kDerSequence, Join({Tlv(kDerInteger, Bytes(513, 1)), e}))},
        {KV_KEY_RSA, Join({Hex("3003 020105"), e})},
        {KV_KEY_SM2, Join({Hex("02"), Bytes(64)})},
        {KV_KEY_SM2, Bytes(64, 4)},
        {KV_CURVE_P384, Bytes(65, 4)},
        {0x106, Hex("04")},
    };
    for (const auto& [type, der] : cases) {
        KvKeyRecord key;
        EXPECT_EQ(KvParsePublicKey(der.data(), Size32(der), type, &key), KV_E_BAD_DATA) << type;
    }
}

TEST(KeyRecord, EncodesPrivateKeysAsLibcryptoDoes) {
    const auto encode = [](const KvKeyRecord& key) {
        u32 length = 0;
        if (KvKeyRecordToDer(&key, nullptr, &length) != 0) return Bytes();
        Bytes der(length);
        EXPECT_EQ(KvKeyRecordToDer(&key, der.data(), &length), 0U);
        return der;
    };
    const ReferenceKey reference = ReferenceKey::Rsa(1024);
    KvKeyRecord key = reference.PrivateRecord();
    EXPECT_EQ(encode(key), reference.PrivateBytes());

    // This fills the lengths too, so eLen is far out of range. Once both lengths are set, the
    // numbers still have their top bits on and need a sign byte each.
    std::ranges::fill(MutableBytesOf(key.rsa), u8{0xFF});
    EXPECT_EQ(encode(key), Bytes()) << "an exponent length beyond its field";
    key.keyLen = key.rsa.eLen = KV_RSA_MAX_BYTES;
    EXPECT_EQ(Parse(encode(key)), 0U) << "the largest key";

    // An SM2 key becomes a lone INTEGER. The leading zero of d goes, which leaves 31 = 0x1F bytes.
    key = {KV_KEY_SM2, 32, {.sm2 = {.d = {0x00, 0x7F}}}};
    EXPECT_EQ(encode(key), Join({Hex("021F7F"), Bytes(30)}));
}

}  // namespace
