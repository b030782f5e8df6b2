// The file system on the card: against a plain model, against the card's bytes, and on cards that are damaged.
#include "token/fs/file_system.h"

#include <map>

#include "tests/support/token_fixture.h"
#include "token/card/file_commands.h"
#include "token/fs/file_ids.h"
#include "token/fs/key_area.h"
#include "token/fs/records.h"

namespace {

// The simulated card's format: 192 blocks of 256 bytes, of which the first 5 hold the two system files.
constexpr u32 kBlockSize = 256;
constexpr size_t kBitmapAt = 481;
constexpr u32 kFirstFreeBlock = 5;

#ifdef _WIN32
constexpr int kRandomSteps = 400;
constexpr int kRandomDamages = 40;
#else
constexpr int kRandomSteps = 4000;
constexpr int kRandomDamages = 600;
#endif

class FileSystemTest : public TokenTest {
protected:
    // Takes the layout from the card's own header and not from the file system under test. The
    // byte at 0x3A is the length of one block bitmap, of which there are two, and the two bytes at
    // 0x3B are the FAT's length, lowest byte first. Attach has to come first, since it provides
    // the card that is read.
    void SetUp() override {
        Attach();
        const Bytes header = card().File(sim::kMainFile);
        fatAt = kBitmapAt + 2U * header[0x3A];
        zone1At = fatAt + LoadLe<u16>(&header[0x3B]);
    }

    size_t FatEntryAt(u32 block) const { return fatAt + 2 * block; }
    size_t BlockAt(u32 block) const { return zone1At + block * kBlockSize; }

    // TokFsFind does two jobs here: it fills in the size and makes the file current, which
    // TokFsRead needs because it takes no id. A failed search returns its error at once and leaves
    // `data` as the caller passed it.
    static u32 ReadFile(u16 id, u32 zone, Bytes* data) {
        TokFsFile file;
        KV_TRY(TokFsFind(fs(), &file, id, nullptr, zone));
        data->resize(file.size);
        return TokFsRead(fs(), 0, *data);
    }

    // Opens the card as `saved` holds it, but for some bytes of its main file.
    u32 OpenDamaged(const Bytes& saved, size_t offset, const Bytes& bytes) {
        // The bytes are changed while the token is closed, so Open has to build its image from the
        // damaged card. Loading `saved` first undoes the damage of an earlier call. With empty
        // `bytes` the card is just put back.
        Close();
        card().Load(saved);
        card().WriteFile(sim::kMainFile, offset, bytes);
        return Open();
    }

    size_t fatAt = 0;
    size_t zone1At = 0;
};

// What a file holds, and how the card must account for it.
struct ModelFile {
    std::string name;
    Bytes data;

