// Every call that writes to the key, cut off at each of its commands in turn. That takes a minute, so only a
// share of the cases runs unless KV_WHOLE_SWEEP is set.
#include <cstdlib>
#include <map>
#include <set>

#include "build_settings.h"
#include "common/os/shared_memory.h"
#include "tests/slot/slot_fixture.h"
#include "token/fs/image.h"

namespace {

constexpr char kNewPin[] = "135791";
constexpr char kEmptyContainer[] = "an empty container";
constexpr u32 kRsaBits = 1024;
constexpr u64 kLongerThanAnImageIsFreshMs = 1000;
constexpr size_t kShortRoundStep = 5;
constexpr char kFiller[] = "filler ";
// The key's answer when the two halves that it is asked to check are not one pair.
constexpr u32 kNotOnePair = DEV_E_CARD_STATUS + 0x6A80;

// All that a caller can find on the key, by names such as "bank/signature/cert" and "file/notes".
using Contents = std::map<std::string, std::string>;

// A checking error, which by ISO/IEC 7816-4 leaves the card's memory as it was, as a key gives it in plain.
void RefuseUnrun(sim::Key& key, size_t nth) {
    key.Impersonate([&key, nth, count = size_t{0}](sim::ByteView command) mutable {
        return ++count == nth ? sim::Bytes{0x69, 0x85} : key.card().Transmit(command);
    });
}

struct Fault {
    const char* name;
    void (*arm)(sim::Key& key, size_t nth);
};
constexpr Fault kFaults[] = {
    {"pulled before", [](sim::Key& key, size_t nth) { key.PullAtCommand(nth); }},
    {"pulled after", [](sim::Key& key, size_t nth) { key.PullAfterCommand(nth); }},
    {"answer lost to", [](sim::Key& key, size_t nth) { key.LoseAnswer(nth); }},
    {"refused unrun", RefuseUnrun},
};

struct WritingCall {
    const char* name;
    std::vector<std::string> changes;  // the beginnings of the names that it is asked to change
    std::function<u32()> run;
    std::vector<std::string> tidies = {};  // what it also removes, but need not in order to succeed
    u32 result = 0;                        // when nothing goes wrong
    bool drawsKey = false;                 // so no two runs end alike
};

// The part of the contents whose names begin with one of the prefixes, or with `matching` false the rest.
Contents Select(Contents contents, const std::vector<std::string>& prefixes, bool matching = true) {
    std::erase_if(contents, [&](const auto& item) {
        return matching != std::ranges::any_of(prefixes, [&](auto& prefix) { return item.first.starts_with(prefix); });
    });
    return contents;
}

Contents LeftAlone(const Contents& contents, const WritingCall& call) {
    return Select(Select(contents, call.changes, false), call.tidies, false);
}

// Short enough to read in a failure.
std::string Describe(u32 result, ByteSpan bytes) {
    if (result != 0) return "error " + ResultText(result);
    return std::to_string(bytes.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string_view>()(AsText(bytes)));
}

class FaultSweep : public SlotTest {
protected:
    ~FaultSweep() override {
        if (image_) KvShmClose(image_);
    }

    // With `full`, every key slot is taken first, so that a new pair can only replace the old one in its slot.
    void Sweep(const sim::CardOptions& options, bool full = false) {
        Plug(options);
        ShareTheImage();
        Furnish();
        if (full) {
            TakeEveryKeySlot();
            step_ = 1;  // its few calls are swept whole
        }
        saved_ = card().Save();
        Restore();
        before_ = Read();
        for (const u32 keySpec : {kSignature, kExchange}) {
            ASSERT_EQ(IsAPair(bank_, keySpec), std::optional(true)) << "the check of pairs sees them";
        }
        for (const WritingCall& call : Calls()) Sweep(call);
        std::printf("%zu interrupted calls, of which %zu still succeeded; %zu refused\n", runs_, successes_, refusals_);
    }

    [[nodiscard]] size_t Refusals() const { return refusals_; }

private:
    void Sweep(const WritingCall& call) {
        Restore();
        const size_t start = key(0).commandCount();
        EXPECT_RESULT(call.run(), call.result) << call.name;
        const size_t commands = key(0).commandCount() - start;
        const Contents done = Select(Read(), call.changes);
        EXPECT_EQ(done != Select(before_, call.changes), call.result == 0) << call.name;
        EXPECT_EQ(PairsThatDoNotMatch(), std::set<std::string>{}) << call.name;

        Refuse(call);
        for (const Fault& fault : kFaults) {
            for (size_t nth = 1; nth <= commands; ++nth) {
                if (++cases_ % step_ != 0) continue;
                ++runs_;
                SCOPED_TRACE(testing::Message() << call.name << ", " << fault.name << " command " << nth);
                Interrupt(call, fault, nth, done);
            }
        }
    }

