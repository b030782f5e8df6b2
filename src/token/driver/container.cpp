#include "token/driver/container.h"

#include <algorithm>

#include <kvtoken/keys.h>

#include "common/text.h"
#include "token/driver/application.h"
#include "token/driver/name_list.h"
#include "token/fs/cert_store.h"
#include "token/fs/container_table.h"
#include "token/fs/records.h"

static_assert(sizeof(CntInfoRecord) == 132 && offsetof(CntInfoRecord, nameLen) == 68 &&
              offsetof(CntInfoRecord, signature) == 76 && offsetof(CntInfoRecord, exchange) == 104);

namespace {

constexpr u32 kEccBits = 8 * KV_SM2_BYTES;
constexpr u32 kSizeCodeBits = 1024;

using ContainerTable = std::span<ContainerRecord>;

u32 GetTable(u32 slot, u32 app, TokenFsContext** fs, ContainerTable* table) {
    KV_TRY(TokCheckApp(app));
    return TokGetContainerTables(slot, fs, table);
}

// The index of the first record with this name, or 0. The empty name finds a free record.
u32 IndexOf(ContainerTable table, std::string_view name) {
    const auto found = std::ranges::find(table, name, [](const ContainerRecord& r) { return FieldText(r.name); });
    return found == table.end() ? 0 : static_cast<u32>(found - table.begin()) + 1;
}

CntKeyInfo DescribeKey(const TokenFsContext& fs, const CntKeyEntry& entry, const CntObjectLengths& lengths) {
    CntKeyInfo info{};
    if (entry.publicPart != 0) info.parts |= SLOT_PART_PUBLIC;
    if (entry.privatePart != 0) info.parts |= SLOT_PART_PRIVATE;
    if (entry.certificate != 0) info.parts |= SLOT_PART_CERT;
    const bool ecc = entry.algorithm == SLOT_CNT_ALG_ECC;
    info.algorithm = ecc ? SLOT_CNT_ALG_ECC : SLOT_CNT_ALG_RSA;
    info.bits = ecc ? kEccBits : entry.sizeCode * kSizeCodeBits;
    info.certLen = TokIsCertEntry(fs, entry) ? entry.certLen : 0;  // callers allocate by it
    info.publicObjectLen = lengths.publicPart;
    info.privateObjectLen = lengths.privatePart;
    info.certObjectLen = lengths.certificate;
    return info;
}

}  // namespace

u32 TokGetAppContainer(u32 slot, u32 app, u32 index, Container* container) {
    KV_TRY(TokCheckApp(app));
    return TokOpenContainer(slot, index, container);
}

u32 KV_API DrvGetContainerId(u32 slot, u32 app, u32 index, u32* id) {
    Container container{};
    KV_TRY(TokGetAppContainer(slot, app, index, &container));
    *id = 0;
    return 0;
}

u32 KV_API DrvCntList(u32 slot, u32 app, u32* ids, u32* count) {
    TokenFsContext* fs = nullptr;
    ContainerTable table;
    KV_TRY(GetTable(slot, app, &fs, &table));
    *count = 0;
    for (u32 position = 0; position < table.size(); ++position) {
        if (!FieldText(table[position].name).empty()) ids[(*count)++] = position + 1;
    }
    return 0;
}

u32 KV_API DrvCntListName(u32 slot, u32 app, char* buf, u32* len) {
    TokenFsContext* fs = nullptr;
    ContainerTable table;
    KV_TRY(GetTable(slot, app, &fs, &table));

    std::fill_n(buf, *len, '\0');
    ByteWriter list({reinterpret_cast<u8*>(buf), *len});
    for (const ContainerRecord& record : table) {
        if (const std::string_view name = FieldText(record.name); !name.empty()) KV_TRY(TokAppendName(list, name));
    }
    if (!list.U8(0).Ok()) return SLOT_E_NO_SPACE;
    *len = Size32(list.Written());
    return 0;
}

u32 KV_API DrvCntFind(u32 slot, u32 app, const char* name, u32* index) {
    TokenFsContext* fs = nullptr;
    ContainerTable table;
    KV_TRY(GetTable(slot, app, &fs, &table));
    const u32 found = *name == '\0' ? 0 : IndexOf(table, name);
    if (found == 0) return SLOT_E_CNT_NOT_FOUND;
    *index = found;
    return 0;
}

u32 KV_API DrvCntCreate(u32 slot, u32 app, const char* name, u32* index) {
    Container container{};
    ContainerTable table;
    KV_TRY(GetTable(slot, app, &container.fs, &table));
    const std::string_view text(name);
    if (text.empty() || text.size() > SLOT_MAX_CNT_NAME_LEN) return SLOT_E_INVALID_PARAM;
    if (IndexOf(table, text) != 0) return SLOT_E_EXISTS;
    const u32 freeIndex = IndexOf(table, "");
    if (freeIndex == 0) return SLOT_E_NO_FREE_ENTRY;

    container.position = freeIndex - 1;
    std::ranges::copy(text, container.record.name);
    KV_TRY(TokSaveContainer(container));
    *index = freeIndex;
    return 0;
}

u32 KV_API DrvCntGetInfo(u32 slot, u32 app, u32 index, CntInfoRecord* info) {
    Container container{};
    KV_TRY(TokGetAppContainer(slot, app, index, &container));
    const ContainerRecord& record = container.record;
    const std::string_view name = FieldText(record.name);
    std::ranges::fill(info->name, '\0');
    std::ranges::copy(name, info->name);
    info->nameLen = Size32(name);
    info->index = static_cast<u8>(index);
    info->signature = DescribeKey(*container.fs, record.signature, record.signatureLengths);
    info->exchange = DescribeKey(*container.fs, record.exchange, record.exchangeLengths);
    return 0;
}
