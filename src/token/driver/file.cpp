#include "token/driver/file.h"

#include <utility>

#include "common/output.h"
#include "token/card/status.h"
#include "token/driver/application.h"
#include "token/driver/name_list.h"
#include "token/fs/file_ids.h"
#include "token/fs/file_system.h"

static_assert(sizeof(FileAttrRecord) == 12);
static_assert(sizeof(FileAttrExRecord) == 176 && offsetof(FileAttrExRecord, size) == 36);

namespace {

constexpr u32 kBothZones = SLOT_ZONE_PUBLIC | SLOT_ZONE_PRIVATE;
constexpr u32 kMaxListedFiles = 512;
// On such cards one bank's tools edit the token's records as files.
constexpr u16 kCosVersionWithOpenRecords = 1;

bool IsTokenRecord(u32 id) {
    return id == kAppRecordFile || id == kContainerTableFile;
}

bool IsOpenToCallers(const TokenFsContext& fs, u32 id) {
    if (IsTokenRecord(id)) {
        return fs.customerCode == kCustomerVelm && fs.identity.cosVersion == kCosVersionWithOpenRecords;
    }
    return id != 0 && std::in_range<u16>(id) && TokFsIsUserId(static_cast<u16>(id));
}

u32 FileIdOf(u16 id, u32 zone) {
    return zone == SLOT_ZONE_PRIVATE ? SLOT_FILE_ID_PRIVATE | id : id;
}

u32 SplitFileId(const TokenFsContext& fs, u32 fileId, u16* id, u32* zone) {
    if (!IsOpenToCallers(fs, fileId & ~SLOT_FILE_ID_PRIVATE)) return SLOT_E_BAD_HANDLE;
    *id = static_cast<u16>(fileId);
    *zone = (fileId & SLOT_FILE_ID_PRIVATE) != 0 ? SLOT_ZONE_PRIVATE : SLOT_ZONE_PUBLIC;
    return 0;
}

// Makes the file the current one.
u32 OpenFile(u32 slot, u32 app, u32 fileId, TokenFsContext** fs, TokFsFile* file) {
    KV_TRY(TokGetAppContext(slot, app, fs));
    u16 id = 0;
    u32 zone = 0;
    KV_TRY(SplitFileId(**fs, fileId, &id, &zone));
    return TokFsFind(**fs, file, id, nullptr, zone);
}

u32 Create(TokenFsContext& fs, u16 id, u32 size, u32 zone, const char* name, u32* fileId) {
    KV_TRY(TokFsCreate(fs, id, size, zone, name));
    if (fileId) *fileId = FileIdOf(id, zone);
    return 0;
}

}  // namespace

u32 KV_API DrvFileCreate(u32 slot, const FileAttrRecord* attr, u32* fileId) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFormattedFsContext(slot, &fs));
    if (!IsOpenToCallers(*fs, attr->id) || !IsZone(attr->zone)) return SLOT_E_INVALID_PARAM;
    return Create(*fs, attr->id, attr->size, attr->zone, nullptr, fileId);
}

u32 KV_API DrvFileCreateViaName(u32 slot, const char* name, u32 size, u32 zone, u32* fileId) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFormattedFsContext(slot, &fs));
    const size_t nameLen = std::string_view(name).size();
    if (!IsZone(zone) || nameLen == 0 || nameLen > SLOT_MAX_FILE_NAME_LEN) return SLOT_E_INVALID_PARAM;

    KV_TRY(TokFsCheckNameIsFree(*fs, name, zone));
    u16 id = 0;
    KV_TRY(TokFsNewId(*fs, zone, &id));
    return Create(*fs, id, size, zone, name, fileId);
}

u32 KV_API DrvFileCreateViaNameEx(u32 slot, u32 app, const char* name, u32 size, u32 readRights, u32 writeRights,
                                  u32* fileId) {
    KV_TRY(TokCheckApp(app));
    const bool open = readRights == SLOT_RIGHTS_ANYONE && writeRights == SLOT_RIGHTS_ANYONE;
    const bool needsLogin = !open && ((readRights | writeRights) & SLOT_RIGHTS_LOGGED_IN) != 0;
    return DrvFileCreateViaName(slot, name, size, needsLogin ? SLOT_ZONE_PRIVATE : SLOT_ZONE_PUBLIC, fileId);
}

u32 KV_API DrvFileDelete(u32 slot, u32 app, u32 fileId) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetAppContext(slot, app, &fs));
    u16 id = 0;
    u32 zone = 0;
    KV_TRY(SplitFileId(*fs, fileId, &id, &zone));
    return TokFsDelete(*fs, id, zone);
}

