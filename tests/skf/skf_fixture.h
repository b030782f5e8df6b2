// A caller of the SKF functions, with no key yet. SKF(Name) is the export SKF_Name of the library under test.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>

#include <kvtoken/skf.h>

#include "tests/support/bytes.h"
#include "tests/support/library_host.h"
#include "tests/support/reference_crypto.h"

#ifdef _WIN32
#define SKF(name) Export<decltype(&SKF_##name)>("SKF_" #name)
#else
#include "skf/runtime.h"
#include "slot/client.h"
#define SKF(name) SKF_##name
#endif

inline constexpr char kPin[] = "246810";
inline constexpr char kDefaultApplication[] = "KovexAppNetBankV2";
inline constexpr u32 kSm2Bytes = 32;
inline constexpr u32 kCipherHeaderSize = offsetof(ECCCIPHERBLOB, Cipher);

// ---- The blobs, written down apart from the library's own conversions ----

inline Bytes Field(ByteSpan number, size_t size) {
    return Join({Bytes(size - number.size()), number});
}

template <class Blob>
Blob BlobOf(std::initializer_list<ByteSpan> fields) {
    Blob blob{};
    const Bytes bytes = Join(fields);
    EXPECT_EQ(bytes.size(), sizeof(blob));
    std::memcpy(&blob, bytes.data(), sizeof(blob));
    return blob;
}

inline ECCPUBLICKEYBLOB EccBlob(const ReferenceKey& key) {
    const KvKeyRecord record = key.PublicRecord();
    return BlobOf<ECCPUBLICKEYBLOB>({BytesOf(u32{256}), Field(record.sm2.x, 64), Field(record.sm2.y, 64)});
}

inline RSAPUBLICKEYBLOB RsaBlob(const ReferenceKey& key) {
    const KvKeyRecord record = key.PublicRecord();
    return BlobOf<RSAPUBLICKEYBLOB>(
        {BytesOf(SGD_RSA), BytesOf(record.keyLen * 8), Field({record.rsa.n, record.keyLen}, 256), Hex("00010001")});
}

inline ReferenceKey KeyOf(const ECCPUBLICKEYBLOB& blob) {
    return ReferenceKey::Sm2Public(ByteSpan(blob.XCoordinate).last(kSm2Bytes),
                                   ByteSpan(blob.YCoordinate).last(kSm2Bytes));
}

inline ReferenceKey KeyOf(const RSAPUBLICKEYBLOB& blob) {
    return ReferenceKey::RsaPublic(ByteSpan(blob.Modulus).last(blob.BitLen / 8));
}

inline ECCSIGNATUREBLOB SignatureBlob(ByteSpan rs) {
    return BlobOf<ECCSIGNATUREBLOB>({Field(rs.first(kSm2Bytes), 64), Field(rs.last(kSm2Bytes), 64)});
}

inline Bytes RawSignature(const ECCSIGNATUREBLOB& blob) {
    const Bytes rs = Join({ByteSpan(blob.r).last(kSm2Bytes), ByteSpan(blob.s).last(kSm2Bytes)});
    EXPECT_TRUE(std::ranges::equal(BytesOf(blob), BytesOf(SignatureBlob(rs)))) << "the rest must be zeros";
    return rs;
}

// The bytes of an ECCCIPHERBLOB, and no more.
inline Bytes CipherBlob(ByteSpan c1c3c2) {
    const ByteSpan message = c1c3c2.subspan(96);
    return Join({Field(c1c3c2.first(32), 64), Field(c1c3c2.subspan(32, 32), 64), c1c3c2.subspan(64, 32),
                 BytesOf(Size32(message)), message});
}

inline Bytes RawCipher(ByteSpan blob) {
    return Join({blob.subspan(32, 32), blob.subspan(96, 64), blob.subspan(kCipherHeaderSize)});
}

template <class Blob>
Blob* As(Bytes& bytes) {
    return reinterpret_cast<Blob*>(bytes.data());
}

// With `sgdId` 0 the private key itself is encrypted for the recipient; else the cipher is SM4.
inline Bytes Sm2Envelope(const ReferenceKey& key, const ReferenceKey& recipient, u32 sgdId = SGD_SMS4_ECB) {
    const ReferenceEnvelope sealed = key.Envelope(recipient, SLOT_ENVELOPE_SM4);
    return Join({BytesOf(u32{1}), BytesOf(sgdId), BytesOf(u32{256}), Field(sealed.encryptedKey, 64),
                 BytesOf(EccBlob(key)),
                 CipherBlob(sgdId == 0 ? recipient.Encrypt(key.PrivateBytes()) : sealed.wrappedKey)});
}

inline Bytes BytesOfText(std::string_view text) {
    return Join({TextBytes(text)});
}

class SkfTest : public testing::Test, public SlotHost {
protected:
#ifndef _WIN32
    ~SkfTest() override {
        SkfTeardown();
    }

