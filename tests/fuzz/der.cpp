// DER and X.509, as certificates, keys and signatures come from a key or a caller.
#include "common/asn1/der.h"

#include <memory>

#include "common/asn1/algorithm_id.h"
#include "common/asn1/certificate.h"
#include "common/asn1/ecc_signature.h"
#include "common/asn1/key_record.h"
#include "tests/fuzz/target.h"
#include "tests/support/bytes.h"
#include "tests/support/reference_crypto.h"

#include <openssl/pem.h>
#include <filesystem>

namespace {

// The directory must exist where the seeds are made, since directory_iterator throws if it cannot
// open it.
constexpr char kRealCertificates[] = "/usr/share/ca-certificates/mozilla";

// Siblings are walked in the loop and children by recursion, so the depth of calls follows the
// nesting of the DER and not the number of nodes. Each node goes to each reader whatever its tag,
// so the readers must refuse what does not suit them.
void ReadNodes(const KvDerNode* node) {
    for (; node; node = node->next) {
        u32 oidClass = 0;
        KvHashAlgId hash = 0;
        // The size passed along is what bounds the text: an OID of thirteen one-digit arcs would
        // already need 25 characters.
        char text[24];
        KvParseAlgorithmIdentifier(node, &oidClass, &hash);
        KvDerNodeOidToText(node, text, sizeof(text));
        FetchOutput([&](u8* out, u32* len) { return KvDerNodeBitString(node, out, len); });
        ReadNodes(node->firstChild);
    }
}

bool ReadCertificate(ByteSpan der) {
    // These queries come before the header check, so that they also meet input that is not DER at
    // all.
    for (const u32 kind : {KV_CERT_NOT_BEFORE, KV_CERT_NOT_AFTER, KV_CERT_SIGNATURE_CLASS}) {
        FetchOutput([&](u8* out, u32* len) { return KvCertGetInfo(der.data(), Size32(der), kind, out, len); });
    }
    if (KvDerReadHeader(der.data(), Size32(der), nullptr, nullptr, nullptr) != 0) return false;
    // An ECDSA certificate is read only with an issuer's key. This one verifies nothing, but the fields are found
    // first.
    static const KvKeyRecord kAnyIssuer = {.keyType = KV_CURVE_P384};
    KvCertInfo info{.mode = KV_CERT_WITH_EXTENSIONS};
    // The result is ignored, because the fields may be filled although the signature is not
    // verified. A key length of zero below means that no public key was found.
    KvCertParse(der.data(), Size32(der), &kAnyIssuer, false, &info);
    if (info.publicKey.keyLen == 0) return false;
    // The fields are views into the input and not copies, so each must lie within it.
    for (const ByteSpan field : {info.issuer, info.subject, info.serial, info.validity, info.extensions}) {
        Insist(field.empty() || (field.data() >= der.data() && field.data() + field.size() <= der.data() + der.size()),
               "a field lies in its certificate");
    }
    // As its own issuer, so that the key that verifies is hostile too.
    KvCertInfo verified{.mode = KV_CERT_WITH_SIGNATURE};
    // Only a certificate that verifies under its own public key counts as taken. One from another
    // issuer returns false, though its fields have been checked by then.
    return KvCertParse(der.data(), Size32(der), &info.publicKey, true, &verified) == 0;
}

bool ReadKeyOrSignature(ByteSpan der) {
    bool taken = false;
    for (const u32 type : {KV_KEY_RSA, KV_KEY_SM2}) {
        KvKeyRecord key{};
        taken |= KvParsePublicKey(der.data(), Size32(der), type, &key) == 0;
    }
    FetchOutput([&](u8* out, u32* len) { return KvEccSigDerToFixed(der.data(), Size32(der), 32, out, len); });
    // The call stands before taken, so that it runs even when a public key was already accepted.
    return FetchOutput([&](u8* out, u32* len) { return KvEccSigDerToRaw(der.data(), Size32(der), out, len); }) || taken;
}

bool Run(ByteSpan der) {
    KvDerTree tree;
    // The nodes belong to tree and are walked only after a successful parse. A failure does not
    // stop the other readers, which get the raw bytes.
    if (KvDerParse(der.data(), Size32(der), Out(tree)) == 0) ReadNodes(tree.get());
    // Kept in a variable so that both readers run whatever the other returns.
    const bool isCertificate = ReadCertificate(der);
    return ReadKeyOrSignature(der) || isCertificate;
}

Bytes ReadPem(const std::filesystem::path& path) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path.c_str(), "r"), BIO_free);
    u8* data = nullptr;
    long size = 0;
    // OpenSSL allocates the buffer for the first matching block, and the caller owns it: it is
    // copied into der, then released with OPENSSL_free.
    Insist(PEM_bytes_read_bio(&data, &size, nullptr, PEM_STRING_X509, file.get(), nullptr, nullptr) == 1,
           "the system's certificates can be read");
    Bytes der(data, data + size);
    OPENSSL_free(data);
    return der;
}

std::vector<Bytes> Seeds() {
    // The handwritten lengths must match the random parts. The signature's 45 is 69 bytes: 2 + 32
    // for the first number and 2 + 33 for the second, whose 80 would read as negative without the
    // 00 before it. The RSA key's 89 is 137: 3 + 129 for the modulus and 5 for the exponent. The
    // last seed has the form of an uncompressed point, 04 and two coordinates of 32 bytes.
    std::vector<Bytes> seeds = {ReferenceKey::Sm2().Certificate(), ReferenceKey::Rsa(1024).Certificate(),
                                Join({Hex("3045 0220 01"), RandomBytes(31), Hex("0221 0080"), RandomBytes(31)}),
                                Join({Hex("308189 028181 00C1"), RandomBytes(127), Hex("0203 010001")}),
                                Join({Hex("04"), RandomBytes(64)})};
    for (const auto& entry : std::filesystem::directory_iterator(kRealCertificates)) {
        seeds.push_back(ReadPem(entry.path()));
    }
    return seeds;
}

}  // namespace

extern const FuzzTarget kDerTarget = {"der", Run, Seeds};
