/*
 * Plays sequences of slot API calls against a simulated key and reports whether the calls that
 * count succeeded. The first UsedKey of a process fills the card and saves it, and later ones load
 * that saved state, so the handles, keys and ciphertexts in contents serve all errands. RunErrand
 * attaches the slot, logs in, runs one entry of the list and detaches again. The results are
 * gathered in an Errand, which carries on after a failure. What an errand changes on the card
 * stays until the next UsedKey loads the saved state.
 */
#include "tests/fuzz/errands.h"

#include "device/device_manager.h"
#include "slot/attach.h"
#include "tests/os_twin/twin.h"
#include "tests/support/bytes.h"
#include "tests/support/transaction.h"

namespace {

constexpr u32 kSignature = SLOT_KEYSPEC_SIGNATURE;
constexpr u32 kExchange = SLOT_KEYSPEC_EXCHANGE;
constexpr u32 kRsaBits = 1024;
constexpr u32 kSm2Bits = 256;
constexpr u32 kFileSize = 300;
constexpr u32 kRoom = 512;

// Made once, so that all runs in a process start from the same key.
struct Contents {
    // Empty until the key has been filled, which is how the constructor tells the first run from
    // later ones.
    Bytes saved;
    // The handles date from the first filling and are used again after each load, so the errands
    // count on the restored containers keeping them.
    SlotCntHandle rsa = 0;
    SlotCntHandle sm2 = 0;
    Bytes certificate;
    Bytes rsaCiphertext;
    Bytes sm2Ciphertext;
    KvKeyRecord sm2Public{};
    KvKeyRecord rsaPrivate{};
    ReferenceEnvelope envelope;
} contents;

// An errand goes on after a failure, as a careless caller does: `errand << call << call`.
struct Errand {
    const SlotCaller* operator->() const { return &slot; }
    // Zero is success. The language evaluates the left side of << before the right, even for an
    // overloaded operator, so chained calls run from left to right and a later one can use an id
    // or handle that an earlier one filled in. A call made without << does not affect good.
    Errand& operator<<(u32 result) {
        good &= result == 0;
        return *this;
    }
    // For a function whose last arguments are an output and its length.
    template <class Element = u8, class Function, class... Args>
    std::vector<Element> Fetch(Function function, Args... args) {
        // After a failure the result may be empty, so a loop over it simply does nothing.
        std::vector<Element> fetched;
        good &= FetchOutput([&](Element* out, u32* len) { return function(args..., out, len); }, &fetched);
        return fetched;
    }