    // A call that the key's user refuses has changed nothing, and each container still names the key that the card
    // holds, as the key reads it afresh.
    void Refuse(const WritingCall& call) {
        Restore();
        card().SetButton(sim::Button::Refuse);
        const u32 result = call.run();
        card().SetButton(sim::Button::Approve);
        if (result == call.result) return;  // it did not ask
        ++refusals_;
        EXPECT_EQ(result, SLOT_E_CANCELLED) << call.name << " refused: " << ResultText(result);
        ReplugAfterAWhile();
        SlotCachePinVerify(kSlot);
        EXPECT_EQ(Read(), before_) << call.name << " refused";
        EXPECT_EQ(PairsThatDoNotMatch(), std::set<std::string>{}) << call.name << " refused";
    }

    void Interrupt(const WritingCall& call, const Fault& fault, size_t nth, const Contents& done) {
        Restore();
        const size_t start = key(0).commandCount();
        fault.arm(key(0), nth);
        const u32 result = call.run();
        key(0).Impersonate(nullptr);
        ASSERT_GE(key(0).commandCount() - start, nth) << "the fault never struck";
        EXPECT_TRUE(IsFree(kSlot));

        // The library goes on with what it remembers of the key.
        if (!key(0).plugged()) Replug();
        SlotCachePinVerify(kSlot);
        EXPECT_EQ(TriesLeft(), sim::kPinTries);
        const Contents after = Read();
        EXPECT_EQ(LeftAlone(after, call), LeftAlone(before_, call));
        if (result != 0 && result != SLOT_E_OLD_KEY_LOST) {
            EXPECT_EQ(KeysAtOddsWithTheirCertificates(), std::set<std::string>{})
                << "and the call said nothing of it: " << ResultText(result);
        }
        EXPECT_EQ(PairsThatDoNotMatch(), std::set<std::string>{}) << ResultText(result);
        if (result == 0) {
            ++successes_;
            ExpectDone(call, Select(after, call.changes), done);
        }

        // The later calls need free key slots.
        for (const SlotCntHandle filler : fillers_) EXPECT_OK(SlotCntDelete(filler, SLOT_DELETE_CONTAINER));
        const Contents later = MakeLaterCalls();
        ReplugAfterAWhile();
        // Writing a certificate clears empty containers away.
        Contents expected = Select(after, {kFiller}, false);
        std::erase_if(expected, [](const auto& item) { return item.second == kEmptyContainer; });
        expected.insert(later.begin(), later.end());
        EXPECT_EQ(Read(), expected);
    }

    void ExpectDone(const WritingCall& call, const Contents& changed, const Contents& done) const {
        EXPECT_RESULT(0, call.result);
        if (!call.drawsKey) {
            EXPECT_EQ(changed, done);
            return;
        }
        ASSERT_EQ(changed.size(), 1U);
        EXPECT_NE(changed, Select(before_, call.changes));
        EXPECT_TRUE(changed.begin()->second.ends_with(", a pair")) << changed.begin()->second;
    }

