// The blobs that a caller hands to the SKF functions, on a live key. Each scenario makes honest ones with the library's
// own functions and spoils them before it uses them.
#include <kvtoken/skf.h>

#include <cstring>

#include "device/device_manager.h"
#include "skf/runtime.h"
#include "tests/fuzz/errands.h"
#include "tests/fuzz/spoiler.h"
#include "tests/support/bytes.h"
#include "tests/support/transaction.h"

namespace {

constexpr u32 kRsaBytes = 128;
// Bounds the length that a spoiled ECCCIPHERBLOB can claim, and with it what SpoiledWithCipher
// allocates.
constexpr u32 kLongestCipher = 4096;
const Bytes kSessionKey(16, 1);
const Bytes kDigest = Hex("00112233 44556677 8899AABB CCDDEEFF 00112233 44556677 8899AABB CCDDEEFF");

// A caller that has logged in and opened both containers. Like a careless one, it goes on after a failure.
class Caller : NonCopyable {
public:
    // usedKey_ is a member, so the key is there before this body looks for it. With no edits all
    // of this has to succeed, since no message has been spoiled yet.
    explicit Caller(Spoiler& spoiler) : spoiler_(spoiler) {
        char name[64] = {};
        ULONG size = sizeof(name);
        ULONG triesLeft = 0;
        *this << SKF_EnumDev(TRUE, name, &size) << SKF_ConnectDev(name, &device);
        // The call before has put the length of its answer in `size`, so it is set back to the
        // room in `name`.
        size = sizeof(name);
        *this << SKF_EnumApplication(device, name, &size) << SKF_OpenApplication(device, name, &app)
              << SKF_VerifyPIN(app, USER_TYPE, kPin, &triesLeft) << SKF_OpenContainer(app, "rsa", &rsa)
              << SKF_OpenContainer(app, "sm2", &sm2);
        Insist(good, "the caller can log in");
    }
    // Runs while usedKey_ still lives. The lock is checked before the teardown, and on failed runs
    // too: a function that gives up halfway must still have released the key.
    ~Caller() {
        Insist(DevMgrLockDepth(kSlot) == 0, "the key is released");
        SkfTeardown();
    }

    // C++ evaluates the operands of << from left to right, so in a chain each call sees the
    // handles and lengths that the earlier ones have written. One failure leaves `good` false for
    // the rest of the run.
    Caller& operator<<(u32 result) {
        good &= result == 0;
        return *this;
    }
    // For a function whose last arguments are an output and its length.
    template <class Function, class... Args>
    Bytes Fetch(Function function, Args... args) {
        Bytes fetched;
        good &= FetchOutput([&](u8* out, u32* len) { return function(args..., out, len); }, &fetched);
        return fetched;
    }

    // Changes the record in place, so its size stays. Plain numbers such as algorithm ids go
    // through here too.
    template <class Record>
    Record Spoiled(Record record) {
        spoiler_.Memory(MutableBytesOf(record));
        return record;
    }
    // The result can be shorter, longer or empty, so callers must take its length afresh.
    Bytes Spoiled(Bytes bytes) {
        spoiler_.Message(bytes);
        return bytes;
    }
    // For a record that ends in an ECCCIPHERBLOB. No function is told its size, so it stays as long as it says.
    Bytes SpoiledWithCipher(Bytes bytes, size_t blobOffset = 0) {
        spoiler_.Memory(bytes);
        auto& blob = *reinterpret_cast<ECCCIPHERBLOB*>(&bytes[blobOffset]);
        // The claimed length may be spoiled as well. 5000 becomes 904, and the buffer then gets
        // 904 bytes of cipher; lengths below 4096 stay as they are.
        blob.CipherLen %= kLongestCipher;
        bytes.resize(blobOffset + offsetof(ECCCIPHERBLOB, Cipher) + std::max<size_t>(blob.CipherLen, 1));
        // A copy gets an allocation of its own, made for its contents. After a resize that
        // shrinks, `bytes` would keep its old capacity, and a read past the end could go
        // unnoticed.
        return {bytes.begin(), bytes.end()};
    }

