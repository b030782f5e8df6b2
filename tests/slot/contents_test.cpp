// Containers, certificates, applications, files and objects.
#include "build_settings.h"
#include "tests/slot/slot_fixture.h"

using namespace std::string_literals;

namespace {

using Ids = std::vector<u32>;

// The application that a newly plugged key already holds, and the name that creating one with a
// null name brings back.
constexpr char kDefaultApp[] = "KovexAppNetBankV2";

// Adds short forms of the library's calls to SlotTest. Lists of names come back as one text with
// embedded nuls, and OpenApp and CreateApp hand on the raw result, so that a test can expect a
// failure as easily as a success.
class Contents : public SlotTest {
protected:
    std::string ContainerNames() {
        return FetchText([&](char* out, u32* len) { return SlotCntListName(kSlot, out, len); });
    }
    std::string AppNames() {
        return FetchText([&](char* out, u32* len) { return SlotAppEnum(kSlot, out, len); });
    }
    // Gives the error of opening or, once open, the result of closing, so an OK stands for both.
    u32 OpenApp(const char* name) {
        SlotAppHandle app = 0;
        KV_TRY(SlotAppOpen(kSlot, name, &app));
        return SlotAppClose(app);
    }
    // The PIN goes down as pointer and length, which keeps two empty values apart: {} arrives as a
    // null pointer, "" as a valid pointer with length 0. The library takes the first and refuses
    // the second.
    u32 CreateApp(const char* name, std::string_view soPin = "new admin") {
        SlotAppHandle app = 0;
        return SlotAppCreate(kSlot, name, soPin.data(), Size32(soPin), 9, "135791", 6, 6, SLOT_RIGHTS_ANYONE, &app);
    }
    // Makes a new signature pair in the container and stores a certificate for it. The serial lets
    // two certificates share a subject and still differ in their bytes.
    Bytes Certify(SlotCntHandle cnt, const std::string& subject, u32 serial = 1) {
        Bytes cert = Generate(cnt, kSignature, kSm2Bits).Certificate({.subject = subject, .serial = serial});
        EXPECT_OK(SlotCntWriteCert(cnt, kSignature, cert.data(), Size32(cert)));
        return cert;
    }
};

TEST_F(Contents, ContainersAreFoundListedAndDeleted) {
    const SlotCntHandle first = PlugAndLogIn();
    const std::string longest(64, 'n');
    const SlotCntHandle second = NewContainer(kSlot, longest);
    SlotCntHandle found = 0;
    // 64 characters are the longest name, so one more is refused, as is none at all.
    EXPECT_RESULT(SlotCntCreate(kSlot, (longest + 'n').c_str(), &found), SLOT_E_INVALID_PARAM);
    EXPECT_RESULT(SlotCntCreate(kSlot, "", &found), SLOT_E_INVALID_PARAM);
    EXPECT_OK(SlotCntFind(kSlot, longest.c_str(), &found));
    // A handle joins the container's number to its slot: the second container has 2 in the upper
    // half.
    EXPECT_EQ(found, 0x20000 | kSlot);
    EXPECT_EQ(Fetch<u32>([&](u32* out, u32* n) { return SlotCntList(kSlot, out, n); }), (Ids{first, second}));
    // The s suffix keeps the nuls inside the literals. Each name ends with one nul and a further
    // one closes the list.
    EXPECT_EQ(ContainerNames(), "first\0"s + longest + "\0\0"s);

    // A refused mask must delete nothing, which the successful deletions below confirm for both
    // containers.
    for (const u32 what : {0x1003U, 0x1000U, 0x3001U, 0x1011U, 0x40U}) {
        EXPECT_RESULT(SlotCntDelete(first, what), SLOT_E_INVALID_PARAM) << what;
    }
    for (const SlotCntHandle cnt : {first, second}) EXPECT_OK(SlotCntDelete(cnt, SLOT_DELETE_CONTAINER));
    EXPECT_EQ(ContainerNames(), "");
    CntInfoRecord info{};
    // The handle outlives its container, and using it then is an error.
    EXPECT_RESULT(SlotCntGetInfo(first, &info), SLOT_E_BAD_CNT_INDEX);
}

TEST_F(Contents, ANewCertificateRemovesItsPredecessor) {
    const SlotCntHandle old = PlugAndLogIn();
    u32 len = 0;
    EXPECT_RESULT(SlotCntReadCert(old, kSignature, nullptr, &len), SLOT_E_NO_CERT);
    Certify(old, "Alice");
    Certify(NewContainer(kSlot, "other"), "Bob");
    const SlotCntHandle renewed = NewContainer(kSlot, "renewed");
    const Bytes cert = Certify(renewed, "Alice", 2);
    // The subject decides, not the serial: the second certificate for Alice removes the container
    // "first" that held her old one, while Bob's stays.
    EXPECT_EQ(ContainerNames(), "other\0renewed\0\0"s);

    const auto read = [&](u8* out, u32* n) { return SlotCntReadCert(renewed, kSignature, out, n); };
    EXPECT_EQ(Fetch(read, SLOT_E_BUFFER_TOO_SMALL), cert);
    CntInfoRecord info{};
    EXPECT_OK(SlotCntGetInfo(renewed, &info));
    EXPECT_EQ(info.signature.certLen, cert.size());

    EXPECT_OK(SlotSetParamEx(renewed, SLOT_PARAM_CERT_VALIDITY, &kSignature, sizeof(kSignature), 0));
    // Looks into the simulated card's own file, so the value must have reached the card and not
    // just the library's memory.
    EXPECT_NE(AsText(card().File(sim::kMainFile)).find("2025010120350101"), std::string_view::npos);
}

TEST_F(Contents, AFullKeyGivesUpItsContainersWithoutACertificate) {
    Certify(PlugAndLogIn(), "Alice");
    // Counts from 1 because "first" already takes a place. With room for 4, this adds "1" to "3",
    // and the list then has 4 closing nuls and the final one, 5 in all.
    for (u32 i = 1; i < Info(kSlot).containerCount; ++i) NewContainer(kSlot, std::to_string(i));
    EXPECT_EQ(std::ranges::count(ContainerNames(), '\0'), Info(kSlot).containerCount + 1);
    // One container too many does not fail. It clears away those without a certificate, so only
    // the certified "first" remains beside the new one.
    NewContainer(kSlot, "new");
    EXPECT_EQ(ContainerNames(), "first\0new\0\0"s);
}

TEST_F(Contents, TheDefaultApplicationExistsUntilItIsDeleted) {
    PlugAndLogIn();
    EXPECT_EQ(AppNames(), kDefaultApp + "\0\0"s);
    EXPECT_OK(OpenApp(kDefaultApp));
    EXPECT_RESULT(OpenApp("other"), SLOT_E_NOT_FOUND);
    EXPECT_RESULT(SlotAppDelete(kSlot, "other"), SLOT_E_NOT_FOUND);

    EXPECT_OK(SlotAppDelete(kSlot, kDefaultApp));
    SlotDevEvent events = 0;
    EXPECT_OK(SlotGetEvent(kSlot, &events));
    EXPECT_TRUE(events & SLOT_EVENT_APP_DELETED);
    EXPECT_EQ(AppNames(), "");
    // The containers go with their application.
    EXPECT_EQ(ContainerNames(), "");
    EXPECT_RESULT(OpenApp(kDefaultApp), SLOT_E_NOT_FOUND);
    EXPECT_RESULT(SlotAppDelete(kSlot, kDefaultApp), SLOT_E_NOT_FOUND);

    // Null name and null PIN select the defaults, as the next two checks show.
    EXPECT_OK(CreateApp(nullptr, {}));
    EXPECT_OK(OpenApp(kDefaultApp));
    EXPECT_OK(VerifyPin(kSlot, KV_INITIAL_SO_PIN, SLOT_PIN_ADMIN));
}

TEST_F(Contents, CreatingAnApplicationErasesTheKeyAndSetsItsPins) {
    PlugAndLogIn();
    const std::string name(24, 'a');
    EXPECT_RESULT(CreateApp((name + 'a').c_str()), SLOT_E_INVALID_PARAM);
    EXPECT_RESULT(CreateApp(name.c_str(), ""), SLOT_E_INVALID_PARAM);
    // Refused parameters must be noticed before anything is erased.
    EXPECT_EQ(ContainerNames(), "first\0\0"s);

    ASSERT_OK(CreateApp(name.c_str()));
    EXPECT_EQ(ContainerNames(), "");
    // The new application takes the place of the default one, which is no longer listed.
    EXPECT_EQ(AppNames(), name + "\0\0"s);
    EXPECT_OK(VerifyPin(kSlot, "new admin", SLOT_PIN_ADMIN));
    EXPECT_OK(VerifyPin(kSlot, "135791"));
    u32 id = 0;
    Bytes marker(4);
    // An application is recorded in a file named after it. The prefix has 8 characters, so the
    // longest application name of 24 gives 32, just within the limit for file names, where 33 are
    // refused.
    ASSERT_OK(SlotFileFindEx(kSlot, ("tqr_app_" + name).c_str(), &id));
    EXPECT_OK(SlotFileRead(kSlot, id, marker.data(), 0, 4));
    EXPECT_EQ(marker, Hex("09 01 00 00"));

    NewContainer(kSlot, "kept");
    // An existing name is refused before the erasure, so "kept" survives.
    EXPECT_RESULT(CreateApp(name.c_str()), SLOT_E_EXISTS);
    EXPECT_RESULT(SlotAppDelete(kSlot, kDefaultApp), SLOT_E_NOT_FOUND);
    EXPECT_EQ(ContainerNames(), "kept\0\0"s);
    EXPECT_OK(SlotAppDelete(kSlot, name.c_str()));
    EXPECT_RESULT(OpenApp(name.c_str()), SLOT_E_NOT_FOUND);
    EXPECT_OK(CreateApp(name.c_str()));
    EXPECT_OK(OpenApp(name.c_str()));
}

TEST_F(Contents, AnApplicationStaysWhenTheUserRefusesToDeleteItsKeys) {
    // The pair gives the key something to ask about when the application is deleted; the button is
    // set to refuse from the start.
    Generate(PlugAndLogIn({.button = sim::Button::Refuse, .confirmKeyRelease = true}), kSignature, kSm2Bits);
    EXPECT_RESULT(SlotAppDelete(kSlot, kDefaultApp), SLOT_E_CANCELLED);
    EXPECT_OK(OpenApp(kDefaultApp));
}

TEST_F(Contents, FilesAreMadeInThreeWays) {
    PlugAndLogIn();
    const FileAttrRecord wanted{SLOT_ZONE_PUBLIC, 10, 0x3001, 0};
    u32 numbered = 0;
    u32 named = 0;
    u32 guarded = 0;
    ASSERT_OK(SlotFileCreate(kSlot, &wanted, &numbered));
    ASSERT_OK(SlotFileCreateViaName(kSlot, "open", 700, SLOT_ZONE_PUBLIC, &named));
    ASSERT_OK(SlotFileCreateViaNameEx(kSlot, "guarded", 20, SLOT_RIGHTS_LOGGED_IN, SLOT_RIGHTS_ANYONE, &guarded));
    u32 found = 0;
    EXPECT_RESULT(SlotFileCreateViaName(kSlot, "x", 1, 3, &found), SLOT_E_INVALID_PARAM);
    EXPECT_RESULT(SlotFileCreateViaName(kSlot, std::string(33, 'x').c_str(), 1, 1, &found), SLOT_E_INVALID_PARAM);

    // The caller's own number only serves to find the file; later calls use the id that the
    // library gives.
    EXPECT_OK(SlotFileFind(kSlot, wanted.id, &found));
    EXPECT_EQ(found, numbered);
    FileAttrRecord attr{};
    EXPECT_OK(SlotFileGetAttr(kSlot, numbered, &attr));
    EXPECT_TRUE(std::ranges::equal(BytesOf(attr), BytesOf(wanted)));
    FileAttrExRecord attrEx{};
    EXPECT_OK(SlotFileGetAttrEx(kSlot, guarded, &attrEx));
    EXPECT_EQ(std::tuple(attrEx.size, attrEx.readRights), std::tuple(20U, SLOT_RIGHTS_LOGGED_IN));
    EXPECT_EQ(FetchText([&](char* out, u32* len) { return SlotFileGetName(kSlot, named, out, len); }), "open");
    // The numbered file has no name and is left out. This list ends with a single nul, unlike that
    // of the containers.
    EXPECT_EQ(FetchText([&](char* out, u32* len) { return SlotFileEnumName(kSlot, out, len); }), "open\0guarded\0"s);

    const Bytes data = RandomBytes(600);
    Bytes back(600);
    // Offset 100 and 600 bytes reach exactly the end of the 700-byte file.
    EXPECT_OK(SlotFileWrite(kSlot, named, data.data(), 100, 600));
    EXPECT_OK(SlotFileRead(kSlot, named, back.data(), 100, 600));
    EXPECT_EQ(back, data);
    EXPECT_OK(SlotFileDelete(kSlot, named));
    // "guarded" still exists, but can be read only after login and so does not count as public.
    EXPECT_EQ(Fetch<u32>([&](u32* out, u32* n) { return SlotFileEnum(kSlot, SLOT_ZONE_PUBLIC, out, n); }),
              Ids{numbered});
}

TEST_F(Contents, ObjectsAreFilesWithAClass) {
    const SlotCntHandle cnt = PlugAndLogIn();
    u32 dataId = 0;
    u32 certId = 0;
    ASSERT_OK(SlotObjectCreate(kSlot, SLOT_OBJECT_DATA, 5, &dataId));
    EXPECT_RESULT(SlotObjectCreate(kSlot, 5, 5, &certId), SLOT_E_INVALID_PARAM);
    ASSERT_OK(SlotObjectGetKeyPairId(cnt, kSignature, nullptr, nullptr, &certId));
    // Here the id is also an input: the one derived from the container's signature key ties the
    // object to it, which lets the owner be found below.
    ASSERT_OK(SlotObjectCreate(kSlot, SLOT_OBJECT_CERT, 5, &certId));
    const Bytes data = RandomBytes(5);
    EXPECT_OK(SlotObjectWrite(kSlot, certId, data.data(), 5));
    EXPECT_EQ(Fetch([&](u8* out, u32* len) { return SlotObjectRead(kSlot, certId, out, len); }), data);

    SlotCntHandle owner = 0;
    u32 keySpec = 0;
    EXPECT_OK(SlotObjectGetCntHandle(kSlot, certId, &owner, &keySpec));
    EXPECT_EQ(std::tuple(owner, keySpec), std::tuple(cnt, kSignature));

    const auto list = [&](u32* out, u32* n) { return SlotObjectList(kSlot, SLOT_OBJECTS_PUBLIC, out, n); };
    Ids ids = Fetch<u32>(list);
    ASSERT_EQ(ids, (Ids{dataId, certId}));
    u32 count = Size32(ids);
    // Filters in place: the count goes in as 2 and comes out as 1, with the match moved to the
    // front. The vector keeps its size, so only the first count entries mean anything.
    EXPECT_OK(SlotObjectFilter(kSlot, SLOT_OBJECT_CERT, ids.data(), &count));
    EXPECT_EQ(std::tuple(count, ids[0]), std::tuple(1U, certId));
    EXPECT_OK(SlotObjectDelete(kSlot, certId));
    EXPECT_EQ(Fetch<u32>(list), Ids{dataId});
}

}  // namespace