    std::vector<WritingCall> Calls() {
        const auto generate = [this](const char* name, const char* changes, SlotCntHandle cnt, u32 keySpec, u32 bits) {
            const u32 alg = bits == kSm2Bits ? SLOT_KEYGEN_ECC : SLOT_KEYGEN_RSA;
            const auto run = [=, this] { return SlotCntGenKey(cnt, keySpec, alg, bits, SLOT_SIGN_MODE_ALL); };
            return WritingCall{.name = name, .changes = {changes}, .run = run, .drawsKey = true};
        };
        const auto import = [this](u32 keySpec) {
            return [=, this, envelope = imported_.Envelope(*opener_, SLOT_ENVELOPE_SM4)] {
                const SlotEnvelopeRecord record = envelope.Record();
                return SlotCntEnvImportAsymKey2(target_, keySpec, kSignature, &record, nullptr);
            };
        };
        const auto writePlainPair = [this] {
            const KvKeyRecord pair = imported_.PrivateRecord();
            KV_TRY(SlotCntWriteAsymKey(target_, kExchange, 1, &pair));
            return SlotCntWriteAsymKey(target_, kExchange, 0, &pair);
        };
        // Over a pair in the lowest slots, of the same kind, where the old key's slot was the first one free.
        const auto writePublicHalf = [this] {
            const KvKeyRecord pub = ReferenceKey::Rsa(kRsaBits, 1).PublicRecord();
            return SlotCntWriteAsymKey(bank_, kExchange, 0, &pub);
        };
        const auto certify = [this](const char* subject) {
            return [this, cert = targetExchange_->Certificate({.subject = subject})] {
                return SlotCntWriteCert(target_, kExchange, cert.data(), Size32(cert));
            };
        };
        const auto createFile = [this](const char* name, u32 zone) {
            return [=, this] {
                u32 id = 0;
                return SlotFileCreateViaName(kSlot, name, 1500, zone, &id);
            };
        };
        const auto writeFile = [this](u32 id) {
            return [=, this, data = RandomBytes(1700)] { return SlotFileWrite(kSlot, id, data.data(), 30, 1700); };
        };
        const auto createContainer = [this] {
            SlotCntHandle cnt = 0;
            return SlotCntCreate(kSlot, "a new container", &cnt);
        };
        const auto unblock = [this] {
            const ByteSpan admin = TextBytes(KV_INITIAL_SO_PIN);
            const ByteSpan pin = TextBytes(kNewPin);
            return SlotUnblockPin(kSlot, admin.data(), Size32(admin), pin.data(), Size32(pin));
        };
        const auto deleteFrom = [this](u32 what) { return [=, this] { return SlotCntDelete(target_, what); }; };
        if (!fillers_.empty()) {
            return {
                generate("generate over a pair", "target/exchange/key", target_, kExchange, kSm2Bits),
                generate("generate a certified key anew", "bank/signature/key", bank_, kSignature, kRsaBits),
                {"write a plain pair over a pair", {"target/exchange/key"}, writePlainPair},
            };
        }
        return {
            {"create a container", {"a new container"}, createContainer},
            {"delete a container", {"target"}, deleteFrom(SLOT_DELETE_CONTAINER)},
            {"delete a key", {"target/signature/key"}, deleteFrom(SLOT_DELETE_SIGNATURE | SLOT_DELETE_KEY_PAIR)},
            {"delete a certificate", {"target/signature/cert"}, deleteFrom(SLOT_DELETE_SIGNATURE | SLOT_DELETE_CERT)},
            generate("generate a key", "old/exchange/key", old_, kExchange, kSm2Bits),
            generate("generate a certified key anew", "bank/signature/key", bank_, kSignature, kRsaBits),
            generate("generate into a lower slot", "target/signature/key", target_, kSignature, kSm2Bits),
            {"import a key", {"target/exchange/key"}, import(kExchange)},
            {"import over the key that opens it", {"target/signature/key"}, import(kSignature)},
            {"write a plain pair", {"target/exchange/key"}, writePlainPair},
            {"write the public half of another key", {"bank/exchange/key"}, writePublicHalf},
            {"write a certificate", {"target/exchange/cert"}, certify("Carol")},
            {"renew a certificate", {"target/exchange/cert"}, certify("old"), {"old"}},
            {"create a public file", {"file/new"}, createFile("new", SLOT_ZONE_PUBLIC)},
            {"create a private file", {"file/new"}, createFile("new", SLOT_ZONE_PRIVATE)},
            {"create a file that exists", {}, createFile("notes", SLOT_ZONE_PUBLIC), {}, SLOT_E_NAME_EXISTS},
            {"write a public file", {"file/notes"}, writeFile(notes_)},
            {"write a private file", {"file/diary"}, writeFile(diary_)},
            {"delete a public file", {"file/notes"}, [this] { return SlotFileDelete(kSlot, notes_); }},
            {"delete a private file", {"file/diary"}, [this] { return SlotFileDelete(kSlot, diary_); }},
            {"change the PIN", {"PIN"}, [this] { return ChangePin(kSlot, kPin, kNewPin); }},
            {"unblock the PIN", {"PIN"}, unblock},
        };
    }