    // The 17 bytes of the directory entry and the name share the first block with the data. 300
    // bytes named "ab" need 319, and (319 + 255) / 256 * 256 gives 512. An empty file still takes
    // 256.
    [[nodiscard]] u32 Space() const {
        return (17 + Size32(name) + Size32(data) + kBlockSize - 1) / kBlockSize * kBlockSize;
    }
};

// Random creations, deletions, reads and writes run on the card and on a map side by side, and
// results, free space and contents must agree. The generator keeps its default seed, so the same
// steps come in the next run.
TEST_F(FileSystemTest, AgreesWithAPlainModelAcrossReloads) {
    std::map<u16, ModelFile> model[3];
    u32 freeSpace[3] = {0, TokFsFreeSpace(fs(), SLOT_ZONE_PUBLIC), TokFsFreeSpace(fs(), SLOT_ZONE_PRIVATE)};
    std::mt19937 random;
    // Gives 0 to limit - 1 and needs a limit above 0. The calls keep to that: files in the model
    // hold at least one byte, and the length below is drawn from size - offset + 1, which is at
    // least 2.
    const auto below = [&](size_t limit) { return static_cast<u32>(random() % limit); };
    int refusedForSpace = 0;

    for (int step = 1; step <= kRandomSteps; ++step) {
        SCOPED_TRACE(step);
        const u32 zone = 1 + below(2);
        const auto id = static_cast<u16>(1 + below(16));
        const auto file = model[zone].find(id);
        const u32 action = below(8);
        if (file == model[zone].end()) {
            ASSERT_EQ(TokFsDelete(fs(), id, zone), SLOT_E_NOT_FOUND);
            // Two out of three files get 1 to 700 bytes, the rest up to 9000. The model's data
            // starts as zeros, so a new file must read as zeros even in blocks that a deleted file
            // had filled.
            const ModelFile made{below(2) ? "file " + std::to_string(id) : "", Bytes(1 + below(below(3) ? 700 : 9000))};
            const bool fits = made.Space() <= freeSpace[zone];
            ASSERT_EQ(TokFsCreate(fs(), id, Size32(made.data), zone, made.name.c_str()), fits ? 0 : SLOT_E_NO_SPACE);
            refusedForSpace += !fits;
            if (fits) freeSpace[zone] -= (model[zone][id] = made).Space();
        } else if (action == 0) {
            ASSERT_EQ(TokFsCreate(fs(), id, 1, zone, nullptr), SLOT_E_EXISTS);
            ASSERT_EQ(TokFsDelete(fs(), id, zone), 0U);
            freeSpace[zone] += file->second.Space();
            model[zone].erase(file);
        } else {
            auto& [name, data] = file->second;
            ASSERT_EQ(TokFsFind(fs(), nullptr, id, name.empty() ? nullptr : name.c_str(), zone), 0U);
            const u32 offset = below(data.size());
            Bytes bytes = RandomBytes(below(data.size() - offset + 1));
            // Action 0 was the deletion, so 1 to 4 write and 5 to 7 read. The length may be 0,
            // which must succeed too.
            if (action < 5) {
                ASSERT_EQ(TokFsWrite(fs(), offset, bytes), 0U);
                std::ranges::copy(bytes, &data[offset]);
            } else {
                ASSERT_EQ(TokFsRead(fs(), offset, bytes), 0U);
                ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), &data[offset]));
            }
        }
        ASSERT_EQ(TokFsFreeSpace(fs(), zone), freeSpace[zone]);
        // Drops the image, so that later steps depend on what reached the card. As 200 is a
        // multiple of 50, the full comparison below starts from a fresh image as well.
        if (step % 50 == 0) Reopen();
        if (step % 200 != 0) continue;

        for (const u32 listedZone : {SLOT_ZONE_PUBLIC, SLOT_ZONE_PRIVATE}) {
            std::vector<TokFsFile> files;
            ASSERT_EQ(TokFsListNamed(fs(), listedZone, &files), 0U);
            ASSERT_EQ(files.size(), model[listedZone].size());
            for (const TokFsFile& listed : files) {
                Bytes data;
                ASSERT_EQ(ReadFile(listed.id, listedZone, &data), 0U);
                ASSERT_EQ(data, model[listedZone].at(listed.id).data);
                ASSERT_EQ(listed.name, model[listedZone].at(listed.id).name);
            }
        }
    }
    EXPECT_GT(refusedForSpace, 0);
}

TEST_F(FileSystemTest, LeavesTheCardsBytesAsOtherReadersExpectThem) {
    const Bytes blank = card().File(sim::kMainFile);
    ASSERT_EQ(TokFsCreate(fs(), 0x1234, 300, SLOT_ZONE_PUBLIC, "ab"), 0U);
    const Bytes data = RandomBytes(300);
    ASSERT_EQ(TokFsWrite(fs(), 0, data), 0U);

    Bytes expected = blank;
    const auto put = [&](size_t at, const Bytes& bytes) { std::ranges::copy(bytes, &expected[at]); };
    const size_t secondBitmapAt = (kBitmapAt + fatAt) / 2;
    // Entry, name and data take 17 + 2 + 300 = 319 bytes, hence blocks 5 and 6. With blocks 0 to 4
    // taken before, the seven lowest bits are set, and both bitmaps must show it.
    put(kBitmapAt, {0x7F});
    put(secondBitmapAt, {0x7F});
    // Entry 5 reads 0x8006: the next block is 6, and the top bit is set for the file's first
    // block. Entry 6 reads 0x3FFF, the end of the chain.
    put(FatEntryAt(kFirstFreeBlock), Hex("0680 FF3F"));
    put(BlockAt(kFirstFreeBlock), Join({Hex("01000000 2C010000 3412 05000000 5A 02 00 6162"), data}));
    EXPECT_EQ(card().File(sim::kMainFile), expected);

    ASSERT_EQ(TokFsDelete(fs(), 0x1234, SLOT_ZONE_PUBLIC), 0U);
    expected = blank;
    // Deletion puts the data, both bitmaps and the first FAT entry back to the blank state, but
    // the last block's entry keeps its end mark. That entry alone therefore does not tell that a
    // block is in use.
    put(FatEntryAt(kFirstFreeBlock + 1), Hex("FF3F"));
    EXPECT_EQ(card().File(sim::kMainFile), expected);
}