    const SlotCaller& slot;
    bool good = true;
};

void ReadInformation(Errand& e) {
    // The caller states the structure's size before the call. The rest is zero, so the length
    // checks below also hold if the call fails and writes nothing.
    TokenInfo info{.cbSize = TOKEN_INFO_SIZE};
    u32 numbers[3] = {};
    e << e->SlotGetTokenInfo(kSlot, &info) << e->SlotGetEvent(kSlot, numbers)
      << e->SlotGetPinInfo(kSlot, SLOT_PIN_USER, &numbers[0], &numbers[1], &numbers[2])
      << e->SlotChangeLabel(kSlot, "Label") << e->SlotCachePinVerify(kSlot);
    Insist(info.labelLen <= sizeof(info.label) && info.serialLen <= sizeof(info.serial), "texts fit their fields");
    e.Fetch<char>(e->SlotAppEnum, kSlot);
    SlotAppHandle app = 0;
    // FillKey makes no application of this name, so the result is not counted.
    e->SlotAppOpen(kSlot, "other", &app);
}

void ReadContainers(Errand& e) {
    e.Fetch<char>(e->SlotCntListName, kSlot);
    // FillContainer gave both containers a signature key, an exchange key and a certificate, so on
    // an undisturbed key each of these reads has something to find.
    for (const SlotCntHandle cnt : e.Fetch<u32>(e->SlotCntList, kSlot)) {
        CntInfoRecord info{};
        SlotKeyRecord shortKey{};
        KvKeyRecord key{};
        e << e->SlotCntGetInfo(cnt, &info) << e->SlotCntReadPubKey(cnt, kSignature, &shortKey)
          << e->SlotCntReadPubKey2(cnt, kExchange, &key);
        // Checked whatever the calls returned, since the lengths derive from what the key sent.
        // The records are new for each container, so no length is left over from the one before.
        Insist(info.nameLen <= SLOT_MAX_CNT_NAME_LEN && key.keyLen <= KV_RSA_MAX_BYTES, "lengths fit their fields");
        e.Fetch(e->SlotCntReadCert, cnt, kSignature);
    }
}

void WriteContainer(Errand& e) {
    // If the creation fails, the handle stays 0 and the writes go ahead with it.
    SlotCntHandle cnt = 0;
    e << e->SlotCntCreate(kSlot, "new", &cnt) << e->SlotCntWriteAsymKey(cnt, kSignature, 1, &contents.rsaPrivate)
      << e->SlotCntWriteAsymKey(cnt, kSignature, 0, &contents.rsaPrivate)
      << e->SlotCntWriteCert(cnt, kSignature, contents.certificate.data(), Size32(contents.certificate))
      << e->SlotSetParamEx(cnt, SLOT_PARAM_CERT_VALIDITY, &kSignature, sizeof(kSignature), 0);
}

void DeleteContainers(Errand& e) {
    SlotCntHandle cnt = 0;
    // The sm2 container is found by name and loses its signature key and certificate, while the
    // rsa container goes as a whole. After that contents.rsa names nothing until the card is
    // loaded again.
    e << e->SlotCntFind(kSlot, "sm2", &cnt) << e->SlotCntDelete(cnt, SLOT_DELETE_SIGNATURE | SLOT_DELETE_CERT)
      << e->SlotCntDelete(contents.rsa, SLOT_DELETE_CONTAINER);
}

void ReadFiles(Errand& e) {
    e.Fetch<char>(e->SlotFileEnumName, kSlot);
    for (const u32 zone : {SLOT_ZONE_PUBLIC, SLOT_ZONE_PRIVATE}) {
        for (const u32 id : e.Fetch<u32>(e->SlotFileEnum, kSlot, zone)) {
            FileAttrRecord attributes{};
            FileAttrExRecord extended{};
            e << e->SlotFileGetAttr(kSlot, id, &attributes);
            // Neither this result nor that of the name below is counted, unlike those of the plain
            // attributes and the data.
            e->SlotFileGetAttrEx(kSlot, id, &extended);
            FetchOutput<char>([&](char* out, u32* len) { return e->SlotFileGetName(kSlot, id, out, len); });
            // The size comes from the key, so it is capped before memory is allocated: a claimed
            // 1,000,000 bytes gives a buffer of 65,535. If the attributes could not be read, the
            // size is 0 and so is the read.
            Bytes data(std::min<u32>(attributes.size, UINT16_MAX));
            e << e->SlotFileRead(kSlot, id, data.data(), 0, Size32(data));
        }
    }
}

void WriteFiles(Errand& e) {
    const Bytes data(kFileSize, 1);
    u32 id = 0;
    // Both writes end exactly at the end of their file: offset 1 plus 299 bytes is 300, and in the
    // new file of 600 bytes offset 300 plus 300 is 600. The creation replaces the id of the
    // deleted file, so the last write goes to the new one.
    e << e->SlotFileFindEx(kSlot, "public", &id) << e->SlotFileWrite(kSlot, id, data.data(), 1, kFileSize - 1)
      << e->SlotFileDelete(kSlot, id) << e->SlotFileCreateViaName(kSlot, "new", 2 * kFileSize, SLOT_ZONE_PRIVATE, &id)
      << e->SlotFileWrite(kSlot, id, data.data(), kFileSize, kFileSize);
}

void UseObjects(Errand& e) {
    // The list is fetched in full before the loop, so deleting objects does not disturb the walk.
    // The results inside are not counted.
    for (const u32 id : e.Fetch<u32>(e->SlotObjectList, kSlot, SLOT_OBJECTS_PUBLIC)) {
        SlotCntHandle owner = 0;
        u32 keySpec = 0;
        e->SlotObjectGetCntHandle(kSlot, id, &owner, &keySpec);
        FetchOutput([&](u8* out, u32* len) { return e->SlotObjectRead(kSlot, id, out, len); });
        e->SlotObjectDelete(kSlot, id);
    }
    u32 id = 0;
    // The id of the key pair is overwritten by that of the new object. The object has room for one
    // byte, and the first byte of its own id serves as the data.
    e << e->SlotObjectGetKeyPairId(contents.sm2, kExchange, nullptr, nullptr, &id)
      << e->SlotObjectCreate(kSlot, SLOT_OBJECT_CERT, 1, &id) << e->SlotObjectWrite(kSlot, id, BytesOf(id).data(), 1);
}

void GenerateKeys(Errand& e) {
    SlotCntHandle cnt = 0;
    u32 match = 0;
    // The new container gets an SM2 signature key, while the rsa container's exchange key is
    // generated anew. contents.rsaCiphertext was made for the former key, so it fits again only
    // once the card is reloaded.
    e << e->SlotCntCreate(kSlot, "new", &cnt)
      << e->SlotCntGenKey(cnt, kSignature, SLOT_KEYGEN_ECC, kSm2Bits, SLOT_SIGN_MODE_ALL)
      << e->SlotCntGenKey(contents.rsa, kExchange, SLOT_KEYGEN_RSA, kRsaBits, SLOT_SIGN_MODE_ALL)
      << e->SlotCntCheckKeypairMatch(contents.rsa, kExchange, &match);
}

// The handle from SlotHashInit links the three steps. If that call fails, the others run with
// handle 0.
void Sign(Errand& e, SlotCntHandle cnt, u32 alg, const std::string& message) {
    SlotHashHandle hash = 0;
    e << e->SlotHashInit(kSlot, alg, &hash) << e->SlotHashData(hash, TextBytes(message).data(), Size32(message), 1);
    e.Fetch(e->SlotCntSignHash, cnt, kSignature, hash);
}

void SignPlainData(Errand& e) {
    Sign(e, contents.rsa, KV_HASH_SHA256, "plain");
    Sign(e, contents.sm2, KV_HASH_SM3, "plain");
    Sign(e, contents.rsa, SLOT_HASH_SHA256, "hashed by the key");
}

void SignTransactions(Errand& e) {
    Sign(e, contents.rsa, KV_HASH_SHA256, Transaction(Encoding::Gbk));
    Sign(e, contents.sm2, KV_HASH_SM3, Transaction(Encoding::Utf8, 1500));
}

void Decrypt(Errand& e) {
    for (const auto& [cnt, ciphertext] :
         {std::pair(contents.rsa, &contents.rsaCiphertext), std::pair(contents.sm2, &contents.sm2Ciphertext)}) {
        e.Fetch(e->SlotCntDec, cnt, kExchange, SLOT_CRYPT_FINAL, ciphertext->data(), Size32(*ciphertext));
    }
    const Bytes& whole = contents.sm2Ciphertext;
    // A single byte is encrypted; the ciphertext only lends its first byte as input.
    e.Fetch(e->SlotCntEnc, contents.sm2, kExchange, SLOT_CRYPT_FINAL, whole.data(), 1U);
    Bytes plain(whole.size());
    // The same ciphertext now comes in two pieces, all but the last byte and then that byte with
    // the final flag. The results are not counted.
    for (const auto& [algWord, piece] : {std::pair(0U, ByteSpan(whole).first(whole.size() - 1)),
                                         std::pair(SLOT_CRYPT_FINAL, ByteSpan(whole).last(1))}) {
        // The length is both the room and the result, so it is set afresh for each piece;
        // otherwise the second call would see what the first one left.
        u32 length = Size32(plain);
        e->SlotCntDec(contents.sm2, kExchange, algWord, piece.data(), Size32(piece), plain.data(), &length);
    }
    e.Fetch(e->SlotCntEnc, contents.rsa, kExchange, SLOT_CRYPT_FINAL, TextBytes(kPin).data(), 1U);
}

// The request is taken by value because the call writes its answers into it. The answer lengths
// are checked even if the call fails.
void Attest(Errand& e, SlotCntHandle cnt, SlotDevSignRequest request) {
    e << e->SlotCntGetDevSignature(cnt, kSignature, &request);
    Insist(request.answer1Len <= sizeof(request.answer1) && request.answer2Len <= sizeof(request.answer2) &&
               request.answer3Len <= sizeof(request.answer3),
           "answers fit their fields");
}

void ImportAndAttest(Errand& e) {
    const SlotEnvelopeRecord envelope = contents.envelope.Record();
    const Bytes data(16, 1);
    KvKeyRecord temporary{};
    // FillKey made the envelope for the sm2 container's signature key, so the import names that
    // key besides the exchange key.
    e << e->SlotGenTempAsymKey2(kSlot, SLOT_KEYGEN_RSA, kRsaBits, &temporary)
      << e->SlotCntEnvImportAsymKey2(contents.sm2, kExchange, kSignature, &envelope, nullptr);
    Attest(e, contents.rsa, {.hashAlg = KV_HASH_SHA256, .data = data.data(), .dataLen = Size32(data)});
    // The public key goes in as bare bytes, two coordinates of KV_SM2_BYTES each.
    const u8* point = BytesOf(contents.sm2Public.sm2).data();
    Attest(e, contents.sm2, {.kind = SLOT_DEVSIGN_PUBLIC_KEY, .publicKey = point, .publicKeyLen = 2 * KV_SM2_BYTES});
    // The container is named by the upper 16 bits of its handle: a handle of 0x00020001 would give
    // 2.
    const u32 keys[] = {1, contents.rsa >> 16, kSignature};
    const SlotPubKeyProtectRequest protect{0, data.data(), Size32(data)};
    e.Fetch(e->SlotCntReadEncryptedPubKey, kSlot, keys, &protect);
}

void UseSessionKeys(Errand& e) {
    const Bytes data(40, 1);
    const SlotSKeyInfo info{
        .size = sizeof(info), .kind = SLOT_SKEY_WRAPPED, .wrapKeySpec = kExchange, .algorithm = KV_CIPHER_SM4};
    SlotSKeyHandle key{};
    // The ciphertext holds 16 bytes that FillContainer encrypted for this container's exchange
    // key, just the length of an SM4 key.
    e << e->SlotSKeyImport(contents.rsa, &info, contents.rsaCiphertext.data(), Size32(contents.rsaCiphertext), &key);
    Bytes ciphertext = data;
    // The first round encrypts and the second decrypts what the first produced. The result is not
    // compared with the data.
    for (const u32 encrypt : {1U, 0U}) {
        const SlotSKeyOpParams params{KV_CIPHER_SM4, encrypt, SLOT_SKEY_MODE_CBC, 1, 16, {}};
        e << e->SlotSKeyOperationInit(key.cnt, key.keyId, &params);
        // The 40 bytes are two blocks of 16 and 8 bytes over, so the output may be split between
        // the update and the final call. The two parts must be joined in this order before the
        // next round.
        const Bytes head =
            e.Fetch(e->SlotSKeyOperationUpdate, key.cnt, key.keyId, ciphertext.data(), Size32(ciphertext));
        ciphertext = Join({head, e.Fetch(e->SlotSKeyOperationFinal, key.cnt, key.keyId)});
    }
    e << e->SlotSKeyCreate(contents.sm2, KV_CIPHER_SM4, 0, nullptr, nullptr, nullptr, &key);

    const KvKeyRecord* peer = &contents.sm2Public;
    KvKeyRecord temporary{};
    SlotSKeyHandle agreement{};
    // The second call needs the handle that the first one returns, and the third does both steps
    // at once. One public key stands in for both keys of the other side, so no second party is
    // needed.
    e << e->SlotSm2KeyAgreeGenData(contents.sm2, kExchange, KV_CIPHER_SM4, 0, data.data(), 5, &temporary, &agreement)
      << e->SlotSm2KeyAgreeGenKey(agreement.cnt, agreement.keyId, data.data(), 3, peer, peer, &key)
      << e->SlotSm2KeyAgreeGenDataAndKey(contents.sm2, kExchange, KV_CIPHER_SM4, 0, data.data(), 5, data.data(), 3,
                                         peer, peer, &temporary, 0, &key);
}

void ChangePins(Errand& e) {
    const ByteSpan pin = TextBytes(kPin);
    // The new PIN stays on the card until the saved state is loaded, and RunErrand logs in with
    // kPin. Another errand therefore needs a new UsedKey first.
    e << e->ChangePin(kSlot, kPin, "135791") << e->VerifyPin(kSlot, "135791");
    // The key refuses both.
    std::ignore = e->VerifyPin(kSlot, "00000000", SLOT_PIN_ADMIN);
    e->SlotUnblockPin(kSlot, TextBytes("00000000").data(), 8, pin.data(), Size32(pin));
}

void UseParameters(Errand& e) {
    u32 number = 0;
    SlotCosFeatures features{.version = 1};
    SlotDeviceParam parameter{};
    SlotProtectKeyInfo protectKey{};
    TokenParamBlock block{};
    u32 blockSize = sizeof(block);
    Bytes random(kRoom);
    // SlotSetParam writes back what SlotGetParam has just read, so the order matters: the other
    // way round it would store zeros.
    e << e->SlotGetCharSet(kSlot, &number) << e->SlotGetLangId(kSlot, &number) << e->SlotGetFontType(kSlot, &number)
      << e->SlotGetCosFeatures(kSlot, &features) << e->SlotGetParam(kSlot, &parameter)
      << e->SlotSetParam(kSlot, &parameter) << e->SlotGetProtectKeyInfo(kSlot, &protectKey)
      << e->SlotGetParamEx(kSlot, SLOT_PARAM_TYPE_TOKEN, &block, &blockSize, 0) << e->SlotSet2GSignTimeOut(kSlot, 60)
      << e->SlotGenRand(kSlot, random.data(), 40);
    e.Fetch<u32>(e->SlotGetCharSetList, kSlot);
    e.Fetch<u32>(e->SlotGetLangIdList, kSlot);
    // The three functions share one signature, so one loop can fetch from each.
    for (const auto get : {e->SlotGetCfcaId, e->SlotGetChipSn, e->SlotGetMediaId}) e.Fetch(get, kSlot);
}

void Initialise(Errand& e) {
    // The text is the new user PIN and its length must match, 6 for "135791". The login after the
    // initialisation has to use it, as kPin no longer applies, and must precede the new container.
    SlotInitInfo info{.initType = SLOT_INIT_WITH_PIN, .text2 = "135791", .text2Len = 6};
    SlotCntHandle cnt = 0;
    e << e->SlotInitToken(kSlot, &info) << e->VerifyPin(kSlot, "135791") << e->SlotCntCreate(kSlot, "new", &cnt);
    SlotAppHandle app = 0;
    // The second application is made, listed and deleted without its results being counted.
    e->SlotAppCreate(kSlot, "other", "12345678", 8, 6, "135791", 6, 6, SLOT_RIGHTS_ANYONE, &app);
    FetchOutput<char>([&](char* out, u32* len) { return e->SlotAppEnum(kSlot, out, len); });
    e->SlotAppDelete(kSlot, "other");
}

// The position in the list is the number that RunErrand takes. With fewer entries than kErrands
// the rest would be null pointers, so the list and the constant must change together.
constexpr std::array<void (*)(Errand&), kErrands> kErrandList = {
    ReadInformation, ReadContainers, WriteContainer, DeleteContainers, ReadFiles, WriteFiles,
    UseObjects,      GenerateKeys,   SignPlainData,  SignTransactions, Decrypt,   ImportAndAttest,
    UseSessionKeys,  ChangePins,     UseParameters,  Initialise};

// The signature key is returned because the envelope and the attestation need its public half. The
// ciphertext is for the exchange key, the one that Decrypt and UseSessionKeys name.
ReferenceKey FillContainer(Errand& e, SlotCntHandle cnt, u32 bits, Bytes& ciphertext) {
    const ReferenceKey signer = e->Generate(cnt, kSignature, bits);
    const Bytes certificate = signer.Certificate({.subject = "Customer " + std::to_string(bits)});
    e << e->SlotCntWriteCert(cnt, kSignature, certificate.data(), Size32(certificate));
    ciphertext = e->Generate(cnt, kExchange, bits).Encrypt(Bytes(16, 1));
    return signer;
}

void FillKey(const SlotCaller& slot) {
    Errand e{slot};
    // The login comes first, before the containers, keys and files are made.
    e << e->VerifyPin(kSlot, kPin);
    contents.rsa = e->NewContainer(kSlot, "rsa");
    FillContainer(e, contents.rsa, kRsaBits, contents.rsaCiphertext);
    contents.sm2 = e->NewContainer(kSlot, "sm2");
    const ReferenceKey sm2 = FillContainer(e, contents.sm2, kSm2Bits, contents.sm2Ciphertext);
    contents.sm2Public = sm2.PublicRecord();
    contents.envelope = ReferenceKey::Sm2().Envelope(sm2, SLOT_ENVELOPE_SM4);
    contents.rsaPrivate = ReferenceKey::Rsa(kRsaBits).PrivateRecord();
    contents.certificate = ReferenceKey::Rsa(kRsaBits).Certificate({.subject = "Customer 1024"});

    // The id is overwritten by each creation and not kept. The errands find these objects again by
    // listing them or by the name "public".
    u32 id = 0;
    e << e->SlotObjectCreate(kSlot, SLOT_OBJECT_DATA, 1, &id)
      << e->SlotFileCreateViaName(kSlot, "public", kFileSize, SLOT_ZONE_PUBLIC, &id)
      << e->SlotFileCreateViaName(kSlot, "private", kFileSize, SLOT_ZONE_PRIVATE, &id);
    // A failure ends the run here, since otherwise a half-filled card would be saved and each
    // later run would start from it.
    Insist(e.good, "the key can be filled");
}

// Called from the initialiser of slot_, so the flag is set before the SlotCaller is built. In the
// constructor's body it would come too late.
SlotGetFunctionListFn WithoutUi() {
    twinMachine.service = true;
    return SlotGetFunctionList;
}

}  // namespace