    // Leaves gaps among the containers, key slots, certificates and blocks, so that new things land between old ones.
    void Furnish() {
        ASSERT_OK(VerifyPin(kSlot, kPin));
        bank_ = NewCertifiedContainer("bank");
        const Bytes cert = Generate(bank_, kExchange, kRsaBits).Certificate({.subject = "bank, exchange"});
        ASSERT_OK(SlotCntWriteCert(bank_, kExchange, cert.data(), Size32(cert)));
        const SlotCntHandle gap = NewCertifiedContainer("gap");
        Generate(gap, kExchange, kSm2Bits);
        old_ = NewCertifiedContainer("old");
        target_ = NewCertifiedContainer("target");
        targetExchange_.emplace(Generate(target_, kExchange, kSm2Bits));
        KvKeyRecord opener{};
        ASSERT_OK(SlotCntReadPubKey2(target_, kSignature, &opener));
        opener_.emplace(opener);
        ASSERT_OK(SlotCntDelete(gap, SLOT_DELETE_CONTAINER));

        notes_ = FurnishZone(SLOT_ZONE_PUBLIC, "notes");
        diary_ = FurnishZone(SLOT_ZONE_PRIVATE, "diary");
    }

    // As many containers as the key takes are made first: making one more would clear away those without a
    // certificate. They then take the key slots that are left, until none is.
    void TakeEveryKeySlot() {
        const size_t made = Fetch<u32>([&](u32* out, u32* n) { return SlotCntList(kSlot, out, n); }).size();
        for (size_t i = made; i < Info(kSlot).containerCount; ++i) {
            fillers_.push_back(NewContainer(kSlot, kFiller + std::to_string(i)));
        }
        u32 generated = SlotCntGenKey(old_, kExchange, SLOT_KEYGEN_ECC, kSm2Bits, 0);
        for (const SlotCntHandle filler : fillers_) {
            for (const u32 keySpec : {kSignature, kExchange}) {
                if (generated == 0) generated = SlotCntGenKey(filler, keySpec, SLOT_KEYGEN_ECC, kSm2Bits, 0);
            }
        }
        ASSERT_OK(generated);
        // A new key that need not replace one finds no slot.
        const auto envelope = imported_.Envelope(*opener_, SLOT_ENVELOPE_SM4);
        const SlotEnvelopeRecord record = envelope.Record();
        ASSERT_EQ(SlotCntEnvImportAsymKey2(target_, kExchange, kSignature, &record, nullptr), SLOT_E_NO_FREE_ENTRY);
    }

    // Gives a file that lies on both sides of another.
    u32 FurnishZone(u32 zone, const std::string& name) {
        const u32 filled = NewFile("filled gap", zone, 600);
        NewFile("beside " + name, zone, 100);
        const u32 open = NewFile("open gap", zone, 300);
        NewFile("behind " + name, zone, 100);
        const u32 spacer = NewFile("spacer", zone, 1500);
        NewFile("last after " + name, zone, 100);
        for (const u32 id : {filled, spacer}) EXPECT_OK(SlotFileDelete(kSlot, id));
        const u32 id = NewFile(name, zone, 1800);
        EXPECT_OK(SlotFileDelete(kSlot, open));
        return id;
    }

    SlotCntHandle NewCertifiedContainer(const std::string& name) {
        const SlotCntHandle cnt = NewContainer(kSlot, name);
        const Bytes cert = Generate(cnt, kSignature, kSm2Bits).Certificate({.subject = name});
        EXPECT_OK(SlotCntWriteCert(cnt, kSignature, cert.data(), Size32(cert)));
        return cnt;
    }

    u32 NewFile(const std::string& name, u32 zone, u32 size) {
        u32 id = 0;
        EXPECT_OK(SlotFileCreateViaName(kSlot, name.c_str(), size, zone, &id));
        EXPECT_OK(SlotFileWrite(kSlot, id, RandomBytes(size).data(), 0, size));
        return id;
    }

    // Takes the first free record, key slots, certificate items and blocks, and gives what it put there.
    Contents MakeLaterCalls() {
        // They make keys, for which the key wants the PIN: the interrupted call may have changed it, or a pull ended
        // the login.
        EXPECT_OK(VerifyPin(kSlot, card().IsUserPin(kPin) ? kPin : kNewPin));
        const SlotCntHandle cnt = NewContainer(kSlot, "later");
        for (const u32 keySpec : {kSignature, kExchange}) Generate(cnt, keySpec, kSm2Bits);
        EXPECT_OK(SlotCntWriteCert(cnt, kSignature, laterCert_.data(), Size32(laterCert_)));
        Contents made;
        ReadContainer(cnt, made);
        for (const u32 zone : {SLOT_ZONE_PUBLIC, SLOT_ZONE_PRIVATE}) {
            ReadFile(NewFile("later " + std::to_string(zone), zone, 2500), made);
        }
        return made;
    }