    // The blob starts zeroed, so after a failed export the scenario goes on with whatever was
    // written over zeros.
    template <class Blob>
    Blob PublicKey(HCONTAINER container, BOOL signing) {
        Blob blob{};
        ULONG size = sizeof(blob);
        *this << SKF_ExportPublicKey(container, signing, MutableBytesOf(blob).data(), &size);
        return blob;
    }
    // SM2 ciphertext is as long as its message, so that is the room given to Cipher. The least is
    // 1, the length with which the field is declared.
    Bytes Encrypted(const ECCPUBLICKEYBLOB& pub, const Bytes& message) {
        Bytes blob(offsetof(ECCCIPHERBLOB, Cipher) + std::max<size_t>(message.size(), 1));
        *this << SKF_ExtECCEncrypt(device, &pub, message.data(), Size32(message), As<ECCCIPHERBLOB>(blob));
        return blob;
    }

    // The pointer looks into `bytes` and is good only until that is resized or destroyed.
    template <class Blob>
    static Blob* As(Bytes& bytes) {
        return reinterpret_cast<Blob*>(bytes.data());
    }

    DEVHANDLE device = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER rsa = nullptr;
    HCONTAINER sm2 = nullptr;
    HANDLE key = nullptr;
    bool good = true;

private:
    // Built before the constructor's body and destroyed after the destructor's, so every SKF call
    // of a Caller finds the key.
    UsedKey usedKey_;
    Spoiler& spoiler_;
};

// Numbers stand at the end of their field: 32 bytes in a field of 64 start at offset 32. The bytes
// before them are not touched, so the field must start zeroed, and `length` must not exceed Size.
template <size_t Size>
void PutNumber(u8 (&field)[Size], const u8* number, size_t length) {
    std::memcpy(field + Size - length, number, length);
}

struct Sm2Pair {
    ECCPUBLICKEYBLOB pub{.BitLen = 256};
    ECCPRIVATEKEYBLOB secret{.BitLen = 256};