TEST_F(FileSystemTest, KeepsToTheEdgesOfBlocksAndFiles) {
    u16 id = 0;
    // With the 17 bytes of the entry, 239 bytes make exactly 256, and 240 reach one byte into a
    // second block.
    for (const auto& [size, blocks] : {std::pair{0U, 1U}, {239U, 1U}, {240U, 2U}}) {
        const u32 before = TokFsFreeSpace(fs(), SLOT_ZONE_PRIVATE);
        ASSERT_EQ(TokFsCreate(fs(), ++id, size, SLOT_ZONE_PRIVATE, nullptr), 0U);
        EXPECT_EQ(before - TokFsFreeSpace(fs(), SLOT_ZONE_PRIVATE), blocks * kBlockSize);
    }
    Bytes two(2);
    // The file created last, of 240 bytes, is still current. Two bytes at 238 stop exactly at its
    // end, and at 239 they would pass it. Offset 240 is refused even for an empty read.
    EXPECT_EQ(TokFsRead(fs(), 238, two), 0U);
    EXPECT_EQ(TokFsRead(fs(), 239, two), SLOT_E_FILE_RANGE);
    EXPECT_EQ(TokFsRead(fs(), 240, {}), SLOT_E_FILE_RANGE);
    // Sums that wrap in 32 bits must not pass for small ones: 0xFFFFFFFF + 2 is 1, and so is
    // 0xFFFFFFF0 + 17 in the creation below.
    EXPECT_EQ(TokFsWrite(fs(), 0xFFFFFFFF, two), SLOT_E_FILE_RANGE);
    EXPECT_EQ(TokFsCreate(fs(), 9, 0xFFFFFFF0, SLOT_ZONE_PRIVATE, nullptr), SLOT_E_NO_SPACE);
    EXPECT_EQ(TokFsCreate(fs(), 9, 1, SLOT_ZONE_PRIVATE, std::string(240, 'n').c_str()), SLOT_E_INVALID_PARAM);
    ASSERT_EQ(TokFsDelete(fs(), id, SLOT_ZONE_PRIVATE), 0U);
    EXPECT_EQ(TokFsRead(fs(), 0, two), SLOT_E_NO_CURRENT_FILE);

    trace.clear();
    Bytes all(0x10000);
    EXPECT_EQ(CosReadBinary(kSlot, 0, {}), 0U);
    EXPECT_EQ(CosReadBinary(kSlot, 0, all), COS_E_OFFSET_RANGE);
    EXPECT_EQ(CosUpdateBinary(kSlot, 0xFFFF, two), COS_E_OFFSET_RANGE);
    EXPECT_TRUE(trace.empty());
}

TEST_F(FileSystemTest, ReadsEachBlockOnceAndRunsAtOnce) {
    // Fills five blocks to the last byte. After Reopen the search must read block 0 to find the
    // entry, and the other four blocks follow in one command for 0x400 bytes. The second ReadFile
    // is served from the image and sends nothing.
    ASSERT_EQ(TokFsCreate(fs(), 1, 5 * kBlockSize - 17, SLOT_ZONE_PRIVATE, nullptr), 0U);
    Reopen();
    trace.clear();
    Bytes data;
    ASSERT_EQ(ReadFile(1, SLOT_ZONE_PRIVATE, &data), 0U);
    ASSERT_EQ(ReadFile(1, SLOT_ZONE_PRIVATE, &data), 0U);
    EXPECT_EQ(trace, (std::vector{Hex("00A40000 02 1000"), Hex("80B00000 000100"), Hex("80B00100 000400")}));
}

