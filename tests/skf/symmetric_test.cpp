// Digests, ciphers and MACs against libcrypto's, on each version of the card.
#include "tests/skf/skf_fixture.h"

namespace {

struct Cipher {
    u32 sgd;
    KvCipherAlgId algorithm;
    u32 keyLen;
    u32 blockLen;
};
constexpr Cipher kSm4 = {SGD_SMS4, KV_CIPHER_SM4, 16, 16};
constexpr Cipher kTwoKeyDes = {SGD_EXT_3DES_2KEY, KV_CIPHER_3DES_2KEY, 16, 8};
constexpr Cipher kThreeKeyDes = {SGD_EXT_3DES_3KEY, KV_CIPHER_3DES_3KEY, 24, 8};

std::vector<ByteSpan> UnevenPieces(ByteSpan data) {
    std::vector<ByteSpan> pieces;
    for (size_t size = 1; !data.empty(); size = 3 * size + 1) {
        pieces.push_back(data.first(std::min(size, data.size())));
        data = data.subspan(pieces.back().size());
    }
    return pieces;
}

BLOCKCIPHERPARAM Param(ByteSpan iv, bool pad) {
    BLOCKCIPHERPARAM param{.IVLen = Size32(iv), .PaddingType = pad};
    std::ranges::copy(iv, param.IV);
    return param;
}

class SkfSymmetric : public OnEachCard<SkfTest> {
protected:
    void SetUp() override { Plug(); }

    template <class Update, class Final>
    static Bytes InPieces(Update update, Final final, HANDLE sessionKey, ByteSpan in) {
        Bytes out;
        for (const ByteSpan piece : UnevenPieces(in)) out = Join({out, Output(update, sessionKey, piece)});
        Bytes last(16);
        ULONG len = 0;
        EXPECT_OK(final(sessionKey, nullptr, &len));
        EXPECT_OK(final(sessionKey, last.data(), &len));
        return Join({out, ByteSpan(last).first(len)});
    }