    Sm2Pair() {
        static const KvKeyRecord kKey = ReferenceKey::Sm2().PrivateRecord();
        PutNumber(pub.XCoordinate, kKey.sm2.x, KV_SM2_BYTES);
        PutNumber(pub.YCoordinate, kKey.sm2.y, KV_SM2_BYTES);
        PutNumber(secret.PrivateKey, kKey.sm2.d, KV_SM2_BYTES);
    }
};

void UseExternalRsa(Caller& c) {
    // Generated on the first run only and kept for later ones. The random numbers this draws do
    // not shift what follows, because the first Spoiled below starts the generator anew.
    static const RSAPRIVATEKEYBLOB kPair = [&] {
        RSAPRIVATEKEYBLOB pair{};
        SKF_GenExtRSAKey(c.device, 8 * kRsaBytes, &pair);
        return pair;
    }();
    const RSAPRIVATEKEYBLOB pair = c.Spoiled(kPair);
    // As a number, a block of ones lies below any modulus of full length, as a raw RSA operation
    // requires.
    const Bytes block = c.Spoiled(Bytes(kRsaBytes, 1));
    RSAPUBLICKEYBLOB pub;
    // The private blob begins with the same fields as the public one, so the public half carries
    // the same spoiled modulus and exponent.
    std::memcpy(&pub, &pair, sizeof(pub));
    c.Fetch(SKF_ExtRSAPriKeyOperation, c.device, &pair, block.data(), Size32(block));
    c.Fetch(SKF_ExtRSAPubKeyOperation, c.device, &pub, block.data(), Size32(block));
}

void UseExternalSm2(Caller& c) {
    // Both halves are spoiled as one message, so an edit can make them disagree.
    const Sm2Pair pair = c.Spoiled(Sm2Pair());
    ECCSIGNATUREBLOB signature{};
    c << SKF_ExtECCSign(c.device, &pair.secret, kDigest.data(), Size32(kDigest), &signature);
    signature = c.Spoiled(signature);
    c << SKF_ExtECCVerify(c.device, &pair.pub, kDigest.data(), Size32(kDigest), &signature)
      << SKF_ECCVerify(c.device, &pair.pub, kDigest.data(), Size32(kDigest), &signature);
    Bytes cipher = c.SpoiledWithCipher(c.Encrypted(pair.pub, kDigest));
    c.Fetch(SKF_ExtECCDecrypt, c.device, &pair.secret, c.As<ECCCIPHERBLOB>(cipher));
}

void SignAndVerifyRsa(Caller& c) {
    const Bytes data = c.Spoiled(Join({Hex("3031300D060960864801650304020105000420"), kDigest}));
    const Bytes signature = c.Spoiled(c.Fetch(SKF_RSASignData, c.rsa, data.data(), Size32(data)));
    // Spoiled only after the signature was made, so the edit shows in the verification alone.
    const auto pub = c.Spoiled(c.PublicKey<RSAPUBLICKEYBLOB>(c.rsa, TRUE));
    c << SKF_RSAVerify(c.device, &pub, data.data(), Size32(data), signature.data(), Size32(signature));
}

void SignTransaction(Caller& c) {
    const auto pub = c.Spoiled(c.PublicKey<ECCPUBLICKEYBLOB>(c.sm2, TRUE));
    const Bytes id = c.Spoiled(Join({TextBytes(ReferenceKey::kDefaultSm2Id)}));
    const Bytes message = c.Spoiled(Join({TextBytes(Transaction())}));
    // Given a key and an id, the digest begins with SM2's Z value; without them it is plain SM3.
    // SKF_ECCSignHash gets a hash handle of each kind.
    for (const bool withZ : {true, false}) {
        HANDLE hash = nullptr;
        ECCSIGNATUREBLOB signature{};
        c << SKF_DigestInit(c.device, SGD_SM3, withZ ? &pub : nullptr, id.data(), withZ ? Size32(id) : 0, &hash);
        c.Fetch(SKF_Digest, hash, message.data(), Size32(message));
        c << SKF_ECCSignHash(c.sm2, TRUE, hash, &signature);
    }
}

void ExchangeKeyByRsa(Caller& c) {
    const auto pub = c.Spoiled(c.PublicKey<RSAPUBLICKEYBLOB>(c.rsa, FALSE));
    // Drawn once, so that export and import get the same algorithm even when it is spoiled.
    const u32 algId = c.Spoiled(SGD_SM4_ECB);
    Bytes wrapped(kRsaBytes);
    ULONG size = kRsaBytes;
    c << SKF_RSAExportSessionKey(c.rsa, algId, &pub, wrapped.data(), &size, &c.key);
    wrapped = c.Spoiled(wrapped);
    c << SKF_ImportSessionKey(c.rsa, algId, wrapped.data(), Size32(wrapped), &c.key);
    c.Fetch(SKF_RSADecrypt, c.rsa, FALSE, wrapped.data(), Size32(wrapped));
}

void ExchangeKeyBySm2(Caller& c) {
    const auto pub = c.Spoiled(c.PublicKey<ECCPUBLICKEYBLOB>(c.sm2, FALSE));
    Bytes wrapped(offsetof(ECCCIPHERBLOB, Cipher) + kSessionKey.size());
    c << SKF_ECCExportSessionKey(c.sm2, SGD_SM4_ECB, &pub, c.As<ECCCIPHERBLOB>(wrapped), &c.key);
    // `wrapped` is spoiled twice, each time from the honest bytes. The import is told a size, so
    // its copy may have any length; SKF_ECCDecrypt is not, so its copy must be as long as it
    // claims.
    const Bytes given = c.Spoiled(wrapped);
    c << SKF_ImportSessionKey(c.sm2, SGD_SM4_ECB, given.data(), Size32(given), &c.key);
    wrapped = c.SpoiledWithCipher(wrapped);
    c.Fetch(SKF_ECCDecrypt, c.sm2, FALSE, c.As<ECCCIPHERBLOB>(wrapped));
}

void AgreeOnKey(Caller& c) {
    // The one key stands for both the peer's lasting and its temporary key. The first two calls
    // play the side that starts the agreement, the third the side that answers.
    const ECCPUBLICKEYBLOB peer = c.Spoiled(Sm2Pair().pub);
    const Bytes id = c.Spoiled(kSessionKey);
    ECCPUBLICKEYBLOB temporary{};
    HANDLE agreement = nullptr;
    c << SKF_GenerateAgreementDataWithECC(c.sm2, SGD_SM4_ECB, &temporary, id.data(), Size32(id), &agreement)
      << SKF_GenerateKeyWithECC(agreement, &peer, &peer, id.data(), Size32(id), &c.key)
      << SKF_GenerateAgreementDataAndKeyWithECC(c.sm2, SGD_SM4_ECB, &peer, &peer, &temporary, id.data(), Size32(id),
                                                id.data(), Size32(id), &c.key);
}

// The private key is spoiled inside its envelope too, since the library opens that.
void ImportRsaPair(Caller& c) {
    const auto pub = c.PublicKey<RSAPUBLICKEYBLOB>(c.rsa, TRUE);
    const Bytes der = c.Spoiled(ReferenceKey::Rsa(8 * kRsaBytes).PrivateBytes());
    // Encrypted after `der` was spoiled, so such an edit still decrypts properly and reaches the
    // code that parses the key.
    const Bytes encrypted = c.Spoiled(ReferenceEncrypt(KV_CIPHER_SM4, kSessionKey, {}, der, true));
    const Bytes wrapped =
        c.Spoiled(ReferenceKey::RsaPublic(ByteSpan(pub.Modulus).last(kRsaBytes)).Encrypt(kSessionKey));
    c << SKF_ImportRSAKeyPair(c.rsa, c.Spoiled(SGD_SM4_ECB), wrapped.data(), Size32(wrapped), encrypted.data(),
                              Size32(encrypted));
}

void ImportSm2Pair(Caller& c) {
    constexpr size_t kCipherOffset = offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob);
    const Sm2Pair pair;
    const ByteSpan scalar = ByteSpan(pair.secret.PrivateKey).last(KV_SM2_BYTES);
    ENVELOPEDKEYBLOB head{.Version = 1, .ulSymmAlgID = SGD_SM4_ECB, .ulBits = 256, .PubKey = pair.pub};
    // Without padding the encrypted scalar keeps its length, which is what PutNumber copies.
    PutNumber(head.cbEncryptedPriKey, ReferenceEncrypt(KV_CIPHER_SM4, kSessionKey, {}, scalar, false).data(),
              KV_SM2_BYTES);
    const Bytes wrapped = c.Encrypted(c.PublicKey<ECCPUBLICKEYBLOB>(c.sm2, TRUE), c.Spoiled(kSessionKey));
    // The head is cut off where its ECCCIPHERBLOB begins, and the real one, with a longer Cipher,
    // takes that place.
    Bytes envelope = c.SpoiledWithCipher(Join({BytesOf(head).first(kCipherOffset), wrapped}), kCipherOffset);
    c << SKF_ImportECCKeyPair(c.sm2, c.As<ENVELOPEDKEYBLOB>(envelope));
}