// An undisturbed run counts the writes in a file's life. The life is then repeated with a
// different write answered by an error each time. The card has carried that write out, so what the
// old image shows must equal what a fresh one shows.
TEST_F(FileSystemTest, ImageFollowsTheCardAfterAnAnswerIsLost) {
    const Bytes saved = card().Save();
    const Bytes data = RandomBytes(600);
    const auto lifeOfAFile = [&] {
        KV_TRY(TokFsCreate(fs(), 1, Size32(data), SLOT_ZONE_PUBLIC, nullptr));
        KV_TRY(TokFsWrite(fs(), 0, data));
        return TokFsDelete(fs(), 1, SLOT_ZONE_PUBLIC);
    };
    const auto view = [] {
        Bytes contents;
        const u32 result = ReadFile(1, SLOT_ZONE_PUBLIC, &contents);
        return std::tuple(result, contents, TokFsFreeSpace(fs(), SLOT_ZONE_PUBLIC));
    };
    ASSERT_EQ(lifeOfAFile(), 0U);
    const size_t writes = Sent("80 D6").size();

    for (size_t failing = 0; failing < writes; ++failing) {
        ASSERT_EQ(OpenDamaged(saved, 0, {}), 0U);
        size_t left = failing;
        SpoilAnswers("80 D6", [&left](Bytes& answer) {
            // `left` wraps to the largest size_t after 0, so exactly one answer is replaced.
            if (left-- == 0) answer = Hex("65 81");
        });
        EXPECT_EQ(lifeOfAFile(), CardStatus(0x6581));
        StopSpoiling();
        const auto throughOldImage = view();
        Reopen();
        EXPECT_EQ(throughOldImage, view()) << failing;
    }
}

// The two files take one block each, so the spoiled read at offset 0 hides the entry of file 1
// alone. A search can pass over it and still find file 2. Creation must not, because it could not
// tell that id 1 is taken and would make a second file with that id.
TEST_F(FileSystemTest, SearchSkipsAnUnreadableBlockButCreationDoesNot) {
    ASSERT_EQ(TokFsCreate(fs(), 1, 10, SLOT_ZONE_PRIVATE, nullptr), 0U);
    ASSERT_EQ(TokFsCreate(fs(), 2, 10, SLOT_ZONE_PRIVATE, nullptr), 0U);
    Reopen();
    SpoilAnswers("80 B0 00 00", [](Bytes& answer) { answer = Hex("65 81"); });
    EXPECT_EQ(TokFsFind(fs(), nullptr, 1, nullptr, SLOT_ZONE_PRIVATE), SLOT_E_NOT_FOUND);
    EXPECT_EQ(TokFsFind(fs(), nullptr, 2, nullptr, SLOT_ZONE_PRIVATE), 0U);
    EXPECT_EQ(TokFsCreate(fs(), 1, 10, SLOT_ZONE_PRIVATE, nullptr), CardStatus(0x6581));
}

