/*
 * Tests one-shot ciphers, the cipher context that takes a message in pieces, and block paddings,
 * against published vectors and against libcrypto. Keyed ties an algorithm to its key and IV;
 * tests fill it from a vector or at random and let it run both directions or open a context. The
 * AES implementations go through a parameterised fixture, so each meets the same data. Context
 * tests send a message through update calls and one final call, and compare the joined output with
 * a one-shot reference. Padding tests call the pad and unpad functions directly, on hex literals
 * and on random blocks.
 */
#include "common/crypto/cipher.h"

#include <gtest/gtest.h>
#include <openssl/rc2.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "common/crypto/aes.h"
#include "common/crypto/cipher_context.h"
#include "common/crypto/padding.h"
#include "common/crypto/rc4.h"
#include "tests/common/crypto/vectors.h"
#include "tests/support/bytes.h"
#include "tests/support/reference_crypto.h"

namespace {

// The list mixes 8-byte and 16-byte blocks, so the tests that loop over it derive their lengths
// from blockLen.
constexpr KvCipherAlgId kReferenceCiphers[] = {KV_CIPHER_DES,    KV_CIPHER_3DES_2KEY, KV_CIPHER_3DES_3KEY,
                                               KV_CIPHER_AES128, KV_CIPHER_AES192,    KV_CIPHER_AES256,
                                               KV_CIPHER_SM4};

// A cipher with its key. It runs in CBC mode when it has an IV, and always in place.
struct Keyed {
    // Asks the library for the key and block sizes, so a test needs no table of its own. Without
    // cbc the IV stays empty, which later selects ECB in Run and in Context.
    static Keyed Random(KvCipherAlgId id, bool cbc) {
        u32 blockLen = 0;
        u32 keyLen = 0;
        EXPECT_EQ(KvCipherGetParams(id, &blockLen, &keyLen), 0U);
        return {id, RandomBytes(keyLen), cbc ? RandomBytes(blockLen) : Bytes(), blockLen};
    }
    // The same buffer is input and output. It is a by-value copy, so the caller's bytes survive
    // and ExpectPair can still compare with plain after encrypting it.
    [[nodiscard]] Bytes Run(bool decrypt, Bytes data) const {
        u32 length = Size32(data);
        EXPECT_EQ(
            KvCipherCrypt(length, id, !iv.empty(), decrypt, key.data(), iv.data(), data.data(), data.data(), &length),
            0U);
        return data;
    }
    // Each direction starts from a known value and not from the other's result, so a mistake
    // shared by encryption and decryption cannot cancel out.
    void ExpectPair(const Bytes& plain, const Bytes& cipher) const {
        EXPECT_EQ(Run(false, plain), cipher) << id;
        EXPECT_EQ(Run(true, cipher), plain) << id;
    }
    // Opens a new context on each call. A context carries bytes and chaining from one update to
    // the next, so each message and each direction needs its own.
    [[nodiscard]] KvCipherCtxPtr Context(bool padding) const {
        KvCipherCtxPtr ctx;
        EXPECT_EQ(KvCipherCtxCreate(0, id, blockLen, key.data(), Size32(key), iv.data(), Size32(iv),
                                    iv.empty() ? kCipherModeEcb : kCipherModeCbc, padding, Out(ctx)),
                  0U);
        return ctx;
    }

