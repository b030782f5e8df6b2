// The user files of a token.
#include "common/output.h"
#include "slot/call.h"

namespace {

constexpr u32 kFileNameListSize = kMaxListedIds * (SLOT_MAX_FILE_NAME_LEN + 1) + 1;

bool IsFileName(const char* name) {
    return IsName(name, SLOT_MAX_FILE_NAME_LEN);
}

}  // namespace

u32 KV_API SlotFileCreate(SlotId slot, const FileAttrRecord* attr, u32* fileId) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!attr || !IsZone(attr->zone) || !fileId) return SLOT_E_INVALID_PARAM;
    return token->driver.FileCreate(slot, attr, fileId);
}

u32 KV_API SlotFileCreateViaName(SlotId slot, const char* name, u32 size, u32 zone, u32* fileId) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!IsFileName(name) || size == 0 || !IsZone(zone) || !fileId) return SLOT_E_INVALID_PARAM;
    return token->driver.FileCreateViaName(slot, name, size, zone, fileId);
}

u32 KV_API SlotFileCreateViaNameEx(SlotAppHandle app, const char* name, u32 size, u32 readRights, u32 writeRights,
                                   u32* fileId) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!IsFileName(name) || size == 0 || !fileId) return SLOT_E_INVALID_PARAM;
    return token->driver.FileCreateViaNameEx(ref.slot, ref.app, name, size, readRights, writeRights, fileId);
}

u32 KV_API SlotFileDelete(SlotAppHandle app, u32 fileId) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    return token->driver.FileDelete(ref.slot, ref.app, fileId);
}

u32 KV_API SlotFileFind(SlotId slot, u32 id, u32* fileId) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!fileId) return SLOT_E_INVALID_PARAM;
    return token->driver.FileFind(slot, id, fileId);
}

u32 KV_API SlotFileFindEx(SlotAppHandle app, const char* name, u32* fileId) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!IsFileName(name) || !fileId) return SLOT_E_INVALID_PARAM;
    return token->driver.FileFindEx(ref.slot, ref.app, name, fileId);
}

u32 KV_API SlotFileGetAttr(SlotId slot, u32 fileId, FileAttrRecord* out) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!out) return SLOT_E_INVALID_PARAM;
    return token->driver.FileGetAttr(slot, fileId, out);
}

u32 KV_API SlotFileGetAttrEx(SlotAppHandle app, u32 fileId, FileAttrExRecord* out) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!out) return SLOT_E_INVALID_PARAM;
    return token->driver.FileGetAttrEx(ref.slot, ref.app, fileId, out);
}

u32 KV_API SlotFileRead(SlotAppHandle app, u32 fileId, u8* out, u32 offset, u32 len) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!Given(out, len)) return SLOT_E_INVALID_PARAM;
    return token->driver.FileRead(ref.slot, ref.app, fileId, out, offset, len);
}

u32 KV_API SlotFileWrite(SlotAppHandle app, u32 fileId, const u8* data, u32 offset, u32 len) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!Given(data, len)) return SLOT_E_INVALID_PARAM;
    return token->driver.FileWrite(ref.slot, ref.app, fileId, data, offset, len);
}

u32 KV_API SlotFileEnum(SlotId slot, u32 zone, u32* fileIds, u32* count) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!IsZone(zone) || !count) return SLOT_E_INVALID_PARAM;
    IdList listed{};
    u32 listedCount = Size32(listed);
    KV_TRY(token->driver.FileEnum(slot, zone, listed.data(), &listedCount));
    return KvGetArrayOut(listed.data(), listedCount, fileIds, count, sizeof(*fileIds));
}

u32 KV_API SlotFileEnumName(SlotAppHandle app, char* out, u32* len) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!len) return SLOT_E_INVALID_PARAM;
    std::vector<char> names(kFileNameListSize);
    u32 used = Size32(names);
    KV_TRY(token->driver.FileEnumName(ref.slot, ref.app, names.data(), &used));
    return KvGetArrayOut(names.data(), used, out, len, sizeof(*out));
}

u32 KV_API SlotFileGetName(SlotAppHandle app, u32 fileId, char* out, u32* len) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!len) return SLOT_E_INVALID_PARAM;
    std::array<char, SLOT_MAX_FILE_NAME_LEN + 1> name{};
    u32 used = Size32(name);
    KV_TRY(token->driver.FileGetName(ref.slot, ref.app, fileId, name.data(), &used));
    return KvGetArrayOut(name.data(), used, out, len, sizeof(*out));
}