// A header that has the file system's mark, but numbers that do not fit together, is reported by every call but the
// one that repairs it.
TEST_F(FileSystemTest, SpoiledHeadersAreReportedUntilTheKeyIsInitialised) {
    const Bytes saved = card().Save();
    const std::pair<size_t, const char*> damages[] = {
        {0x39, "21"},                      // more key slots than their bitmap has bits
        {0x3A, "01"},                      // a bitmap shorter than the blocks
        {0x3B, "0200"},                    // the same for the FAT
        {0x3D, "00FFFFFF"},                // zone sizes that would wrap
        {0x41, "00001000"},                // a block size that is no power of two
        {0x45, "0000"},                    // none
        {0x45, "0101"},                    // another that is no power of two
        {0x45, "1000"},                    // one smaller than a directory entry
        {0x99, "09"},                      // key-area entries
        {0x9A, "21"},                      // key-area items
        {0x41, "00004000 00000000 0080"},  // a public zone larger than its card file can be
        {0x41, "00800000 00004000 0080"},  // the same for the private zone
        {0x9A, "20 0108"},                 // the same for the key area
        {0x3B, "FFFF"},                    // a FAT that leaves no room in its file
    };
    for (const auto& [offset, bytes] : damages) {
        SCOPED_TRACE(testing::Message() << offset << " " << bytes);
        ASSERT_EQ(OpenDamaged(saved, offset, Hex(bytes)), 0U);
        TokenInfo info{.cbSize = TOKEN_INFO_SIZE};
        EXPECT_EQ(driver.GetTokenInfo(kSlot, &info), SLOT_E_CHAIN_BROKEN);
        EXPECT_EQ(driver.ChangeLabel(kSlot, "x", 1), SLOT_E_CHAIN_BROKEN);
        u32 index = 0;
        EXPECT_EQ(driver.CntCreate(kSlot, 0, "c", &index), SLOT_E_CHAIN_BROKEN);

        TokenLease token;
        ASSERT_EQ(token.Acquire(kSlot), 0U);
        SlotInitInfo init{.initType = SLOT_INIT_WITH_PIN};
        std::ranges::copy(std::string_view("246810"), init.text2);
        init.text2Len = 6;
        // Works on the session that was opened with the damaged header. The calls after it run
        // without Reopen, so it must also leave an image that fits the card's new contents.
        ASSERT_EQ(driver.InitToken(kSlot, &init), 0U);
        EXPECT_EQ(driver.GetTokenInfo(kSlot, &info), 0U);
        EXPECT_EQ(info.flags & TOKEN_FLAG_INITIALISED, TOKEN_FLAG_INITIALISED);
        EXPECT_EQ(driver.CntCreate(kSlot, 0, "c", &index), 0U);
    }
}

TEST_F(FileSystemTest, FileSystemThatOutgrowsItsImageIsRefused) {
    TokenFsContext& context = fs();
    card().WriteFile(sim::kMainFile, 0x39, Hex("14"));
    EXPECT_EQ(TokReloadFs(context), KV_E_NOT_SUPPORTED);
    EXPECT_EQ(driver.ChangeLabel(kSlot, "x", 1), KV_E_NOT_SUPPORTED);

    // An image made for it has room, though key slots from 16 on are never cached.
    Reopen();
    KvKeyRecord key{KV_KEY_SM2, 32, {}};
    for (const u32 keySlot : {15U, 16U, 19U}) {
        TokCachePublicKey(fs(), keySlot, key);
        EXPECT_EQ(TokGetCachedPublicKey(fs(), keySlot, &key), keySlot < 16);
    }
    EXPECT_EQ(u32{fs().image->cacheBits}, 0x80000000U);
}