void ImportCertificate(Caller& c) {
    const Bytes certificate = c.Spoiled(c.Fetch(SKF_ExportCertificate, c.rsa, TRUE));
    c << SKF_ImportCertificate(c.sm2, FALSE, certificate.data(), Size32(certificate));
}

void EncryptAndMac(Caller& c) {
    const auto parameters = c.Spoiled(BLOCKCIPHERPARAM{.IVLen = 16, .PaddingType = SKF_PADDING_PKCS5});
    const Bytes data = c.Spoiled(kDigest);
    HANDLE mac = nullptr;
    // SKF_SetSymmKey is told no length: SM4 takes the first 16 of the digest's 32 bytes as its
    // key.
    c << SKF_SetSymmKey(c.device, kDigest.data(), c.Spoiled(SGD_SM4_CBC), &c.key) << SKF_EncryptInit(c.key, parameters);
    const Bytes cipher = c.Spoiled(c.Fetch(SKF_Encrypt, c.key, data.data(), Size32(data)));
    c << SKF_DecryptInit(c.key, parameters);
    c.Fetch(SKF_Decrypt, c.key, cipher.data(), Size32(cipher));
    c << SKF_SetSymmKey(c.device, kDigest.data(), SGD_SM4_MAC, &c.key) << SKF_MacInit(c.key, &parameters, &mac);
    c.Fetch(SKF_Mac, mac, data.data(), Size32(data));
}

// The first byte of an input picks the scenario by its index here, modulo the count: with 11 of
// them, 12 plays the second. Reordering the list changes what stored inputs play.
constexpr void (*kScenarios[])(Caller&) = {UseExternalRsa,   UseExternalSm2,    SignAndVerifyRsa, SignTransaction,
                                           ExchangeKeyByRsa, ExchangeKeyBySm2,  AgreeOnKey,       ImportRsaPair,
                                           ImportSm2Pair,    ImportCertificate, EncryptAndMac};

bool Play(size_t scenario, Spoiler& spoiler) {
    Caller caller(spoiler);
    kScenarios[scenario](caller);
    return caller.good;
}

}  // namespace

// A const at namespace scope is local to its file unless it is declared extern.
extern const FuzzTarget kSkfBlobsTarget = Conversation<Play, std::size(kScenarios)>("skf_blobs");
