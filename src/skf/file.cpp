// The files of an application. A token with one application keeps that application's name in a marker file, which
// callers neither see nor change.
#include <algorithm>

#include "common/output.h"
#include "common/text.h"
#include "config/profile_hooks.h"
#include "skf/call.h"
#include "skf/rights.h"

// Callers allocate this structure too: 32 bytes of name and three numbers of 4 bytes make 44.
static_assert(sizeof(FILEATTRIBUTE) == 44);

namespace {

constexpr u32 kAppModeMarkers = 0;
constexpr u32 kMaxListedFiles = 512;
// Room for each name with its terminator, and one more byte for the empty name that closes the
// list.
constexpr u32 kFileListSize = kMaxListedFiles * (MAX_FILE_NAME_LEN + 1) + 1;

// A name of exactly MAX_FILE_NAME_LEN characters passes, and so does an empty one, which
// SKF_CreateFile refuses by itself.
bool FitsFileName(const char* name) {
    return name && KvStrLenA(name) <= MAX_FILE_NAME_LEN;
}

// Names are reserved only in the mode that uses markers. If the configuration cannot be had, no
// name counts as reserved.
bool SkfIsReservedFileName(std::string_view name) {
    const ProfileConfig* config = nullptr;
    return GetConfig(&config) == 0 && config && config->appMode == kAppModeMarkers &&
           name.starts_with(config->appNamePrefix);
}

// Both conditions must hold: on a token of another type the same name is an ordinary one. If the
// type cannot be read, the call fails and the file is left alone.
u32 RefuseReservedName(SlotId slot, const char* name) {
    u32 cosType = 0;
    KV_TRY(SkfGetCosType(slot, cosType));
    return cosType == TOKEN_COS_SINGLE_APP && SkfIsReservedFileName(name) ? SAR_NOTSUPPORTYETERR : 0;
}

// Also ends the list with an empty name, unless there were no files at all.
std::string SkfRemoveReservedNames(std::span<const char> names) {
    if (names.empty()) return {};
    std::string kept;
    // Stops at the empty name that closes the list or at the end of the data. If MARK is reserved,
    // "MARK\0a\0\0" becomes "a\0\0", and a list with nothing but MARK becomes a single zero byte.
    for (std::string_view name; !(name = FieldText(names)).empty();) {
        if (!SkfIsReservedFileName(name)) kept.append(name).push_back('\0');
        // Steps over the name and its terminator; the minimum keeps the step within the data when
        // the last name has none.
        names = names.subspan(std::min(name.size() + 1, names.size()));
    }
    kept.push_back('\0');
    return kept;
}

u32 FindFile(SlotAppHandle app, const char* name, u32& id, FileAttrExRecord& attributes) {
    KV_TRY(CallSlotFileFindEx(app, name, &id));
    return CallSlotFileGetAttrEx(app, id, &attributes);
}

}  // namespace

ULONG DEVAPI SKF_CreateFile(HAPPLICATION hApplication, LPCSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,
                            ULONG ulWriteRights) {
    return SkfCall<SkfApplicationRecord>(hApplication, [&](const auto& application) -> u32 {
        // The order matters: FitsFileName rules out null before the first character is read.
        if (!FitsFileName(szFileName) || *szFileName == '\0') return SAR_INVALIDPARAMERR;
        KV_TRY(SkfCheckAccessRight(ulReadRights));
        KV_TRY(SkfCheckAccessRight(ulWriteRights));
        KV_TRY(RefuseReservedName(application.slot, szFileName));
        u32 id = 0;
        const u32 result =
            CallSlotFileCreateViaNameEx(application.app, szFileName, ulFileSize, ulReadRights, ulWriteRights, &id);
        // Only this error is translated here, so that callers can tell a taken name from other
        // failures.
        return result == SLOT_E_NAME_EXISTS ? SAR_FILE_ALREADY_EXIST : result;
    });
}

ULONG DEVAPI SKF_DeleteFile(HAPPLICATION hApplication, LPCSTR szFileName) {
    return SkfCall<SkfApplicationRecord>(hApplication, [&](const auto& application) -> u32 {
        if (!FitsFileName(szFileName)) return SAR_INVALIDPARAMERR;
        KV_TRY(RefuseReservedName(application.slot, szFileName));
        u32 id = 0;
        KV_TRY(CallSlotFileFindEx(application.app, szFileName, &id));
        return CallSlotFileDelete(application.app, id);
    });
}