u32 KV_API DrvFileFind(u32 slot, u32 id, u32* fileId) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFormattedFsContext(slot, &fs));
    if (!IsOpenToCallers(*fs, id)) return SLOT_E_INVALID_PARAM;
    TokFsFile file{};
    KV_TRY(TokFsFindInZones(*fs, &file, static_cast<u16>(id), nullptr, kBothZones));
    *fileId = FileIdOf(file.id, file.zone);
    return 0;
}

u32 KV_API DrvFileFindEx(u32 slot, u32 app, const char* name, u32* fileId) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetAppContext(slot, app, &fs));
    TokFsFile file{};
    KV_TRY(TokFsFindInZones(*fs, &file, 0, name, kBothZones));
    const bool allowed = IsOpenToCallers(*fs, file.id);
    *fileId = allowed ? FileIdOf(file.id, file.zone) : 0;
    return allowed ? 0 : SLOT_E_INVALID_PARAM;
}

u32 KV_API DrvFileGetAttr(u32 slot, u32 fileId, FileAttrRecord* out) {
    TokenFsContext* fs = nullptr;
    TokFsFile file{};
    KV_TRY(OpenFile(slot, SLOT_APP_DEFAULT, fileId, &fs, &file));
    *out = {file.zone, file.size, file.id, 0};
    return 0;
}

u32 KV_API DrvFileGetAttrEx(u32 slot, u32 app, u32 fileId, FileAttrExRecord* out) {
    TokenFsContext* fs = nullptr;
    TokFsFile file{};
    KV_TRY(OpenFile(slot, app, fileId, &fs, &file));
    *out = {};
    file.name.copy(out->name, SLOT_MAX_FILE_NAME_LEN);
    out->size = file.size;
    out->readRights = file.zone == SLOT_ZONE_PRIVATE ? SLOT_RIGHTS_LOGGED_IN : SLOT_RIGHTS_ANYONE;
    out->writeRights = out->readRights;
    return 0;
}

u32 KV_API DrvFileGetName(u32 slot, u32 app, u32 fileId, char* out, u32* len) {
    if (!len) return SLOT_E_INVALID_PARAM;
    TokenFsContext* fs = nullptr;
    TokFsFile file{};
    KV_TRY(OpenFile(slot, app, fileId, &fs, &file));
    if (file.name.size() > SLOT_MAX_FILE_NAME_LEN) return KV_E_GENERIC_FAILURE;
    return KvGetBytesOut(TextBytes(file.name), reinterpret_cast<u8*>(out), len);
}

u32 KV_API DrvFileRead(u32 slot, u32 app, u32 fileId, u8* out, u32 offset, u32 len) {
    TokenFsContext* fs = nullptr;
    KV_TRY(OpenFile(slot, app, fileId, &fs, nullptr));
    return TokFsRead(*fs, offset, {out, len});
}

u32 KV_API DrvFileWrite(u32 slot, u32 app, u32 fileId, const u8* data, u32 offset, u32 len) {
    TokenFsContext* fs = nullptr;
    KV_TRY(OpenFile(slot, app, fileId, &fs, nullptr));
    if (IsTokenRecord(fileId)) fs->image->cacheBits &= ~(kCachedAppRecord | kCachedContainerTable);
    return TokFsWrite(*fs, offset, {data, len});
}

u32 KV_API DrvFileEnum(u32 slot, u32 zone, u32* fileIds, u32* count) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFormattedFsContext(slot, &fs));
    if (!IsZone(zone)) return SLOT_E_INVALID_PARAM;
    std::vector<u16> ids;
    KV_TRY(TokFsListIds(*fs, zone, false, &ids));

    std::vector<u32> listed;
    for (const u16 id : ids) {
        // An interrupted deletion can leave a wiped entry behind, whose id is 0.
        if (id != 0 && listed.size() < kMaxListedFiles) listed.push_back(FileIdOf(id, zone));
    }
    return KvGetArrayOut(listed.data(), Size32(listed), fileIds, count, sizeof(u32));
}

u32 KV_API DrvFileEnumName(u32 slot, u32 app, char* buf, u32* len) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetAppContext(slot, app, &fs));
    ByteWriter list({reinterpret_cast<u8*>(buf), *len});
    for (const u32 zone : {SLOT_ZONE_PUBLIC, SLOT_ZONE_PRIVATE}) {
        std::vector<TokFsFile> files;
        KV_TRY(TokFsListNamed(*fs, zone, &files));
        for (const TokFsFile& file : files) {
            if (file.name.empty()) continue;  // it was created by its id
            const bool isText = file.name.find('\0') == std::string::npos;
            if (!isText || file.name.size() > SLOT_MAX_FILE_NAME_LEN) return SLOT_E_CHAIN_BROKEN;
            KV_TRY(TokAppendName(list, file.name));
        }
    }
    *len = Size32(list.Written());
    return 0;
}