    Contents Read() {
        Contents contents;
        for (const char* pin : {kPin, kNewPin}) {
            if (card().IsUserPin(pin)) contents["PIN"] = pin;
        }
        contents["label"] = Label(kSlot);
        for (const SlotCntHandle cnt : Fetch<u32>([&](u32*out, u32*n) { return SlotCntList(kSlot, out, n); })) {
            ReadContainer(cnt, contents);
        }
        for (const u32 zone : {SLOT_ZONE_PUBLIC, SLOT_ZONE_PRIVATE}) {
            for (const u32 id : Fetch<u32>([&](u32*out, u32*n) { return SlotFileEnum(kSlot, zone, out, n); })) {
                ReadFile(id, contents);
            }
        }
        return contents;
    }

    void ReadContainer(SlotCntHandle cnt, Contents& contents) {
        CntInfoRecord info{};
        ASSERT_OK(SlotCntGetInfo(cnt, &info));
        const std::string name = info.name;
        contents[name] += (info.signature.parts | info.exchange.parts) != 0 ? "a container" : kEmptyContainer;
        ReadKey(cnt, kSignature, info.signature, name + "/signature", contents);
        ReadKey(cnt, kExchange, info.exchange, name + "/exchange", contents);
    }

    void ReadKey(SlotCntHandle cnt, u32 keySpec, const CntKeyInfo& info, const std::string& name, Contents& contents) {
        if (info.parts & (SLOT_PART_PUBLIC | SLOT_PART_PRIVATE)) {
            KvKeyRecord pub{};
            u32 match = 0;
            const u32 result = SlotCntReadPubKey2(cnt, keySpec, &pub);
            SlotCntCheckKeypairMatch(cnt, keySpec, &match);
            const bool pair = result == 0 && match == 1 && (info.parts & SLOT_PART_PRIVATE);
            contents[name + "/key"] = Describe(result, BytesOf(pub)) + (pair ? ", a pair" : "");
        }
        if (info.parts & SLOT_PART_CERT) {
            Bytes cert(info.certLen);
            u32 len = info.certLen;
            contents[name + "/cert"] = Describe(SlotCntReadCert(cnt, keySpec, cert.data(), &len), cert);
        }
    }

    // The keys, as "bank/signature", whose certificate is for another key. A key or certificate that cannot be read,
    // or is no longer one, as a call may leave it half deleted, is at odds with nothing.
    std::set<std::string> KeysAtOddsWithTheirCertificates() {
        std::set<std::string> odd;
        for (const SlotCntHandle cnt : Fetch<u32>([&](u32*out, u32*n) { return SlotCntList(kSlot, out, n); })) {
            CntInfoRecord info{};
            EXPECT_OK(SlotCntGetInfo(cnt, &info));
            for (const u32 keySpec : {kSignature, kExchange}) {
                const CntKeyInfo& key = keySpec == kSignature ? info.signature : info.exchange;
                if ((key.parts & SLOT_PART_CERT) == 0 || (key.parts & SLOT_PART_PUBLIC) == 0) continue;
                KvKeyRecord pub{};
                Bytes cert(key.certLen);
                u32 certLen = key.certLen;
                if (SlotCntReadPubKey2(cnt, keySpec, &pub) != 0) continue;
                if (SlotCntReadCert(cnt, keySpec, cert.data(), &certLen) != 0) continue;
                if (!ReferenceKey::IsCertificate(cert)) continue;
                if (!ReferenceKey(pub).IsTheKeyOf(cert)) {
                    odd.insert(std::string(info.name) + (keySpec == kSignature ? "/signature" : "/exchange"));
                }
            }
        }
        return odd;
    }

    // The keys recorded as whole pairs whose halves the key says are not one pair, or whose private half signs for
    // another public key. A half that cannot be used, as one that a call left half deleted, is at odds with nothing.
    std::set<std::string> PairsThatDoNotMatch() {
        EXPECT_OK(VerifyPin(kSlot, card().IsUserPin(kPin) ? kPin : kNewPin));
        std::set<std::string> odd;
        for (const SlotCntHandle cnt : Fetch<u32>([&](u32*out, u32*n) { return SlotCntList(kSlot, out, n); })) {
            CntInfoRecord info{};
            EXPECT_OK(SlotCntGetInfo(cnt, &info));
            for (const u32 keySpec : {kSignature, kExchange}) {
                const CntKeyInfo& key = keySpec == kSignature ? info.signature : info.exchange;
                constexpr u32 kPair = SLOT_PART_PUBLIC | SLOT_PART_PRIVATE;
                if ((key.parts & kPair) != kPair || IsAPair(cnt, keySpec) != false) continue;
                odd.insert(std::string(info.name) + (keySpec == kSignature ? "/signature" : "/exchange"));
            }
        }
        return odd;
    }