ULONG DEVAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize) {
    if (!pulSize) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfApplicationRecord>(hApplication, [&](const auto& application) -> u32 {
        u32 cosType = 0;
        KV_TRY(SkfGetCosType(application.slot, cosType));
        // Other tokens have no marker to hide, so the Slot layer fills the caller's buffer
        // directly.
        if (cosType != TOKEN_COS_SINGLE_APP) return CallSlotFileEnumName(application.app, szFileList, AsU32(pulSize));

        // The full list is fetched even for a size query, since the size to report is known only
        // after the reserved names are gone.
        std::vector<char> all(kFileListSize);
        u32 used = Size32(all);
        KV_TRY(CallSlotFileEnumName(application.app, all.data(), &used));
        const std::string names = SkfRemoveReservedNames(std::span(all).first(used));
        return KvGetArrayOut(names.data(), Size32(names), szFileList, AsU32(pulSize), sizeof(char));
    });
}

ULONG DEVAPI SKF_GetFileInfo(HAPPLICATION hApplication, LPCSTR szFileName, FILEATTRIBUTE* pFileInfo) {
    return SkfCall<SkfApplicationRecord>(hApplication, [&](const auto& application) -> u32 {
        if (!FitsFileName(szFileName) || !pFileInfo) return SAR_INVALIDPARAMERR;
        u32 id = 0;
        FileAttrExRecord attributes{};
        KV_TRY(FindFile(application.app, szFileName, id, attributes));
        // The empty braces fill the name with zeros, which end any name shorter than the field.
        // The copy below adds no terminator and relies on FitsFileName for its bound.
        FILEATTRIBUTE info{{}, attributes.size, attributes.readRights, attributes.writeRights};
        std::ranges::copy(std::string_view(szFileName), info.FileName);
        *pFileInfo = info;
        return 0;
    });
}

ULONG DEVAPI SKF_ReadFile(HAPPLICATION hApplication, LPCSTR szFileName, ULONG ulOffset, ULONG ulSize, BYTE* pbOutData,
                          ULONG* pulOutLen) {
    return SkfCall<SkfApplicationRecord>(hApplication, [&](const auto& application) -> u32 {
        if (!szFileName || !pulOutLen || ulSize == 0) return SAR_INVALIDPARAMERR;
        u32 id = 0;
        FileAttrExRecord attributes{};
        // The file's size is needed before reading, to cut the request to what is left: 20 bytes
        // from offset 90 of a 100-byte file become 10. Comparing the offset first keeps the
        // subtraction from wrapping around.
        KV_TRY(FindFile(application.app, szFileName, id, attributes));
        // An offset outside the file is for the Slot layer to refuse.
        const u32 length = ulOffset < attributes.size ? std::min<u32>(ulSize, attributes.size - ulOffset) : ulSize;
        u32 room = *pulOutLen;
        // The outcome is kept rather than returned at once, because the caller must get the size
        // back even when the buffer is too small.
        const u32 claimed = KvClaimOutput(length, pbOutData, &room);
        *pulOutLen = room;
        // A null buffer is a size query, which ends here without reading the file.
        if (claimed != 0 || !pbOutData) return claimed;
        KV_TRY(CallSlotFileRead(application.app, id, pbOutData, ulOffset, length));
        *pulOutLen = length;
        return 0;
    });
}

ULONG DEVAPI SKF_WriteFile(HAPPLICATION hApplication, LPCSTR szFileName, ULONG ulOffset, const BYTE* pbData,
                           ULONG ulSize) {
    return SkfCall<SkfApplicationRecord>(hApplication, [&](const auto& application) -> u32 {
        if (!szFileName || !pbData || ulSize == 0) return SAR_INVALIDPARAMERR;
        // Comes before the search, so a reserved name gets the same answer whether or not the file
        // exists.
        KV_TRY(RefuseReservedName(application.slot, szFileName));
        u32 id = 0;
        KV_TRY(CallSlotFileFindEx(application.app, szFileName, &id));
        return CallSlotFileWrite(application.app, id, pbData, ulOffset, ulSize);
    });
}