TEST_F(FileSystemTest, BrokenChainsAndEntriesAreReportedAndLeftAlone) {
    // Entry and data take 717 bytes, hence blocks 5, 6 and 7 of the public zone. The private file
    // with the same id is not damaged and must stay readable throughout.
    ASSERT_EQ(TokFsCreate(fs(), 1, 700, SLOT_ZONE_PUBLIC, nullptr), 0U);
    ASSERT_EQ(TokFsCreate(fs(), 1, 700, SLOT_ZONE_PRIVATE, nullptr), 0U);
    const Bytes saved = card().Save();
    const u32 first = kFirstFreeBlock;
    const std::pair<size_t, const char*> damages[] = {
        {FatEntryAt(first + 2), "0600"},   // a circle
        {FatEntryAt(first + 2), "0500"},   // one through the first block
        {FatEntryAt(first + 1), "0100"},   // into the container table
        {FatEntryAt(first + 1), "2000"},   // to a free block
        {FatEntryAt(first + 1), "8100"},   // into the other zone
        {FatEntryAt(first + 1), "FE3F"},   // beyond every block
        {BlockAt(first) + 4, "FFFFFFFF"},  // the size
        {BlockAt(first) + 15, "F0"},       // the name's length
    };
    for (const auto& [offset, bytes] : damages) {
        SCOPED_TRACE(testing::Message() << offset << " " << bytes);
        ASSERT_EQ(OpenDamaged(saved, offset, Hex(bytes)), 0U);
        trace.clear();
        Bytes data;
        EXPECT_EQ(ReadFile(1, SLOT_ZONE_PUBLIC, &data), SLOT_E_CHAIN_BROKEN);
        EXPECT_EQ(TokFsDelete(fs(), 1, SLOT_ZONE_PUBLIC), SLOT_E_CHAIN_BROKEN);
        // The whole chain has to be checked before the deletion frees a block, or a broken chain
        // would be left half freed.
        EXPECT_TRUE(Sent("80 D6").empty());
        EXPECT_EQ(ReadFile(1, SLOT_ZONE_PRIVATE, &data), 0U);
    }

    ASSERT_EQ(OpenDamaged(saved, FatEntryAt(first + 1), Hex("FF3F")), 0U);
    ASSERT_EQ(TokFsFind(fs(), nullptr, 1, nullptr, SLOT_ZONE_PUBLIC), 0U);
    EXPECT_EQ(TokFsWrite(fs(), 0, Bytes(700)), SLOT_E_CHAIN_BROKEN);

    TokenInfo info{.cbSize = TOKEN_INFO_SIZE};
    std::span<ContainerRecord> table;
    // Block 0 holds the application record, whose data follows the 17 bytes of a nameless
    // directory entry. The count of containers and then the label's length are raised here, and
    // both must be refused before they serve as bounds.
    ASSERT_EQ(OpenDamaged(saved, BlockAt(0) + 17 + offsetof(AppRecord, containerCount), {9}), 0U);
    EXPECT_EQ(TokLoadContainerTable(fs(), &table), SLOT_E_CHAIN_BROKEN);
    ASSERT_EQ(OpenDamaged(saved, BlockAt(0) + 17 + offsetof(AppRecord, labelLen), {33}), 0U);
    EXPECT_EQ(driver.GetTokenInfo(kSlot, &info), SLOT_E_CHAIN_BROKEN);
}

// The sanitizers are the judge of this one; whatever succeeds must also keep to its buffer.
TEST_F(FileSystemTest, SurvivesRandomDamageToTheCardAndTheImage) {
    u32 index = 0;
    const Bytes cert = RandomBytes(1500);
    ASSERT_EQ(driver.CntCreate(kSlot, 0, "c", &index), 0U);
    ASSERT_EQ(driver.CntWriteCert(kSlot, 0, index, SLOT_KEYSPEC_SIGNATURE, cert.data(), Size32(cert)), 0U);
    ASSERT_EQ(TokFsCreate(fs(), 1, 700, SLOT_ZONE_PUBLIC, "one"), 0U);
    const Bytes saved = card().Save();
    // Places in the main card file: header numbers, the key area's description, the first bitmap,
    // ten FAT entries, the application record, the container table, and the entry of file 1, whose
    // 17 bytes and three-letter name make 20.
    const std::pair<size_t, size_t> targets[] = {{0x39, 14},       {0x99, 24},        {kBitmapAt, 2},  {fatAt, 20},
                                                 {BlockAt(0), 73}, {BlockAt(1), 129}, {BlockAt(5), 20}};
    std::mt19937 random;
    int failures = 0;

    for (int round = 0; round < kRandomDamages; ++round) {
        const auto& [start, length] = targets[random() % std::size(targets)];
        if (OpenDamaged(saved, start + random() % length, RandomBytes(1 + random() % 2)) != 0) continue;
        TokenFsContext* context = nullptr;
        ASSERT_EQ(TokPeekFsContext(kSlot, &context), 0U);
        for (int spoiled = 0; round % 2 != 0 && spoiled < 40; ++spoiled) {
            MutableBytesOf(*context->image)[random() % sizeof(TokenFsImage)] = static_cast<u8>(random());
        }

        TokenInfo info{.cbSize = TOKEN_INFO_SIZE};
        Bytes buffer(2000);
        u32 room = Size32(buffer);
        u32 id = 0;
        KvKeyRecord key;
        // The elements of a braced list are evaluated in order, so the file is read and written
        // before it is deleted.
        const u32 results[] = {
            driver.GetTokenInfo(kSlot, &info),
            driver.CntReadCert(kSlot, 0, index, SLOT_KEYSPEC_SIGNATURE, buffer.data(), &room),
            driver.CntWriteCert(kSlot, 0, index, SLOT_KEYSPEC_EXCHANGE, cert.data(), Size32(cert)),
            driver.FileRead(kSlot, 0, 1, buffer.data(), 0, 700),
            driver.FileWrite(kSlot, 0, 1, buffer.data(), 100, 600),
            driver.FileCreateViaName(kSlot, "two", 300, SLOT_ZONE_PUBLIC, &id),
            driver.FileDelete(kSlot, 0, 1),
        };
        // Kept out of the results, because the container has a certificate but no key pair, and
        // this call cannot succeed.
        driver.CntReadPubKey(kSlot, 0, index, SLOT_KEYSPEC_SIGNATURE, &key);
        failures += std::ranges::count(results, 0U) != std::ssize(results);
        EXPECT_LE(info.labelLen, sizeof(info.label));
        EXPECT_TRUE(results[1] != 0 || room <= buffer.size());
    }
    EXPECT_GT(failures, 0);
}