    // The Slot layer says from now on that the token has several applications.
    static void PoseAsMultiApplicationToken() {
        static decltype(SlotClientList.SlotGetTokenInfo) real;
        real = std::exchange(SlotClientList.SlotGetTokenInfo, [](SlotId slot, TokenInfo* info) {
            const u32 result = real(slot, info);
            info->cosType = TOKEN_COS_MULTI_APP;
            return result;
        });
    }
#endif

    static std::string NameOf(u32 slot) {
        return "KVTOKEN0000000" + std::to_string(slot);
    }

    DEVHANDLE Connect(u32 slot = 1) {
        DEVHANDLE handle = nullptr;
        EXPECT_OK(SKF(ConnectDev)(NameOf(slot).c_str(), &handle));
        return handle;
    }

    // Adds a key whose PIN is kPin, and connects `dev` to it.
    void Plug(sim::CardOptions options = {}) {
        if (cosVersion) options.cosVersion = *cosVersion;
        options.serial = ++keys_;
        options.userPin = kPin;
        AddKey(options);
        dev = Connect(keys_);
    }
    // The same, with `app` logged in and `cnt` an empty container.
    void PlugAndLogIn(const sim::CardOptions& options = {}, const char* container = "first") {
        Plug(options);
        EXPECT_OK(SKF(OpenApplication)(dev, kDefaultApplication, &app));
        EXPECT_OK(SKF(VerifyPIN)(app, USER_TYPE, kPin, &tries));
        EXPECT_OK(SKF(CreateContainer)(app, container, &cnt));
    }

    ReferenceKey GenerateSm2() {
        ECCPUBLICKEYBLOB blob{};
        EXPECT_OK(SKF(GenECCKeyPair)(cnt, SGD_SM2_1, &blob));
        return KeyOf(blob);
    }
    ReferenceKey GenerateRsa(u32 bits) {
        RSAPUBLICKEYBLOB blob{};
        EXPECT_OK(SKF(GenRSAKeyPair)(cnt, bits, &blob));
        return KeyOf(blob);
    }
    // Gives `cnt` both SM2 pairs, and returns the exchange pair.
    ReferenceKey ProvisionSm2() {
        const ReferenceKey exchange = ReferenceKey::Sm2();
        Bytes envelope = Sm2Envelope(exchange, GenerateSm2());
        EXPECT_OK(SKF(ImportECCKeyPair)(cnt, As<ENVELOPEDKEYBLOB>(envelope)));
        return exchange;
    }

    HANDLE SetKey(ByteSpan bytes, u32 sgdId) {
        HANDLE handle = nullptr;
        EXPECT_OK(SKF(SetSymmKey)(dev, bytes.data(), sgdId, &handle));
        return handle;
    }
    // Whether a session key for SM4 in ECB mode is this one.
    void ExpectSm4Key(HANDLE sessionKey, ByteSpan bytes) {
        const Bytes block = RandomBytes(16);
        EXPECT_OK(SKF(EncryptInit)(sessionKey, {}));
        EXPECT_EQ(Output(SKF(Encrypt), sessionKey, block), ReferenceEncrypt(KV_CIPHER_SM4, bytes, {}, block, false));
    }

    // Gets an output as a careful caller does, and sees on the way that a short buffer is refused without harm: with
    // the length that it needs, for a call that then gives the whole output.
    template <class Element = u8, class Call>
    static Bytes Fetch(Call call) {
        ULONG needed = 0;
        EXPECT_OK(call(static_cast<Element*>(nullptr), &needed));
        if (needed == 0) return {};
        Bytes out(needed);
        ULONG len = needed - 1;
        EXPECT_RESULT(call(As<Element>(out) + 1, &len), SAR_BUFFER_TOO_SMALL);
        EXPECT_EQ(len, needed);
        len = needed;
        EXPECT_OK(call(As<Element>(out), &len));
        out.resize(len);
        return out;
    }
    template <class Function, class Subject>
    static std::string Names(Function list, Subject subject) {
        return std::string(AsText(Fetch<char>([&](char* out, ULONG* len) { return list(subject, out, len); })));
    }
    // Of a function that takes a handle, an input and an output.
    template <class Function>
    static Bytes Output(Function function, HANDLE handle, ByteSpan in) {
        ULONG len = 0;
        const u8* data = in.empty() ? TextBytes("").data() : in.data();
        EXPECT_OK(function(handle, data, Size32(in), nullptr, &len));
        Bytes out(len + 1);
        EXPECT_OK(function(handle, data, Size32(in), out.data(), &len));
        out.resize(len);
        return out;
    }

    sim::Card& card() {
        return key(0).card();
    }

    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER cnt = nullptr;
    ULONG tries = 0;
    std::optional<uint16_t> cosVersion;  // of every key, when it is set

private:
    u32 keys_ = 0;
};

// Runs a fixture's tests for each version of the card, and so each secure channel.
template <class Fixture>
class OnEachCard : public Fixture, public testing::WithParamInterface<uint16_t> {
protected:
    OnEachCard() { this->cosVersion = GetParam(); }
};
inline const auto kCardVersions = testing::Values(0x0202, 0x0205);
