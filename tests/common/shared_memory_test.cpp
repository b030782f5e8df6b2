#include "common/os/shared_memory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/os/mapping.h"
#include "tests/support/bytes.h"

namespace {

TEST(SharedMemory, TheFirstComerDecidesTheSize) {
    KvShmPtr first;
    KvShmPtr second;
    EXPECT_EQ(KvShmCreateOrOpenLocal("Sized", 0, Out(first)), 2u);  // ERROR_FILE_NOT_FOUND
    ASSERT_EQ(KvShmCreateOrOpenLocal("Sized", 100, Out(first)), 0u);
    ASSERT_EQ(KvShmWrite(first.get(), 98, "ab", 2), 0u);
    ASSERT_EQ(KvShmCreateOrOpenLocal("Sized", 500, Out(second)), 0u);

    u32 size = 0;
    u8* bytes = nullptr;
    ASSERT_EQ(KvShmGetSize(second.get(), &size) | KvShmGetPointer(second.get(), &bytes), 0u);
    ASSERT_EQ(size, 100u);
    EXPECT_EQ(Bytes(bytes - 4, bytes + size), Join({Hex("68000000"), Bytes(98), TextBytes("ab")}));
    UniqueHandle companion;
    EXPECT_EQ(KvMutexOpenNamed(KvScope::Local, "ShareMemoryMutext_Sized", Out(companion)), 0u);
}

TEST(SharedMemory, RangesAreCheckedWithoutWrapping) {
    KvShmPtr memory;
    ASSERT_EQ(KvShmCreateOrOpenLocal("Ranges", 100, Out(memory)), 0u);
    ASSERT_EQ(KvShmLock(memory.get()), 0u);
    u8 buffer[100];
    const std::array<u32, 3> cases[] = {
        {0, 100, 0}, {0, 0, 0}, {100, 0, KV_E_SHM_OFFSET}, {95, 6, KV_E_SHM_RANGE}, {2, UINT32_MAX, KV_E_SHM_RANGE}};
    for (const auto& [offset, len, result] : cases) {
        EXPECT_EQ(KvShmRead(memory.get(), offset, buffer, len), result) << offset << "+" << len;
        EXPECT_EQ(KvShmWrite(memory.get(), offset, buffer, len), result) << offset << "+" << len;
    }
    EXPECT_EQ(KvShmUnlock(memory.get()), 0u);
    EXPECT_NE(KvShmUnlock(memory.get()), 0u);
    EXPECT_EQ(KvShmCreateOrOpenLocal("Huge", UINT32_MAX - 1, Out(memory)), KV_E_INVALID_PARAM);
}

TEST(SharedMemory, AForgedSizeWordIsRefused) {
    KvShmPtr memory;
    ASSERT_EQ(KvShmCreateOrOpenLocal("Forged", 100, Out(memory)), 0u);
    for (const u32 word : {3u, 0x100000u, UINT32_MAX}) {
        std::memcpy(memory->view, &word, sizeof(word));
        KvShmPtr victim;
        EXPECT_EQ(KvShmCreateOrOpenLocal("Forged", 100, Out(victim)), KV_E_BAD_LENGTH);
        EXPECT_EQ(KvShmOpen(KvScope::Local, "Forged", Out(victim)), KV_E_BAD_LENGTH);
    }
}

// The creator has made the mapping, and has stalled or died before it wrote the size.
TEST(SharedMemory, AHalfMadeMemoryIsFinishedByTheNextCreatorAndUsedByNobodyElse) {
    UniqueHandle mapping;
    UniqueHandle companion;
    KvShmPtr memory;
    ASSERT_EQ(KvMappingCreate(KvScope::Local, "Half", 104, Out(mapping)), 0u);
    EXPECT_EQ(KvShmOpen(KvScope::Local, "Half", Out(memory)), KV_E_MUTEX_NOT_FOUND);
    ASSERT_EQ(KvMutexCreate("ShareMemoryMutext_Half", Out(companion)), 0u);
    EXPECT_EQ(KvShmOpen(KvScope::Local, "Half", Out(memory)), KV_E_BAD_LENGTH);
    EXPECT_EQ(KvShmCreateOrOpenLocal("Half", 0x100000, Out(memory)), KV_E_BAD_LENGTH);
    ASSERT_EQ(KvShmCreateOrOpenLocal("Half", 100, Out(memory)), 0u);
    EXPECT_EQ(memory->userSize, 100u);
}

}  // namespace