TEST_F(FileSystemTest, KeyAreaEntriesSpanScatteredItems) {
    TokenKeyAreaDesc desc = fs().image->card.header.keyArea;
    const u32 itemSize = desc.itemSize;
    const Bytes data = RandomBytes(3 * itemSize + 7);
    // Bits 1, 2, 4 and 31 of the mask choose the items, and the data fills them in that order,
    // with the last 7 bytes in item 31. The calls count entries from 1, so entries[1] is entry 2.
    desc.entries[1] = {0x80000016, Size32(data)};
    ASSERT_EQ(TokKeyAreaWrite(fs(), desc, 2, data), 0U);
    const Bytes area = card().File(sim::kKeyAreaFile);
    const ByteSpan items = area;
    EXPECT_EQ(Join({items.subspan(itemSize, 2 * itemSize), items.subspan(4 * itemSize, itemSize),
                    items.subspan(31 * itemSize, 7)}),
              data);

    // Reading the head must not make the rest of its item count as loaded without reading it.
    Reopen();
    Bytes read(data.size());
    ASSERT_EQ(TokKeyAreaRead(fs(), 2, std::span(read).first(3)), 0U);
    ASSERT_EQ(TokKeyAreaRead(fs(), 2, read), 0U);
    EXPECT_EQ(read, data);

    read.push_back(0);
    // Entry 0 does not exist, 1 is empty and 9 lies past the table. Entry 2 exists, but `read` is
    // now one byte longer than what it holds.
    for (const u32 entry : {0U, 1U, 2U, 9U}) EXPECT_EQ(TokKeyAreaRead(fs(), entry, read), SLOT_E_NO_CERT);
}

TEST_F(FileSystemTest, IdsTellWhatAFileIs) {
    for (const int id : {0x2300, 0x5100, 0xAA00, 0xAA02}) {
        ASSERT_EQ(TokFsCreate(fs(), static_cast<u16>(id), 1, SLOT_ZONE_PUBLIC, nullptr), 0U);
    }
    std::vector<u16> ids;
    ASSERT_EQ(TokFsListIds(fs(), SLOT_ZONE_PUBLIC, true, &ids), 0U);
    EXPECT_EQ(ids, std::vector<u16>{0x2300});
    ASSERT_EQ(TokFsListIds(fs(), SLOT_ZONE_PUBLIC, false, &ids), 0U);
    EXPECT_EQ(ids, (std::vector<u16>{0xAA00, 0xAA02}));
    u16 newId = 0;
    ASSERT_EQ(TokFsNewId(fs(), SLOT_ZONE_PUBLIC, &newId), 0U);
    EXPECT_EQ(newId, 0xAA01);

    // With a limit of 8 the low byte 07 passes and 08 does not. 0x5000 and 0x6300 are refused
    // although their low byte is 0.
    const std::pair<u16, u32> results[] = {{0x7207, 0},
                                           {0x7208, SLOT_E_BAD_HANDLE},
                                           {0x5000, SLOT_E_BAD_HANDLE},
                                           {0x6300, SLOT_E_BAD_HANDLE},
                                           {0x2500, SLOT_E_INVALID_PARAM}};
    for (const auto& [id, result] : results) EXPECT_EQ(TokFsObjectClass(id, 8, nullptr, nullptr), result) << id;
}

}  // namespace