    KvCipherAlgId id;
    Bytes key;
    Bytes iv;
    // Filled in by Random. Initialisers that name only an algorithm, a key and perhaps an IV leave
    // it zero, which suits Run and ExpectPair because they do not read it; Context does.
    u32 blockLen;
};

// Runs each vector of one file in both directions. The key is the listed fields joined in order,
// so KEY1, KEY2 and KEY3 of 8 bytes each make one 24-byte key. A vector without an IV field runs
// in ECB.
void ExpectVectors(KvCipherAlgId id, const std::string& file, std::initializer_list<const char*> keyFields = {"KEY"}) {
    for (const Vector& vector : ReadVectors("ciphers/" + file, "CIPHERTEXT")) {
        SCOPED_TRACE(vector.origin);
        Keyed cipher = {id, {}, vector.fields.contains("IV") ? vector["IV"] : Bytes()};
        for (const char* field : keyFields) cipher.key = Join({cipher.key, vector[field]});
        cipher.ExpectPair(vector["PLAINTEXT"], vector["CIPHERTEXT"]);
    }
}

TEST(Cipher, MeetsThePublishedVectors) {
    for (const std::string mode : {"ECB", "CBC"}) {
        // For ECB this is 3DES/ECB/TECB, and the kind varkey then reads 3DES/ECB/TECBvarkey.rsp.
        const std::string des = "3DES/" + mode + "/T" + mode;
        for (const char* kind : {"invperm", "permop", "subtab", "varkey", "vartext"}) {
            // Triple DES under three equal keys is the same as single DES, so the one key in KEYs
            // lets these files test plain DES.
            ExpectVectors(KV_CIPHER_DES, des + kind + ".rsp", {"KEYs"});
        }
        ExpectVectors(KV_CIPHER_3DES_2KEY, des + "MMT2.rsp", {"KEY1", "KEY2"});
        ExpectVectors(KV_CIPHER_3DES_3KEY, des + "MMT3.rsp", {"KEY1", "KEY2", "KEY3"});
        for (const char* kind : {"GFSbox", "KeySbox", "MMT"}) {
            const std::string aes = "AES/" + mode + "/" + mode + kind;
            ExpectVectors(KV_CIPHER_AES128, aes + "128.rsp");
            ExpectVectors(KV_CIPHER_AES192, aes + "192.rsp");
            ExpectVectors(KV_CIPHER_AES256, aes + "256.rsp");
        }
    }
    ExpectVectors(KV_CIPHER_SM4, "SM4/draft-ribose-cfrg-sm4-10-ecb.txt");
    ExpectVectors(KV_CIPHER_SM4, "SM4/draft-ribose-cfrg-sm4-10-cbc.txt");
}

// One implementation of AES: its entry point, the suffix its tests get, and whether this machine
// can run it.
struct AesForm {
    const char* name;
    void (*crypt)(ByteSpan key, const BlockJob& job);
    bool present;
};

// Each form of AES whatever the processor: KvAesCrypt uses only one of them.
class AesForms : public testing::TestWithParam<AesForm> {
protected:
    // A skip in SetUp keeps the test body from running, so the function of an absent form is not
    // called and the report shows a skip instead of a pass.
    void SetUp() override {
        if (!GetParam().present) GTEST_SKIP() << GetParam().name << ": this processor has no AES instructions";
    }
    // In place, or into another buffer.
    static Bytes Run(ByteSpan key, ByteSpan iv, bool decrypt, Bytes data, bool inPlace) {
        // Both buffers exist in either case, and the one that crypt was told to write is returned.
        // Were the wrong one returned, an in-place run would hand back zeros.
        Bytes out(data.size());
        u8* target = inPlace ? data.data() : out.data();
        GetParam().crypt(key, {.cbc = !iv.empty(),
                               .decrypt = decrypt,
                               .iv = iv.empty() ? nullptr : iv.data(),
                               .in = data,
                               .out = target});
        return inPlace ? data : out;
    }
};

TEST_P(AesForms, MeetTheVectorsOfFips197) {
    for (const std::string mode : {"ECB", "CBC"}) {
        for (const char* kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"}) {
            for (const char* bits : {"128", "192", "256"}) {
                for (const Vector& v :
                     ReadVectors("ciphers/AES/" + mode + "/" + mode + kind + bits + ".rsp", "CIPHERTEXT")) {
                    const Bytes iv = mode == "CBC" ? v["IV"] : Bytes();
                    // The last character of the origin picks the buffer: an origin ending in 4,
                    // character code 52, runs in place, and one ending in 5, code 53, writes
                    // elsewhere. Each vector thus runs once per direction, and a failure repeats
                    // in the same way.
                    const bool inPlace = v.origin.back() % 2 == 0;
                    EXPECT_EQ(Run(v["KEY"], iv, false, v["PLAINTEXT"], inPlace), v["CIPHERTEXT"]) << v.origin;
                    EXPECT_EQ(Run(v["KEY"], iv, true, v["CIPHERTEXT"], inPlace), v["PLAINTEXT"]) << v.origin;
                }
            }
        }
    }
}

// Every count of blocks up to three groups of the widest lanes and every remainder, in both modes, in place and not.
TEST_P(AesForms, AgreeWithLibcrypto) {
    // If a form comes to handle more blocks at once, this number has to grow with it, or some
    // remainders go untested.
    constexpr size_t kWidestLanes = 7;
    for (const KvCipherAlgId id : {KV_CIPHER_AES128, KV_CIPHER_AES192, KV_CIPHER_AES256}) {
        // With seven lanes the last count is 27, which is three full groups and the largest
        // remainder, six.
        for (size_t blocks = 1; blocks <= 4 * kWidestLanes - 1; ++blocks) {
            // Odd counts run in ECB and even ones in CBC: 7 blocks is an ECB case, 14 a CBC one.
            const Keyed cipher = Keyed::Random(id, blocks % 2 == 0);
            const Bytes plain = RandomBytes(blocks * kAesBlockSize);
            const Bytes expected = ReferenceEncrypt(id, cipher.key, cipher.iv, plain, false);
            for (const bool inPlace : {false, true}) {
                EXPECT_EQ(Run(cipher.key, cipher.iv, false, plain, inPlace), expected) << id << " " << blocks;
                EXPECT_EQ(Run(cipher.key, cipher.iv, true, expected, inPlace), plain) << id << " " << blocks;
            }
        }
    }
}

// The lambda makes the form's name the suffix of its tests. googletest accepts only letters,
// digits and underscores there, so a new name has to keep to them.
INSTANTIATE_TEST_SUITE_P(, AesForms,
                         testing::Values(AesForm{"instructions", KvAesCryptWithInstructions, KvAesHasInstructions()},
                                         AesForm{"constant_time", KvAesCryptConstantTime, true}),
                         [](const testing::TestParamInfo<AesForm>& form) { return std::string(form.param.name); });

// CBC over zeros encrypts its IV again and again, which is the million-fold example of GB/T 32907.
TEST(Cipher, Sm4MeetsTheExamplesOfItsStandard) {
    const Bytes key = Hex("0123456789abcdeffedcba9876543210");
    // Key and plaintext are the same bytes in this example. With no IV given, it runs in ECB.
    Keyed{KV_CIPHER_SM4, key}.ExpectPair(key, Hex("681edf34d206965e86b3e94f536e4246"));
    // The IV starts as the plaintext. CBC encrypts IV xor block, and with a zero block that is the
    // IV itself, so the first output is the single-block result above, the second is the
    // encryption of that, and so on.
    Keyed chain = {KV_CIPHER_SM4, key, key};
    for (int i = 0; i < 1000; ++i) {
        const Bytes blocks = chain.Run(false, Bytes(1000 * kSm4BlockSize));
        // The last block becomes the IV of the next pass, which joins 1000 passes of 1000 blocks
        // into one chain of 1,000,000 encryptions without a buffer of 16 million bytes.
        chain.iv.assign(blocks.end() - kSm4BlockSize, blocks.end());
    }
    EXPECT_EQ(chain.iv, Hex("595298c7c6fd271f0402f804c33d3f66"));
}

TEST(Cipher, Rc4MeetsRfc6229AndContinuesItsStream) {
    for (const char* file : {"ciphers/ARC4/rfc-6229-40.txt", "ciphers/ARC4/rfc-6229-128.txt"}) {
        for (const Vector& vector : ReadVectors(file, "CIPHERTEXT")) {
            const Bytes key = vector["KEY"];
            // As many zeros as the vector lies into the keystream. Encrypting them moves the state
            // forward by that much.
            Bytes skipped(std::stoul(vector.fields.at("OFFSET")));
            Bytes data = vector["PLAINTEXT"];
            // The one-shot call begins at the head of the keystream, so only a vector at offset
            // zero fits it. Decryption repeats the same xor, which is why both directions can be
            // checked.
            if (skipped.empty() && key.size() == 16) Keyed{KV_CIPHER_RC4, key}.ExpectPair(data, vector["CIPHERTEXT"]);
            KvRc4State state;
            KvRc4SetKey(&state, key.data(), Size32(key));
            // At offset zero this call has no bytes to work on and must leave the state at its
            // start. Otherwise the next call has to go on exactly where this one stopped.
            KvRc4Crypt(&state, skipped.data(), Size32(skipped));
            KvRc4Crypt(&state, data.data(), Size32(data));
            EXPECT_EQ(data, vector["CIPHERTEXT"]) << vector.origin;
        }
    }
}

TEST(Cipher, Rc2MeetsRfc2268AndAgreesWithLibcrypto) {
    Keyed{KV_CIPHER_RC2_64, Hex("3000000000000000")}.ExpectPair(Hex("1000000000000001"), Hex("30649edf9be7d2c2"));
    Keyed{KV_CIPHER_RC2_128, Hex("88bca90e90875a7f0f79c384627bafb2")}.ExpectPair(Bytes(8), Hex("2269552ab0f85ca6"));
    for (const KvCipherAlgId id : {KV_CIPHER_RC2_40, KV_CIPHER_RC2_64, KV_CIPHER_RC2_128}) {
        const Keyed cipher = Keyed::Random(id, true);
        const Bytes plain = RandomBytes(64);
        Bytes expected(plain.size());
        // libcrypto writes the chaining value back into the IV it is given, so it gets a copy and
        // the key's own IV stays as it was for ExpectPair.
        Bytes iv = cipher.iv;
        RC2_KEY key;
        const int keyLen = static_cast<int>(cipher.key.size());
        // RC2 takes its effective strength in bits apart from the key's length, and the same key
        // gives other ciphertext under another strength. Here it is the full length: 5 bytes give
        // 40 bits.
        RC2_set_key(&key, keyLen, cipher.key.data(), 8 * keyLen);
        RC2_cbc_encrypt(plain.data(), expected.data(), 64, &key, iv.data(), RC2_ENCRYPT);
        cipher.ExpectPair(plain, expected);
    }
}

TEST(Cipher, AgreesWithLibcrypto) {
    for (const KvCipherAlgId id : kReferenceCiphers) {
        for (size_t blocks = 1; blocks <= 20; ++blocks) {
            const Keyed cipher = Keyed::Random(id, blocks % 2 == 0);
            // Whole blocks, because neither side adds padding here.
            const Bytes plain = RandomBytes(blocks * cipher.blockLen);
            cipher.ExpectPair(plain, ReferenceEncrypt(id, cipher.key, cipher.iv, plain, false));
        }
    }
}

TEST(Cipher, ChecksItsArguments) {
    // The call takes no key length, so the buffer must hold the longest key tried below, the 32
    // bytes of AES-256.
    const Bytes key = RandomBytes(32);
    const Bytes in = RandomBytes(32);
    Bytes out(32);
    // room goes in as the space offered and comes back as the length reported. It is passed by
    // value, so each case starts afresh. On success it shrinks to the output's length: 40 goes in
    // and 32 comes back for 32 bytes of input.
    const auto encrypt = [&](KvCipherAlgId id, u32 len, u32 room, const u8* iv = nullptr) {
        const u32 result = KvCipherEncryptCbc(id, key.data(), iv, in.data(), len, out.data(), &room);
        return std::pair(result, room);
    };
    EXPECT_EQ(encrypt(0x40, 16, 32).first, KV_E_INVALID_PARAM);
    EXPECT_EQ(encrypt(KV_CIPHER_RC4_40, 16, 32).first, KV_E_INVALID_PARAM);
    EXPECT_EQ(encrypt(KV_CIPHER_DES, 0, 32).first, KV_E_INVALID_PARAM);
    // Twelve bytes are one and a half DES blocks, and this call does not pad.
    EXPECT_EQ(encrypt(KV_CIPHER_DES, 12, 32).first, KV_E_BAD_LENGTH);
    // The refusal also reports the 16 bytes needed, so that a caller can try again with enough
    // room.
    EXPECT_EQ(encrypt(KV_CIPHER_DES, 16, 15), std::pair(KV_E_BUFFER_TOO_SMALL, 16U));
    EXPECT_EQ(encrypt(KV_CIPHER_SM1, 16, 32).first, KV_E_NOT_SUPPORTED);
    EXPECT_EQ(encrypt(KV_CIPHER_RC4, 16, 32, key.data()).first, kRc4TakesNoIv);
    // None of the refused calls may have touched the output.
    EXPECT_EQ(out, Bytes(32));

    EXPECT_EQ(encrypt(KV_CIPHER_AES256, 32, 40), std::pair(0U, 32U));
    EXPECT_EQ(out, ReferenceEncrypt(KV_CIPHER_AES256, key, Bytes(16), in, false)) << "no IV means zeros";
}

TEST(Cipher, MacIsTheRetailMacOfIso9797) {
    for (const KvCipherAlgId id : kReferenceCiphers) {
        for (const size_t length : {1U, 8U, 16U, 21U, 1100U}) {
            const Keyed cipher = Keyed::Random(id, true);
            const Bytes data = RandomBytes(length);
            // The padding is 80 and then zeros up to a block. For 21 bytes and blocks of 8 there
            // are 8 - 1 - 5 = 2 zeros, 24 bytes in all. A message of 8 bytes gets a whole block
            // more, 80 and seven zeros.
            const Bytes padded = Join({data, Hex("80"), Bytes(cipher.blockLen - 1 - length % cipher.blockLen)});
            const ByteSpan head = ByteSpan(padded).first(padded.size() - cipher.blockLen);
            const ByteSpan key = cipher.key;
            // Blocks before the last are chained with single DES under the first 8 key bytes if
            // the block is DES-sized, else with the full cipher. Putting the IV in front covers a
            // message of one padded block: head is then empty and the chain ends in the IV itself.
            const Bytes chain =
                Join({cipher.iv, cipher.blockLen == kDesBlockSize
                                     ? ReferenceEncrypt(KV_CIPHER_DES, key.first(8), cipher.iv, head, false)
                                     : ReferenceEncrypt(id, key, cipher.iv, head, false)});
            // The last block is encrypted under the whole key, with the end of the chain as its
            // IV. For triple DES this is where the other keys come in; for the remaining ciphers
            // the result equals one plain CBC run.
            Bytes expected = ReferenceEncrypt(id, key, ByteSpan(chain).last(cipher.blockLen),
                                              ByteSpan(padded).last(cipher.blockLen), false);
            // The MAC is the front of the last block, and resize drops the rest.
            expected.resize(kCipherMacSize);

            Bytes mac(kCipherMacSize);
            u32 macLen = Size32(mac);
            EXPECT_EQ(KvCipherMac(id, key.data(), cipher.iv.data(), data.data(), Size32(data), mac.data(), &macLen),
                      0U);
            EXPECT_EQ(mac, expected) << id << " " << length;
        }
    }
}

// Runs a step as a careful caller does: asks for the size, is refused a short buffer, and then works in place.
template <class Step>
Bytes RunStep(ByteSpan in, Step step) {
    // The spare block behind the input is for steps that give more than they take, such as a final
    // step that adds padding.
    Bytes buffer = Join({in, Bytes(kMaxCipherBlockSize)});
    u32 length = 0;
    // A null output only asks for the size and must not advance the context.
    EXPECT_EQ(step(nullptr, &length, buffer.data()), 0U);
    if (length != 0) {
        --length;
        // One byte too few must be refused without any change to the context or the input, because
        // the same step runs again below. The refusal must also put the full size back into
        // length, which is not reset here. A size of zero has no shorter buffer to try.
        EXPECT_EQ(step(buffer.data(), &length, buffer.data()), KV_E_BUFFER_TOO_SMALL);
    }
    EXPECT_EQ(step(buffer.data(), &length, buffer.data()), 0U);
    buffer.resize(length);
    return buffer;
}

// Cuts the message into pieces of pieceSize, the last one shorter: 61 bytes by 19 make 19, 19, 19
// and 4. An empty message gets no update at all and goes straight to the final step.
Bytes RunInPieces(const KvCipherCtxPtr& ctx, bool encrypt, ByteSpan data, size_t pieceSize) {
    Bytes result;
    while (!data.empty()) {
        const ByteSpan piece = data.first(std::min(pieceSize, data.size()));
        result = Join({result, RunStep(piece, [&](u8* out, u32* outLen, const u8* in) {
                           return KvCipherCtxUpdate(ctx.get(), encrypt, out, outLen, in, Size32(piece));
                       })});
        data = data.subspan(piece.size());
    }
    return Join({result, RunStep({}, [&](u8* out, u32* outLen, const u8*) {
                     return KvCipherCtxFinal(ctx.get(), encrypt, out, outLen);
                 })});
}

TEST(CipherContext, AgreesWithLibcryptoHoweverTheMessageIsCut) {
    for (const KvCipherAlgId id : {KV_CIPHER_3DES_3KEY, KV_CIPHER_SM4}) {
        for (const size_t length : {0U, 5U, 16U, 48U, 61U}) {
            for (const size_t piece : {1U, 7U, 16U, 19U, 100U}) {
                // Pieces of 7 bytes run in ECB, the other sizes in CBC.
                const Keyed cipher = Keyed::Random(id, piece != 7);
                const Bytes plain = RandomBytes(length);
                // Without padding a message has to end on a block boundary. So 48 bytes run once
                // with padding and once without, while 61 bytes run with padding both times.
                for (const bool padding : {true, length % 16 != 0}) {
                    const Bytes expected = ReferenceEncrypt(id, cipher.key, cipher.iv, plain, padding);
                    EXPECT_EQ(RunInPieces(cipher.Context(padding), true, plain, piece), expected);
                    EXPECT_EQ(RunInPieces(cipher.Context(padding), false, expected, piece), plain);
                }
            }
        }
    }
}

TEST(CipherContext, FinalStepChecksWhatIsLeft) {
    const Keyed cipher = Keyed::Random(KV_CIPHER_DES, true);
    // Decrypts in with a new context and gives the length of the final output, or the error code
    // if the final step fails. So 5 below stands for success with five bytes left.
    const auto finish = [&](bool padding, const Bytes& in) {
        const KvCipherCtxPtr ctx = cipher.Context(padding);
        u8 out[16];
        u32 length = sizeof(out);
        EXPECT_EQ(KvCipherCtxUpdate(ctx.get(), false, out, &length, in.data(), Size32(in)), 0U);
        // The update has replaced length by what it wrote, so the room is set again before the
        // final step.
        length = sizeof(out);
        const u32 result = KvCipherCtxFinal(ctx.get(), false, out, &length);
        return result == 0 ? length : result;
    };
    // Nine bytes are one DES block and a stray byte, which cannot be decrypted with or without
    // padding.
    EXPECT_EQ(finish(false, Bytes(9)), KV_E_BAD_LENGTH);
    EXPECT_EQ(finish(true, Bytes(9)), KV_E_BAD_LENGTH);
    // Run encrypts without padding, so the context decrypts to exactly these bytes. A count of 9
    // exceeds the block of 8.
    EXPECT_EQ(finish(true, cipher.Run(false, Hex("0909090909090909"))), KV_E_BAD_DATA);
    // Three bytes of 03 are good padding, which leaves 8 - 3 = 5 bytes.
    EXPECT_EQ(finish(true, cipher.Run(false, Hex("1122334455030303"))), 5U);
    // The count says three, but the two bytes before it are 66 and 77.
    EXPECT_EQ(finish(true, cipher.Run(false, Hex("1122334455667703"))), KV_E_BAD_DATA);
    // Padding is at least one byte long, so a count of zero is no padding.
    EXPECT_EQ(finish(true, cipher.Run(false, Hex("1122334455667700"))), KV_E_BAD_DATA);
}

// Every last block that ends in one byte value, and every good padding with one of its bytes spoilt: the context takes
// what libcrypto takes, and gives what it gives.
TEST(CipherContext, PaddingIsCheckedAsLibcryptoChecksIt) {
    const Keyed cipher = Keyed::Random(KV_CIPHER_AES128, true);
    std::vector<Bytes> lastBlocks;
    for (u32 value = 0; value <= 0xFF; ++value) lastBlocks.push_back(Join({RandomBytes(15), Bytes{u8(value)}}));
    // One byte of padding has nothing to spoil besides its count, so this starts at 2. It adds 1 +
    // 2 + ... + 15 = 120 blocks.
    for (u32 count = 2; count <= 16; ++count) {
        for (u32 spoilt = 1; spoilt < count; ++spoilt) {
            Bytes block = Join({RandomBytes(16 - count), Bytes(count, u8(count))});
            // The count in byte 15 stays whole and one of its companions changes. For a count of 4
            // these are bytes 14, 13 and 12.
            block[16 - 1 - spoilt] ^= 0x40;
            lastBlocks.push_back(block);
        }
    }
    size_t refused = 0;
    for (const Bytes& last : lastBlocks) {
        const Bytes plain = Join({RandomBytes(16), last});
        // Encrypted without padding, so that the spoilt last block reaches the decryption
        // unchanged.
        const Bytes ciphertext = ReferenceEncrypt(cipher.id, cipher.key, cipher.iv, plain, false);
        std::optional<Bytes> expected;
        // The reference reports bad padding by throwing, which leaves expected empty.
        try {
            expected = ReferenceDecrypt(cipher.id, cipher.key, cipher.iv, ciphertext, true);
        } catch (const std::exception&) {
            ++refused;
        }
        const KvCipherCtxPtr ctx = cipher.Context(true);
        Bytes out(32);
        u32 length = 32;
        ASSERT_EQ(KvCipherCtxUpdate(ctx.get(), false, out.data(), &length, ciphertext.data(), 32), 0U);
        u32 finalLength = 16;
        // The final step writes directly behind the update's output, so that out can be compared
        // as one message.
        const u32 result = KvCipherCtxFinal(ctx.get(), false, &out[length], &finalLength);
        SCOPED_TRACE(testing::Message() << "last block " << testing::PrintToString(last));
        ASSERT_EQ(result == 0, expected.has_value()) << std::hex << result;
        if (expected) {
            out.resize(length + finalLength);
            EXPECT_EQ(out, *expected);
        } else {
            EXPECT_EQ(result, KV_E_BAD_DATA);
        }
    }
    // Guards against a loop that met no refusals. Certain to be refused are the 240 blocks ending
    // in 0 or in 17 to 255 and the 120 spoilt ones, 360 together.
    EXPECT_GT(refused, 300U);
}

TEST(CipherContext, ForetellsLengths) {
    const Keyed cipher = Keyed::Random(KV_CIPHER_SM4, false);
    // Both length functions share one signature, so either can be passed in. The temporary context
    // lives until the statement ends, which keeps its raw pointer valid during the call.
    const auto ask = [&](auto function, bool padding, u32 inLen, bool final) {
        u32 length = 0;
        const u32 result = function(cipher.Context(padding).get(), &length, inLen, final);
        return result == 0 ? length : result;
    };
    EXPECT_EQ(ask(KvCipherCtxUpdateLength, true, 33, false), 32U);
    // 32 bytes are already whole blocks, so padding adds a full block of 16.
    EXPECT_EQ(ask(KvCipherCtxUpdateLength, true, 32, true), 48U);
    EXPECT_EQ(ask(KvCipherCtxUpdateLength, false, 33, true), KV_E_BAD_LENGTH);
    // Rounded up to a block, this length would be 2^32, which a u32 cannot hold. It must be an
    // error and not wrap to zero.
    EXPECT_EQ(ask(KvCipherCtxUpdateLength, true, 0xFFFFFFFF, true), KV_E_BAD_LENGTH);
    EXPECT_EQ(ask(KvCipherCtxFinalLength, true, 32, false), 16U);
    EXPECT_EQ(ask(KvCipherCtxFinalLength, true, 32, true), 32U);
    EXPECT_EQ(ask(KvCipherCtxFinalLength, true, 33, true), KV_E_BAD_LENGTH);
}

// Both strings are hex. padded is the result expected, or the block to be refused in the list of
// bad blocks; it stays null where padding itself must fail.
struct PaddingCase {
    KvPaddingType type;
    u32 size;
    const char* data;
    const char* padded;
};

TEST(Padding, AddsAndRemovesEachLayoutInPlace) {
    // Several messages hold bytes that look like padding: AB00 keeps its last zero, 00FF00 both of
    // its zeros, and 808080 loses only the 80 that was added. A full PKCS5 block gains another
    // block, whereas a full ISO 9797 block gains nothing.
    const PaddingCase cases[] = {
        {KV_PAD_ZEROS, 4, "AB00", "0000AB00"},
        {KV_PAD_ZEROS, 2, "", "0000"},
        {KV_PAD_PKCS1_TYPE1, 4, "AB", "000100AB"},
        {KV_PAD_PKCS1_TYPE1, 8, "00FF00", "0001FFFF0000FF00"},
        {KV_PAD_PKCS1_TYPE9, 6, "AB", "0009FFFF00AB"},
        {KV_PAD_PKCS5, 4, "AB", "AB030303"},
        {KV_PAD_PKCS5, 4, "01020304", "0102030404040404"},
        {KV_PAD_ISO9797, 4, "", "80000000"},
        {KV_PAD_ISO9797, 4, "808080", "80808080"},
        {KV_PAD_ISO9797, 4, "11220000", "11220000"},
    };
    for (const PaddingCase& c : cases) {
        const Bytes data = Hex(c.data);
        Bytes buffer = data;
        u32 length = 0;
        ASSERT_EQ(KvPadBlock(data.data(), Size32(data), c.type, c.size, nullptr, &length), 0U) << c.padded;
        buffer.resize(length);
        // The message lies at the front of the buffer that also takes the result. Layouts that pad
        // in front must move it back before they write over it.
        ASSERT_EQ(KvPadBlock(buffer.data(), Size32(data), c.type, c.size, buffer.data(), nullptr), 0U);
        EXPECT_EQ(buffer, Hex(c.padded));
        ASSERT_EQ(KvUnpadBlock(buffer.data(), length, c.type, c.size, buffer.data(), &length), 0U) << c.padded;
        buffer.resize(length);
        EXPECT_EQ(buffer, data);
    }
}

TEST(Padding, RefusesBadInput) {
    // PKCS1 type 1 fails on a first byte that is not zero, a wrong type, an FE in the filler and
    // an empty message. PKCS5 fails on a count of zero, a 02 where the count is three, and a count
    // of five in blocks of four. ISO 9797 fails with no 80, or with a whole block of zeros after
    // it.
    const PaddingCase badBlocks[] = {
        {KV_PAD_PKCS1_TYPE1, 5, "", "0101FF00AB"},   {KV_PAD_PKCS1_TYPE1, 5, "", "0002FF00AB"},
        {KV_PAD_PKCS1_TYPE1, 5, "", "0001FE00AB"},   {KV_PAD_PKCS1_TYPE1, 5, "", "0001FFFF00"},
        {KV_PAD_PKCS1_TYPE2, 5, "", "0002111100"},   {KV_PAD_PKCS1_TYPE2, 5, "", "0002111111"},
        {KV_PAD_PKCS5, 4, "", "AB030300"},           {KV_PAD_PKCS5, 4, "", "AB020303"},
        {KV_PAD_PKCS5, 4, "", "0505050505050505"},   {KV_PAD_ISO9797, 4, "", "00000000"},
        {KV_PAD_ISO9797, 4, "", "8000000000000000"},
    };
    for (const PaddingCase& c : badBlocks) {
        const Bytes block = Hex(c.padded);
        EXPECT_EQ(KvUnpadBlock(block.data(), Size32(block), c.type, c.size, nullptr, nullptr), KV_E_BAD_DATA)
            << c.padded;
    }

    // A random string needs eight bytes: RFC 8017 7.2.1.
    const PaddingCase unpaddable[] = {{KV_PAD_ZEROS, 1, "ABCD"},
                                      {KV_PAD_PKCS1_TYPE1, 4, "ABCD"},
                                      {KV_PAD_PKCS1_TYPE2, 8, ""},
                                      {KV_PAD_PKCS1_TYPE2, 11, "AB"},
                                      {KV_PAD_PKCS5, 256, "AB"},
                                      {KV_PAD_ISO9797, 0, "AB"},
                                      {3, 8, "AB"}};
    // Two bytes do not fit in one, nor with the three fixed bytes of type 1 in four. Type 2 needs
    // 3 + 8 = 11 bytes before any message. A PKCS5 count must fit in a byte, which rules out
    // blocks of 256.
    for (const PaddingCase& c : unpaddable) {
        const Bytes data = Hex(c.data);
        EXPECT_EQ(KvPadBlock(data.data(), Size32(data), c.type, c.size, nullptr, nullptr), KV_E_INVALID_PARAM)
            << c.type;
    }
}

// RFC 8017 7.2.2: a random string of at least eight non-zero bytes, then a zero, then the message, which may be empty.
// libcrypto's own check of the padding judges each block.
TEST(Padding, RandomPkcs1PaddingIsRemovedAsLibcryptoRemovesIt) {
    constexpr u32 kSize = 128;
    // Turns zeros into ones and leaves other bytes alone. A stray zero would end the random string
    // early and change the length under test.
    const auto nonZero = [](size_t count) {
        Bytes bytes = RandomBytes(count);
        for (u8& byte : bytes) byte |= byte == 0 ? 1 : 0;
        return bytes;
    };
    std::vector<Bytes> blocks;
    // These lie on both sides of the minimum of eight; the last two leave a message of 128 - 3 -
    // 124 = 1 byte and of none.
    for (const size_t stringLength : {0U, 1U, 7U, 8U, 9U, 60U, kSize - 4, kSize - 3}) {
        blocks.push_back(Join({Hex("0002"), nonZero(stringLength), Hex("00"), RandomBytes(kSize - 3 - stringLength)}));
    }
    // No zero ends the string in this block; the next two have a wrong second byte and a wrong
    // first byte.
    blocks.push_back(Join({Hex("0002"), nonZero(kSize - 2)}));
    blocks.push_back(Join({Hex("0001"), nonZero(20), Hex("00"), RandomBytes(kSize - 23)}));
    blocks.push_back(Join({Hex("0102"), nonZero(20), Hex("00"), RandomBytes(kSize - 23)}));

    for (const Bytes& block : blocks) {
        Bytes expected(kSize);
        const int length = RSA_padding_check_PKCS1_type_2(expected.data(), kSize, block.data(), kSize, kSize);
        Bytes data = block;
        u32 dataLen = 0;
        const u32 result = KvUnpadBlock(data.data(), kSize, KV_PAD_PKCS1_TYPE2, kSize, data.data(), &dataLen);
        SCOPED_TRACE(&block - blocks.data());
        // libcrypto gives the message's length or a negative number, so zero counts as success
        // with an empty message.
        ASSERT_EQ(result == 0, length >= 0) << std::hex << result;
        if (length < 0) {
            EXPECT_EQ(result, KV_E_BAD_DATA);
            continue;
        }
        expected.resize(static_cast<size_t>(length));
        data.resize(dataLen);
        EXPECT_EQ(data, expected);
    }
}

}  // namespace