    // Nothing when either half cannot be used.
    std::optional<bool> IsAPair(SlotCntHandle cnt, u32 keySpec) {
        u32 match = 0;
        const u32 checked = SlotCntCheckKeypairMatch(cnt, keySpec, &match);
        if (checked == kNotOnePair) return false;
        KvKeyRecord pub{};
        if (checked != 0 || SlotCntReadPubKey2(cnt, keySpec, &pub) != 0) return std::nullopt;
        const ReferenceKey key(pub);
        const KvHashAlgId alg = key.IsRsa() ? KV_HASH_SHA256 : KV_HASH_SM3;
        const Bytes digest = RandomBytes(32);
        SlotHashHandle hash = 0;
        EXPECT_OK(SlotHashInit(kSlot, key.IsRsa() ? SLOT_HASH_SHA256 : SLOT_HASH_SM3, &hash));
        EXPECT_OK(SlotHashSetValue(hash, digest.data()));
        Bytes signature(KV_RSA_MAX_BYTES);
        u32 len = Size32(signature);
        const u32 signedIt = SlotCntSignHash(cnt, keySpec, hash, signature.data(), &len);
        SlotHashRelease(hash);
        if (signedIt != 0) return std::nullopt;
        signature.resize(len);
        return key.VerifiesDigest(alg, digest, signature);
    }

    void ReadFile(u32 id, Contents& contents) {
        FileAttrExRecord attr{};
        ASSERT_OK(SlotFileGetAttrEx(kSlot, id, &attr));
        Bytes data(attr.size);
        contents["file/" + std::string(attr.name)] +=
            Describe(SlotFileRead(kSlot, id, data.data(), 0, attr.size), data);
    }

    // As a second process would, so that the image outlives a pulled key.
    void ShareTheImage() {
        char name[kImageNameSize];
        TokBuildFsImageName(card().ChipSerial(), name);
        ASSERT_OK(KvShmCreateOrOpenLocal(name, 0, &image_));
    }

    void Replug(u64 awayMs = 0) {
        key(0).Pull();
        Slots();
        twinMachine.clockAheadMs += awayMs;
        key(0).Plug();
        ASSERT_EQ(Slots(), std::vector{kSlot});
    }

    // The library then knows only what it reads from the key.
    void ReplugAfterAWhile() { Replug(kLongerThanAnImageIsFreshMs); }

    // Nothing has been read yet, so a call's reads are interrupted too.
    void Restore() {
        ASSERT_TRUE(card().Load(saved_));
        ReplugAfterAWhile();
        ASSERT_OK(VerifyPin(kSlot, kPin));
    }

    const ReferenceKey imported_ = ReferenceKey::Sm2();
    const Bytes laterCert_ = ReferenceKey::Rsa(kRsaBits).Certificate({.subject = "later"});
    std::optional<ReferenceKey> opener_;
    std::optional<ReferenceKey> targetExchange_;
    SlotCntHandle bank_ = 0;
    SlotCntHandle old_ = 0;
    SlotCntHandle target_ = 0;
    std::vector<SlotCntHandle> fillers_;
    u32 notes_ = 0;
    u32 diary_ = 0;

    KvShmHandle* image_ = nullptr;
    Bytes saved_;
    Contents before_;
    size_t step_ = std::getenv("KV_WHOLE_SWEEP") ? 1 : kShortRoundStep;
    size_t cases_ = 0;
    size_t runs_ = 0;
    size_t successes_ = 0;
    size_t refusals_ = 0;
};

TEST_F(FaultSweep, OnTheRsaChannel) {
    Sweep({.cosVersion = 0x0202, .keyOptionWord = false});
}

// Where the key asks its user, a refusal counts too.
TEST_F(FaultSweep, OnTheSm2Channel) {
    Sweep({.cosVersion = 0x0205, .confirmPinChange = true, .confirmKeyGeneration = true, .confirmKeyRelease = true});
    EXPECT_GT(Refusals(), 0U);
}

// A new pair then replaces the old one in its only slot, and a refusal on the key must leave the old one named.
TEST_F(FaultSweep, OnAKeyWithNoKeySlotLeft) {
    Sweep({.confirmKeyGeneration = true, .confirmKeyRelease = true}, true);
    EXPECT_GT(Refusals(), 0U);
}

}  // namespace