    void ExpectLikeLibcrypto(const Cipher& cipher, u32 mode, bool pad, size_t size) {
        SCOPED_TRACE(testing::Message() << std::hex << (cipher.sgd | mode) << ", padding " << pad << ", size " << size);
        const Bytes secret = RandomBytes(cipher.keyLen);
        const Bytes iv = RandomBytes(mode == SGD_CBC ? cipher.blockLen : 0);
        const Bytes plain = RandomBytes(size);
        const Bytes encrypted = ReferenceEncrypt(cipher.algorithm, secret, iv, plain, pad);
        const HANDLE sessionKey = SetKey(secret, cipher.sgd | mode);

        EXPECT_OK(SKF(EncryptInit)(sessionKey, Param(iv, pad)));
        EXPECT_EQ(Output(SKF(Encrypt), sessionKey, plain), encrypted);
        EXPECT_OK(SKF(EncryptInit)(sessionKey, Param(iv, pad)));
        EXPECT_EQ(InPieces(SKF(EncryptUpdate), SKF(EncryptFinal), sessionKey, plain), encrypted);
        EXPECT_OK(SKF(DecryptInit)(sessionKey, Param(iv, pad)));
        EXPECT_EQ(Output(SKF(Decrypt), sessionKey, encrypted), plain);
        EXPECT_OK(SKF(DecryptInit)(sessionKey, Param(iv, pad)));
        EXPECT_EQ(InPieces(SKF(DecryptUpdate), SKF(DecryptFinal), sessionKey, encrypted), plain);
        EXPECT_OK(SKF(CloseHandle)(sessionKey));
    }
};

INSTANTIATE_TEST_SUITE_P(, SkfSymmetric, kCardVersions);

TEST_P(SkfSymmetric, DigestsEqualLibcryptos) {
    const Bytes data = RandomBytes(300);
    const std::pair<u32, KvHashAlgId> hashes[] = {{SGD_SM3, KV_HASH_SM3},
                                                  {SGD_SHA1, KV_HASH_SHA1},
                                                  {SGD_SHA256, KV_HASH_SHA256},
                                                  {SGD_EXT_SHA384, KV_HASH_SHA384},
                                                  {SGD_EXT_SHA512, KV_HASH_SHA512}};
    HANDLE hash = nullptr;
    for (const auto& [sgd, algorithm] : hashes) {
        EXPECT_OK(SKF(DigestInit)(dev, sgd, nullptr, nullptr, 0, &hash));
        const auto whole = [&](u8* out, ULONG* len) { return SKF(Digest)(hash, data.data(), Size32(data), out, len); };
        EXPECT_EQ(Fetch(whole), ReferenceDigest(algorithm, data));
        EXPECT_OK(SKF(CloseHandle)(hash));

        EXPECT_OK(SKF(DigestInit)(dev, sgd, nullptr, nullptr, 0, &hash));
        for (const ByteSpan piece : UnevenPieces(data)) EXPECT_OK(SKF(DigestUpdate)(hash, piece.data(), Size32(piece)));
        const auto final = [&](u8* out, ULONG* len) { return SKF(DigestFinal)(hash, out, len); };
        EXPECT_EQ(Fetch(final), ReferenceDigest(algorithm, data));
    }
    EXPECT_RESULT(SKF(DigestInit)(dev, 8, nullptr, nullptr, 0, &hash), SAR_INVALIDPARAMERR);
}

TEST_P(SkfSymmetric, CiphersEqualLibcryptos) {
    for (const Cipher& cipher : {kSm4, kTwoKeyDes, kThreeKeyDes}) {
        for (const u32 mode : {SGD_ECB, SGD_CBC}) {
            ExpectLikeLibcrypto(cipher, mode, false, 1120);  // more than one command takes
            for (const size_t size : {0U, 32U, 45U}) ExpectLikeLibcrypto(cipher, mode, true, size);
        }
    }
}

TEST_P(SkfSymmetric, MacsAreTheLastBlockOfLibcryptosCbc) {
    const Bytes data = RandomBytes(80);
    for (const Cipher& cipher : {kSm4, kTwoKeyDes}) {
        const Bytes secret = RandomBytes(cipher.keyLen);
        const Bytes iv = RandomBytes(cipher.blockLen);
        const Bytes chain = ReferenceEncrypt(cipher.algorithm, secret, iv, data, false);
        const Bytes expected = Join({ByteSpan(chain).last(cipher.blockLen)});
        const BLOCKCIPHERPARAM param = Param(iv, false);
        const HANDLE sessionKey = SetKey(secret, cipher.sgd | SGD_ECB);
        HANDLE mac = nullptr;

        EXPECT_OK(SKF(MacInit)(sessionKey, &param, &mac));
        EXPECT_EQ(Fetch([&](u8* out, ULONG* len) { return SKF(Mac)(mac, data.data(), Size32(data), out, len); }),
                  expected);
        EXPECT_OK(SKF(CloseHandle)(mac));
        EXPECT_OK(SKF(MacInit)(sessionKey, &param, &mac));
        for (const ByteSpan piece : UnevenPieces(data)) EXPECT_OK(SKF(MacUpdate)(mac, piece.data(), Size32(piece)));
        EXPECT_EQ(Fetch([&](u8* out, ULONG* len) { return SKF(MacFinal)(mac, out, len); }), expected);

        EXPECT_OK(SKF(CloseHandle)(sessionKey));
        EXPECT_RESULT(SKF(CloseHandle)(mac), SAR_INVALIDHANDLEERR);
    }
#ifndef _WIN32
    PoseAsMultiApplicationToken();
    const BLOCKCIPHERPARAM param{};
    HANDLE mac = nullptr;
    EXPECT_RESULT(SKF_MacInit(SetKey(data, SGD_SMS4_ECB), &param, &mac), SAR_NOTSUPPORTYETERR);
    EXPECT_OK(SKF_MacInit(SetKey(data, SGD_SMS4_MAC), &param, &mac));
#endif
}

TEST_P(SkfSymmetric, ADecryptionWithTooLittleRoomCanBeRepeated) {
    const Bytes secret = RandomBytes(16);
    const Bytes iv = RandomBytes(16);
    const Bytes plain = RandomBytes(45);
    const Bytes encrypted = ReferenceEncrypt(KV_CIPHER_SM4, secret, iv, plain, true);
    const HANDLE sessionKey = SetKey(secret, SGD_SMS4_CBC);
    EXPECT_OK(SKF(DecryptInit)(sessionKey, Param(iv, true)));

    Bytes out(plain.size());
    const auto decrypt = [&](ULONG room) { return SKF(Decrypt)(sessionKey, encrypted.data(), 48, out.data(), &room); };
    EXPECT_RESULT(decrypt(31), SAR_BUFFER_TOO_SMALL);
    EXPECT_RESULT(decrypt(44), SAR_BUFFER_TOO_SMALL);
    EXPECT_OK(decrypt(45));
    EXPECT_EQ(out, plain);
}

TEST_P(SkfSymmetric, AnOperationThatAnotherKeyInterruptedFails) {
    const Bytes data = RandomBytes(16);
    const HANDLE first = SetKey(RandomBytes(16), SGD_SMS4_CBC);
    const HANDLE second = SetKey(RandomBytes(16), SGD_SMS4_CBC);
    EXPECT_OK(SKF(EncryptInit)(first, Param(data, false)));
    EXPECT_OK(SKF(EncryptInit)(second, Param(data, false)));
    Bytes out(16);
    ULONG len = Size32(out);
    EXPECT_RESULT(SKF(Encrypt)(first, data.data(), 16, out.data(), &len), SAR_FAIL);
    EXPECT_OK(SKF(Encrypt)(second, data.data(), 16, out.data(), &len));
}

TEST_P(SkfSymmetric, BadParametersAndPartialBlocksAreRefused) {
    Bytes data(32);
    ULONG len = Size32(data);
    HANDLE made = nullptr;
    for (const u32 unknown : {0x103U, 0x801U, 0x400U}) {
        EXPECT_RESULT(SKF(SetSymmKey)(dev, data.data(), unknown, &made), SAR_NOTSUPPORTYETERR);
    }
    const HANDLE software = SetKey(data, SGD_SMS4_ECB);
    const BLOCKCIPHERPARAM longIv{.IVLen = 33};
    EXPECT_RESULT(SKF(EncryptInit)(software, longIv), SAR_INVALIDPARAMERR);
    EXPECT_RESULT(SKF(MacInit)(software, &longIv, &made), SAR_INVALIDPARAMERR);
    EXPECT_RESULT(SKF(DecryptInit)(software, {.PaddingType = 2}), SAR_INVALIDPARAMERR);

    const size_t sent = key(0).commandCount();
    EXPECT_OK(SKF(EncryptInit)(software, {}));
    EXPECT_RESULT(SKF(Encrypt)(software, data.data(), 20, data.data(), &len), SAR_INVALIDPARAMERR);
    EXPECT_OK(SKF(EncryptUpdate)(software, data.data(), 21, data.data(), &len));
    EXPECT_RESULT(SKF(EncryptFinal)(software, data.data(), &len), SAR_INDATALENERR);
    EXPECT_RESULT(SKF(Encrypt)(software, data.data(), 32, data.data(), &len), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(key(0).commandCount(), sent);
}

}  // namespace