UsedKey::UsedKey() : slot_(WithoutUi()) {
    AddKey({.userPin = kPin, .confirmPinChange = true, .confirmKeyGeneration = true, .confirmSettings = true});
    // The first time, Slots makes the library find the key before it is filled. The slot is then
    // detached, because RunErrand attaches it itself.
    if (contents.saved.empty()) {
        slot_.Slots();
        FillKey(slot_);
        contents.saved = card().Save();
        DetachSlotToken(kSlot, Notify::No, kDetachedByUs);
    } else {
        SlotIds removed;
        SlotIds arrived;
        // Later runs only let the device manager notice the new key, with no attachment and no
        // filling.
        DevMgrRefresh(removed.ids.data(), &removed.count, arrived.ids.data(), &arrived.count);
    }
    // Both paths end with the same load, so the first run starts from the same card as the others.
    card().Load(contents.saved);
}

bool UsedKey::RunErrand(size_t errand, const std::function<void()>& meddle) const {
    if (AttachSlotToken(kSlot) != 0) return false;
    Errand e{slot_};
    e << e->VerifyPin(kSlot, kPin);
    // The containers and files are read before meddle is called, so the errand meets a key that
    // has changed since the library last read it. These reads count towards the result too.
    if (meddle) {
        ReadContainers(e);
        ReadFiles(e);
        meddle();
    }
    // A number outside the list makes at() throw.
    kErrandList.at(errand)(e);
    // Each call must give back the locks that it took, even when it fails. The depth is read while
    // the slot is still attached.
    Insist(DevMgrLockDepth(kSlot) == 0, "the key is released");
    DetachSlotToken(kSlot, Notify::No, kDetachedByUs);
    return e.good;
}
