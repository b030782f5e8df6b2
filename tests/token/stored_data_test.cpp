// User files and objects.
#include "tests/token/driver_test.h"
#include "token/fs/file_system.h"
#include "token/fs/records.h"

namespace {

using Ids = std::vector<u32>;

// Helpers that check the driver's status on the way and return just the ids, so that the tests can
// compare whole lists. Files and objects are kept in the same file system, which some tests also
// reach directly through fs().
class StoredDataTest : public DriverTest {
protected:
    // Calls a method that ends in a list of ids and its length.
    template <class Method, class... Args>
    static Ids List(Method method, Args... args) {
        // The first call, without a buffer, only asks for the count.
        u32 count = 0;
        EXPECT_EQ(method(kSlot, args..., nullptr, &count), 0U);
        // One element more than needed, so that an empty list still has a real buffer; a null
        // pointer would turn the second call into another question for the count.
        Ids ids(count + 1);
        EXPECT_EQ(method(kSlot, args..., ids.data(), &count), 0U);
        ids.resize(count);
        return ids;
    }

    u32 MakeFile(const char* name, u32 size, u32 readRights, u32 writeRights) const {
        u32 id = 0;
        EXPECT_EQ(driver.FileCreateViaNameEx(kSlot, 0, name, size, readRights, writeRights, &id), 0U);
        return id;
    }

