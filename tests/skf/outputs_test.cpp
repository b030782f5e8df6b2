// Every output of variable length. GM/T 0016 callers ask for the length with no output, or offer some room, and when
// the answer is SAR_BUFFER_TOO_SMALL they call again with the length that came back. That second call must give the
// whole output, as if the first never ran.
#include <functional>

#include "tests/skf/skf_fixture.h"

using namespace std::literals;

namespace {

using OutputCall = std::function<ULONG(BYTE* out, ULONG* len)>;

struct OutputCase {
    const char* name;
    std::function<void()> start;  // what comes before each call, or nothing
    OutputCall call;
    std::function<bool(const Bytes&)> isRight;
};

// The loop of a caller that first offers one byte.
Bytes AfterTooLittleRoom(const OutputCall& call) {
    Bytes out(1);
    ULONG len = Size32(out);
    const ULONG first = call(out.data(), &len);
    EXPECT_RESULT(first, SAR_BUFFER_TOO_SMALL);
    if (first != SAR_BUFFER_TOO_SMALL || len <= 1) return {};
    out.assign(len, 0);
    EXPECT_OK(call(out.data(), &len));
    out.resize(std::min<size_t>(len, out.size()));
    return out;
}

std::function<bool(const Bytes&)> Is(const Bytes& expected) {
    return [expected](const Bytes& got) { return got == expected; };
}

BLOCKCIPHERPARAM WithIv(ByteSpan iv, bool pad) {
    BLOCKCIPHERPARAM param{};
    std::ranges::copy(iv, param.IV);
    param.IVLen = Size32(iv);
    param.PaddingType = pad ? SKF_PADDING_PKCS5 : SKF_PADDING_NONE;
    return param;
}

class SkfOutputs : public SkfTest {};

TEST_F(SkfOutputs, AShortBufferAnswersWithTheLengthForACallThatThenSucceeds) {
    PlugAndLogIn();
    const ReferenceKey exchange = ProvisionSm2();
    const HCONTAINER sm2 = cnt;
    ASSERT_OK(SKF(CreateContainer)(app, "rsa", &cnt));
    const ReferenceKey rsa = GenerateRsa(1024);
    const HCONTAINER rsaCnt = cnt;

    const Bytes message = BytesOfText("Pay 100 to the bearer");
    const Bytes secret = RandomBytes(16);
    const Bytes iv = RandomBytes(16);
    const Bytes data = RandomBytes(40);
    const Bytes encrypted = ReferenceEncrypt(KV_CIPHER_SM4, secret, iv, data, true);
    const Bytes chain = ReferenceEncrypt(KV_CIPHER_SM4, secret, iv, ByteSpan(data).first(32), false);
    const HANDLE onToken = SetKey(secret, SGD_SMS4_CBC);
    const HANDLE forMac = SetKey(secret, SGD_SMS4_ECB);
    const BLOCKCIPHERPARAM padded = WithIv(iv, true);
    const BLOCKCIPHERPARAM chained = WithIv(iv, false);
    HANDLE mac = nullptr;
    HANDLE hash = nullptr;

    const Bytes cert = exchange.Certificate();
    ASSERT_OK(SKF(ImportCertificate)(sm2, FALSE, cert.data(), Size32(cert)));
    ASSERT_OK(SKF(CreateFile)(app, "notes", 16, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT));
    ASSERT_OK(SKF(WriteFile)(app, "notes", 0, secret.data(), 16));
    const Bytes rsaBlock = rsa.Encrypt(message);
    Bytes sm2Blob = CipherBlob(exchange.Encrypt(message));
    HANDLE sha256 = nullptr;
    ASSERT_OK(SKF(DigestInit)(dev, SGD_SHA256, nullptr, nullptr, 0, &sha256));
    Bytes digest(32);
    ULONG digestLen = Size32(digest);
    ASSERT_OK(SKF(Digest)(sha256, message.data(), Size32(message), digest.data(), &digestLen));

    const ReferenceKey bank = ReferenceKey::Rsa(1024);
    const RSAPUBLICKEYBLOB bankBlob = RsaBlob(bank);
    RSAPRIVATEKEYBLOB outside{};
    ASSERT_OK(SKF(GenExtRSAKey)(dev, 1024, &outside));
    const auto outsidePublic = BlobOf<RSAPUBLICKEYBLOB>({BytesOf(outside).first(sizeof(RSAPUBLICKEYBLOB))});
    const Bytes rsaInput = Join({Hex("00 01"), Bytes(128 - 2, 0x5A)});
    const ReferenceKey sm2Outside = ReferenceKey::Sm2();
    const auto sm2Private = BlobOf<ECCPRIVATEKEYBLOB>({BytesOf(u32{256}), Field(sm2Outside.PrivateBytes(), 64)});
    Bytes sm2OutsideBlob = CipherBlob(sm2Outside.Encrypt(message));
    HANDLE made = nullptr;

    const auto withKey = [&](auto function, HANDLE key, ByteSpan in) {
        return [=](BYTE* out, ULONG* len) { return function(key, in.data(), Size32(in), out, len); };
    };
    const auto asText = [](auto function, auto subject) {
        return [=](BYTE* out, ULONG* len) { return function(subject, reinterpret_cast<char*>(out), len); };
    };
    const OutputCase outputs[] = {
        {"EnumDev", nullptr, asText(SKF(EnumDev), TRUE), Is(Join({TextBytes("KVTOKEN00000001"), Bytes(2)}))},
        {"WaitForDevEvent", nullptr,
         [&](BYTE* out, ULONG* len) {
             ULONG event = 0;
             return SKF(WaitForDevEvent)(reinterpret_cast<char*>(out), len, &event);
         },
         Is(Join({TextBytes("KVTOKEN00000001"), Bytes(1)}))},
        {"Transmit", nullptr,  // the command runs twice, which a challenge may
         [&](BYTE* out, ULONG* len) { return SKF(Transmit)(dev, Hex("00 84 00 00 08").data(), 5, out, len); },
         [](const Bytes& got) { return got.size() == 8; }},
        {"EnumApplication", nullptr, asText(SKF(EnumApplication), dev),
         Is(Join({TextBytes(kDefaultApplication), Bytes(2)}))},
        {"EnumContainer", nullptr, asText(SKF(EnumContainer), app), Is(Join({TextBytes("first\0rsa"sv), Bytes(2)}))},
        {"EnumFiles", nullptr, asText(SKF(EnumFiles), app), Is(Join({TextBytes("notes"), Bytes(2)}))},
        {"ReadFile", nullptr, [&](BYTE* out, ULONG* len) { return SKF(ReadFile)(app, "notes", 10, 100, out, len); },
         Is(Join({ByteSpan(secret).last(6)}))},
        {"ExportCertificate", nullptr,
         [&](BYTE* out, ULONG* len) { return SKF(ExportCertificate)(sm2, FALSE, out, len); }, Is(cert)},
        {"ExportPublicKey", nullptr, [&](BYTE* out, ULONG* len) { return SKF(ExportPublicKey)(sm2, FALSE, out, len); },
         Is(Join({BytesOf(EccBlob(exchange))}))},
        {"RSASignData", nullptr,
         [&](BYTE* out, ULONG* len) { return SKF(RSASignData)(rsaCnt, message.data(), Size32(message), out, len); },
         [&](const Bytes& got) { return rsa.VerifiesDigest(KV_HASH_RAW, message, got); }},
        {"RSASignHash", nullptr,
         [&](BYTE* out, ULONG* len) { return SKF(RSASignHash)(rsaCnt, TRUE, sha256, out, len); },
         [&](const Bytes& got) { return rsa.VerifiesMessage(KV_HASH_SHA256, message, got); }},
        {"RSADecrypt", nullptr,
         [&](BYTE* out, ULONG* len) {
             return SKF(RSADecrypt)(rsaCnt, TRUE, rsaBlock.data(), Size32(rsaBlock), out, len);
         },
         Is(message)},
        {"ECCDecrypt", nullptr,
         [&](BYTE* out, ULONG* len) { return SKF(ECCDecrypt)(sm2, FALSE, As<ECCCIPHERBLOB>(sm2Blob), out, len); },
         Is(message)},
        {"RSAExportSessionKey", nullptr,
         [&](BYTE* out, ULONG* len) {
             return SKF(RSAExportSessionKey)(rsaCnt, SGD_SMS4_ECB, &bankBlob, out, len, &made);
         },
         [&](const Bytes& got) { return bank.Decrypt(got).value_or(Bytes()).size() == 16; }},
        {"Encrypt", [&] { EXPECT_OK(SKF(EncryptInit)(onToken, padded)); }, withKey(SKF(Encrypt), onToken, data),
         Is(encrypted)},
        {"EncryptUpdate", [&] { EXPECT_OK(SKF(EncryptInit)(onToken, padded)); },
         withKey(SKF(EncryptUpdate), onToken, data), Is(Join({ByteSpan(encrypted).first(32)}))},
        {"EncryptFinal", nullptr, [&](BYTE* out, ULONG* len) { return SKF(EncryptFinal)(onToken, out, len); },
         Is(Join({ByteSpan(encrypted).last(16)}))},
        {"Decrypt", [&] { EXPECT_OK(SKF(DecryptInit)(onToken, padded)); }, withKey(SKF(Decrypt), onToken, encrypted),
         Is(data)},
        {"DecryptUpdate", [&] { EXPECT_OK(SKF(DecryptInit)(onToken, padded)); },
         withKey(SKF(DecryptUpdate), onToken, encrypted), Is(Join({ByteSpan(data).first(32)}))},
        {"DecryptFinal", nullptr, [&](BYTE* out, ULONG* len) { return SKF(DecryptFinal)(onToken, out, len); },
         Is(Join({ByteSpan(data).last(8)}))},
        {"Mac", [&] { EXPECT_OK(SKF(MacInit)(forMac, &chained, &mac)); },
         [&](BYTE* out, ULONG* len) { return SKF(Mac)(mac, data.data(), 32, out, len); },
         Is(Join({ByteSpan(chain).last(16)}))},
        {"MacFinal",
         [&] {
             EXPECT_OK(SKF(MacInit)(forMac, &chained, &mac));
             EXPECT_OK(SKF(MacUpdate)(mac, data.data(), 32));
         },
         [&](BYTE* out, ULONG* len) { return SKF(MacFinal)(mac, out, len); }, Is(Join({ByteSpan(chain).last(16)}))},
        {"Digest", [&] { EXPECT_OK(SKF(DigestInit)(dev, SGD_SM3, nullptr, nullptr, 0, &hash)); },
         [&](BYTE* out, ULONG* len) { return SKF(Digest)(hash, data.data(), Size32(data), out, len); },
         Is(ReferenceDigest(KV_HASH_SM3, data))},
        {"DigestFinal",
         [&] {
             EXPECT_OK(SKF(DigestInit)(dev, SGD_SM3, nullptr, nullptr, 0, &hash));
             EXPECT_OK(SKF(DigestUpdate)(hash, data.data(), Size32(data)));
         },
         [&](BYTE* out, ULONG* len) { return SKF(DigestFinal)(hash, out, len); },
         Is(ReferenceDigest(KV_HASH_SM3, data))},
        {"ExtRSAPubKeyOperation", nullptr,
         [&](BYTE* out, ULONG* len) {
             return SKF(ExtRSAPubKeyOperation)(dev, &outsidePublic, rsaInput.data(), 128, out, len);
         },
         [&](const Bytes& got) {
             Bytes back(128);
             ULONG backLen = Size32(back);
             EXPECT_OK(SKF(ExtRSAPriKeyOperation)(dev, &outside, got.data(), Size32(got), back.data(), &backLen));
             return back == rsaInput;
         }},
        {"ExtRSAPriKeyOperation", nullptr,
         [&](BYTE* out, ULONG* len) {
             return SKF(ExtRSAPriKeyOperation)(dev, &outside, rsaInput.data(), 128, out, len);
         },
         [&](const Bytes& got) {
             Bytes back(128);
             ULONG backLen = Size32(back);
             EXPECT_OK(SKF(ExtRSAPubKeyOperation)(dev, &outsidePublic, got.data(), Size32(got), back.data(), &backLen));
             return back == rsaInput;
         }},
        {"ExtECCDecrypt", nullptr,
         [&](BYTE* out, ULONG* len) {
             return SKF(ExtECCDecrypt)(dev, &sm2Private, As<ECCCIPHERBLOB>(sm2OutsideBlob), out, len);
         },
         Is(message)},
    };
    for (const OutputCase& output : outputs) {
        SCOPED_TRACE(output.name);
        if (output.start) output.start();
        ULONG asked = 0;
        EXPECT_OK(output.call(nullptr, &asked));
        const Bytes got = AfterTooLittleRoom(output.call);
        EXPECT_TRUE(output.isRight(got));
        EXPECT_GE(asked, got.size()) << "the length that a query gives is room enough";
    }
}

}  // namespace