    // With id 0 the driver picks the first free id of the class; any other value asks for that
    // very id. The parameter is a copy that ObjectCreate overwrites, hence the return value.
    u32 StoreObject(u32 objectClass, u32 id, ByteSpan data) const {
        EXPECT_EQ(driver.ObjectCreate(kSlot, 0, objectClass, Size32(data), &id), 0U);
        EXPECT_EQ(driver.ObjectWrite(kSlot, 0, id, data.data(), Size32(data)), 0U);
        return id;
    }
    [[nodiscard]] Ids Objects(u32 which) const { return List(driver.ObjectList, 0U, which); }
    // Counts both zones, so a file left behind in either one shows up as missing space.
    static u32 FreeSpace() { return TokFsFreeSpace(fs(), SLOT_ZONE_PUBLIC) + TokFsFreeSpace(fs(), SLOT_ZONE_PRIVATE); }
};

TEST_F(StoredDataTest, FilesOfBothZonesGoByNameOrById) {
    for (const u16 cos : kBothChannels) {
        Attach({.cosVersion = cos});
        const u32 open = MakeFile("open", 700, SLOT_RIGHTS_ANYONE, SLOT_RIGHTS_ANYONE);
        const u32 secret = MakeFile("secret", 900, 0x10, SLOT_RIGHTS_ANYONE);
        const FileAttrRecord unnamed{SLOT_ZONE_PRIVATE, 10, 0x3000, 0};
        u32 id = 0;
        ASSERT_EQ(driver.FileCreate(kSlot, &unnamed, &id), 0U);
        // A private file's id has the top bit set: 0x3000 created in the private zone becomes
        // 0x80003000. Restricted read rights alone were enough to put "secret" there.
        EXPECT_EQ((Ids{open, secret, id}), (Ids{0xAA00, 0x8000AC00, 0x80003000}));
        // The name alone decides, even with another size. The next call fails because its id is
        // taken, not its name.
        EXPECT_EQ(driver.FileCreateViaName(kSlot, "open", 1, SLOT_ZONE_PUBLIC, &id), SLOT_E_NAME_EXISTS);
        EXPECT_EQ(driver.FileCreate(kSlot, &unnamed, nullptr), SLOT_E_EXISTS);
        const Bytes data = RandomBytes(600);
        // Offset 100 plus 600 bytes ends at 700, exactly the size of "open".
        for (const u32 file : {open, secret}) EXPECT_EQ(driver.FileWrite(kSlot, 0, file, data.data(), 100, 600), 0U);
        // Reopening makes the reads below depend on what the card has kept.
        Reopen();

        for (const u32 file : {open, secret}) {
            Bytes read(600);
            EXPECT_EQ(driver.FileRead(kSlot, 0, file, read.data(), 100, 600), 0U);
            EXPECT_EQ(read, data);
            // 301 + 600 = 901, one byte past the end of "secret" and well past that of "open".
            EXPECT_EQ(driver.FileRead(kSlot, 0, file, read.data(), 301, 600), SLOT_E_FILE_RANGE);
        }
        EXPECT_EQ(driver.FileFindEx(kSlot, 0, "secret", &id), 0U);
        EXPECT_EQ(id, secret);
        // FileFind takes the id without the private bit and returns the full one, while the
        // attributes show the short form again.
        EXPECT_EQ(driver.FileFind(kSlot, 0x3000, &id), 0U);
        FileAttrRecord attr{};
        EXPECT_EQ(driver.FileGetAttr(kSlot, id, &attr), 0U);
        EXPECT_EQ((Ids{attr.zone, attr.size, attr.id}), (Ids{SLOT_ZONE_PRIVATE, 10, 0x3000}));
        FileAttrExRecord attrEx{};
        EXPECT_EQ(driver.FileGetAttrEx(kSlot, 0, secret, &attrEx), 0U);
        EXPECT_STREQ(attrEx.name, "secret");
        // The rights come back as the private zone grants them: 0x11 for both, though reading was
        // requested with 0x10 and writing for anyone.
        EXPECT_EQ((Ids{attrEx.size, attrEx.readRights, attrEx.writeRights}), (Ids{900, 0x11, 0x11}));

        // The names take 5 + 7 = 12 bytes with their terminators, yet room for 12 is refused. With
        // room for 13 the length becomes 12 and the last byte stays untouched, as the '?' shows.
        // The file without a name adds nothing.
        std::string text(13, '?');
        u32 length = 12;
        EXPECT_EQ(driver.FileEnumName(kSlot, 0, text.data(), &length), SLOT_E_NO_SPACE);
        length = 13;
        EXPECT_EQ(driver.FileEnumName(kSlot, 0, text.data(), &length), 0U);
        EXPECT_EQ(text, std::string("open\0secret\0?", 13));
        EXPECT_EQ(length, 12U);
        // The length goes in as the room, 12, and comes out as the name's length without a
        // terminator.
        EXPECT_EQ(driver.FileGetName(kSlot, 0, secret, text.data(), &length), 0U);
        EXPECT_EQ(text.substr(0, length), "secret");

        // The zone is part of the id: without the private bit the same number names no file.
        EXPECT_EQ(driver.FileDelete(kSlot, 0, secret & ~SLOT_FILE_ID_PRIVATE), SLOT_E_NOT_FOUND);
        EXPECT_EQ(driver.FileDelete(kSlot, 0, secret), 0U);
        EXPECT_EQ(List(driver.FileEnum, SLOT_ZONE_PUBLIC), Ids{open});
        EXPECT_EQ(List(driver.FileEnum, SLOT_ZONE_PRIVATE), Ids{0x80003000});
    }
}

TEST_F(StoredDataTest, FileThatCannotBeReadIsNeitherMadeTwiceNorTakenForGone) {
    Attach();
    u32 id = 0;
    ASSERT_EQ(driver.FileCreateViaName(kSlot, "notes", 10, SLOT_ZONE_PRIVATE, &id), 0U);
    // Forgets what is in memory, so that the next calls must read from the card and meet the
    // spoiled answers.
    Reopen();
    // Spoils only the first read; the flag changes inside the lambda, which is why it is mutable.
    // If that error were taken for a missing file, the reads that follow would work and a second
    // "notes" would be made.
    SpoilAnswers("80 B0", [first = true](Bytes& answer) mutable {
        if (std::exchange(first, false)) answer = Hex("65 81");
    });
    EXPECT_EQ(driver.FileCreateViaName(kSlot, "notes", 10, SLOT_ZONE_PRIVATE, nullptr), CardStatus(0x6581));
    // From now on each read fails. Delete must pass the card's error on and not claim that the
    // file does not exist.
    SpoilAnswers("80 B0", [](Bytes& answer) { answer = Hex("65 81"); });
    EXPECT_EQ(driver.FileDelete(kSlot, 0, id), CardStatus(0x6581));
}

TEST_F(StoredDataTest, TokensOwnFilesAreOutOfReach) {
    Attach();
    u8 byte = 'x';
    u32 id = 0;
    // The private bit does not open a reserved id (0x80006100), and bits above the low 16 count
    // too: cut to 16 bits, 0x00013000 would pass as the ordinary file 0x3000.
    for (const u32 bad : {0U, 0x2001U, 0x5100U, 0x80006100U, 0x7FFFU, 0xF001U, 0xF002U, 0x00013000U}) {
        EXPECT_EQ(driver.FileWrite(kSlot, 0, bad, &byte, 4, 1), SLOT_E_BAD_HANDLE) << std::hex << bad;
        EXPECT_EQ(driver.FileFind(kSlot, bad, &id), SLOT_E_INVALID_PARAM) << std::hex << bad;
    }
    // A copy per round, because ObjectCreate takes the id by pointer and may write to it.
    for (u32 bad : {0xF003U, 0x3000U, 0x2200U, 0x00012300U}) {
        EXPECT_EQ(driver.ObjectCreate(kSlot, 0, SLOT_OBJECT_DATA, 1, &bad), SLOT_E_INVALID_PARAM) << std::hex << bad;
    }
    EXPECT_EQ(driver.ObjectDelete(kSlot, 0, kContainerTableFile), SLOT_E_INVALID_PARAM);
    EXPECT_TRUE(Sent("80 D6").empty());

    // Created below the driver's own checks, since its methods would not make such files: first a
    // named file with an object's id, then one with a name of 200 characters.
    ASSERT_EQ(TokFsCreate(fs(), 0x2300, 1, SLOT_ZONE_PUBLIC, "object"), 0U);
    EXPECT_EQ(driver.FileFindEx(kSlot, 0, "object", &id), SLOT_E_INVALID_PARAM);
    ASSERT_EQ(TokFsCreate(fs(), 0x3000, 1, SLOT_ZONE_PUBLIC, std::string(200, 'n').c_str()), 0U);
    std::string text(1000, '\0');
    u32 length = Size32(text);
    // A buffer of 1000 bytes is ample, so the error is about the stored name and not about room.
    EXPECT_EQ(driver.FileEnumName(kSlot, 0, text.data(), &length), SLOT_E_CHAIN_BROKEN);
    EXPECT_EQ(driver.FileGetName(kSlot, 0, 0x3000, text.data(), &length), KV_E_GENERIC_FAILURE);

    // One bank's oldest cards are the exception.
    fs().customerCode = kCustomerVelm;
    fs().identity.cosVersion = 1;
    ASSERT_EQ(TokLoadAppRecord(fs()), 0U);
    // Offset 4 is where the label begins. The record is loaded again afterwards because the check
    // reads the image.
    EXPECT_EQ(driver.FileWrite(kSlot, 0, kAppRecordFile, &byte, 4, 1), 0U);
    ASSERT_EQ(TokLoadAppRecord(fs()), 0U);
    EXPECT_EQ(fs().image->appRecord.label[0], 'x');
}

TEST_F(StoredDataTest, ObjectsAreListedByZoneAndClass) {
    for (const u16 cos : kBothChannels) {
        Attach({.cosVersion = cos});
        Create("first");
        const u32 index = Create("second");
        // Public key, private key and certificate, in this order. The low byte is the container's
        // index, 1 for "second", and the ids are known before any key or object exists.
        Ids parts(3);
        ASSERT_EQ(driver.ObjectGetKeyPairId(kSlot, 0, index, kSign, &parts[0], &parts[1], &parts[2]), 0U);
        ASSERT_EQ(parts, (Ids{0x5201, 0x6201, 0x7201}));
        u32 owner = 0;
        u32 keySpec = 0;
        EXPECT_EQ(driver.ObjectGetCntHandle(kSlot, 0, parts[2], &owner, &keySpec), 0U);
        EXPECT_EQ((Ids{owner, keySpec}), (Ids{index, kSign}));
        EXPECT_EQ(driver.ObjectGetCntHandle(kSlot, 0, 0x2300, nullptr, nullptr), SLOT_E_BAD_HANDLE);

        const Bytes data = RandomBytes(300);
        EXPECT_EQ(StoreObject(SLOT_OBJECT_DATA, 0, data), 0x2300U);
        EXPECT_EQ(StoreObject(SLOT_OBJECT_DATA, 0, data), 0x2301U);
        EXPECT_EQ(StoreObject(SLOT_OBJECT_SECRET_KEY, 0, data), 0x2200U);
        StoreObject(SLOT_OBJECT_VENDOR, 0x2442, data);
        // Stored in reverse order and with different lengths and contents, so the lists below show
        // sorting by id and KeyInfo shows which length belongs to which part.
        StoreObject(SLOT_OBJECT_CERT, parts[2], Bytes(30, 3));
        StoreObject(SLOT_OBJECT_PRIVATE_KEY, parts[1], Bytes(20, 2));
        StoreObject(SLOT_OBJECT_PUBLIC_KEY, parts[0], Bytes(10, 1));
        // Leaves a gap: the list must go on to 0x2301 even though 0x2300 is gone.
        EXPECT_EQ(driver.ObjectDelete(kSlot, 0, 0x2300), 0U);
        Reopen();

        EXPECT_EQ(Objects(SLOT_OBJECTS_PUBLIC), (Ids{0x2301, 0x5201, 0x7201}));
        EXPECT_EQ(Objects(SLOT_OBJECTS_PRIVATE), (Ids{0x2200, 0x2442, 0x6201}));
        EXPECT_EQ(Output(driver.ObjectRead, 0U, 0x2442U), data);
        EXPECT_EQ(Output(driver.ObjectRead, 0U, parts[1]), Bytes(20, 2));
        const CntKeyInfo info = KeyInfo(index, kSign);
        EXPECT_EQ((Ids{info.parts, info.publicObjectLen, info.privateObjectLen, info.certObjectLen}),
                  (Ids{7, 10, 20, 30}));

        // Filtering works in place and keeps the order. 0x7100 stays because container 0 exists,
        // although no certificate was stored for it; 0x7209 goes, as there is no container 9.
        Ids ids = {0x7201, 0x2301, 0x7209, 0xF001, 0x7100};
        u32 count = Size32(ids);
        EXPECT_EQ(driver.ObjectFilter(kSlot, 0, SLOT_OBJECT_CERT, ids.data(), &count), 0U);
        ids.resize(count);
        EXPECT_EQ(ids, (Ids{0x7201, 0x7100}));

        // Deleting the object must also take its part out of the container's description.
        EXPECT_EQ(driver.ObjectDelete(kSlot, 0, parts[2]), 0U);
        EXPECT_EQ(KeyInfo(index, kSign).parts, SLOT_PART_PUBLIC | SLOT_PART_PRIVATE);
        // The id is well formed, so the file can be created, but writing has to update container
        // 5, which does not exist.
        u32 orphan = 0x5205;
        ASSERT_EQ(driver.ObjectCreate(kSlot, 0, SLOT_OBJECT_PUBLIC_KEY, 1, &orphan), 0U);
        EXPECT_EQ(driver.ObjectWrite(kSlot, 0, orphan, data.data(), 1), SLOT_E_BAD_CNT_INDEX);
    }
}

TEST_F(StoredDataTest, DeletingAKeyTakesItsFilesWithIt) {
    Attach();
    Login();
    // Taken before the container exists, as the mark that both rounds of deletion must return to.
    const u32 space = FreeSpace();
    const u32 index = Create("files");
    const auto storeParts = [this] {
        StoreObject(SLOT_OBJECT_PUBLIC_KEY, 0x5100, Bytes(10));
        StoreObject(SLOT_OBJECT_PRIVATE_KEY, 0x6100, Bytes(10));
        StoreObject(SLOT_OBJECT_CERT, 0x7100, Bytes(10));
    };
    storeParts();
    // Each step removes one part and lists those that must be left; the last one leaves none.
    const std::pair<u32, u32> steps[] = {{SLOT_DELETE_PUBLIC_PART, SLOT_PART_PRIVATE | SLOT_PART_CERT},
                                         {SLOT_DELETE_PRIVATE_PART, SLOT_PART_CERT},
                                         {SLOT_DELETE_CERT, 0}};
    for (const auto& [what, left] : steps) {
        EXPECT_EQ(driver.CntDelete(kSlot, 0, index, SLOT_DELETE_EXCHANGE | what), 0U);
        EXPECT_EQ(KeyInfo(index, kExchange).parts, left);
    }
    EXPECT_EQ(FreeSpace(), space);

    // The same for a key that also has a slot; and a file that stays is not reported as deleted.
    Generate(index, kExchange);
    storeParts();
    Reopen();
    EXPECT_EQ(KeyInfo(index, kExchange).privateObjectLen, 10U);
    // With reads failing, the driver cannot tell whether the files are gone, so it must report the
    // card's error. The container has to survive this for the repeated call to find it and finish
    // the job.
    SpoilAnswers("80 B0", [](Bytes& answer) { answer = Hex("65 81"); });
    EXPECT_EQ(driver.CntDelete(kSlot, 0, index, SLOT_DELETE_CONTAINER), DEV_E_CARD_STATUS + 0x6581);
    StopSpoiling();
    EXPECT_EQ(driver.CntDelete(kSlot, 0, index, SLOT_DELETE_CONTAINER), 0U);
    EXPECT_EQ(FreeSpace(), space);
}

TEST_F(StoredDataTest, ApplicationIsAlwaysThere) {
    Attach();
    // Starts with a value that is not the expected id, so the check proves that AppOpen wrote it.
    // The name given to AppOpen does not matter on a formatted token.
    u32 id = 9;
    EXPECT_EQ(driver.AppOpen(kSlot, "any", &id), 0U);
    EXPECT_EQ(id, SLOT_APP_DEFAULT);
    EXPECT_EQ(driver.GetAppId(kSlot, 1, &id), KV_E_INVALID_PARAM);
    EXPECT_EQ(driver.AppClose(kSlot, 1), SLOT_E_BAD_HANDLE);
    Attach({.formatted = false});
    EXPECT_EQ(driver.AppOpen(kSlot, "any", &id), SLOT_E_NOT_FORMATTED);
}

}  // namespace
