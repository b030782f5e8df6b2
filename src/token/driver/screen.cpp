#include "token/driver/screen.h"

#include "common/output.h"
#include "common/text.h"
#include "token/card/parameter_commands.h"
#include "token/slot_data.h"

namespace {

constexpr size_t kMaxListValues = 32;

// Of the values in CosList::Current.
constexpr size_t kCurrentCharSet = 0;
constexpr size_t kCurrentLanguage = 1;

u32 GetList(u32 slot, CosList list, u32* out, u32* count) {
    CardAnswer answer;
    KV_TRY(CosGetList(slot, list, &answer));
    if (answer.size() > kMaxListValues) return COS_E_BAD_ANSWER;
    KV_TRY(KvClaimOutput(Size32(answer), out, count));
    if (out) std::ranges::copy(answer, out);
    return 0;
}

u32 GetCurrent(u32 slot, size_t index, u32* value) {
    CardAnswer answer;
    KV_TRY(CosGetList(slot, CosList::Current, &answer));
    if (index >= answer.size()) return COS_E_BAD_ANSWER;
    *value = answer[index];
    return 0;
}

}  // namespace

u32 KV_API DrvGetCharSetList(u32 slot, u32* out, u32* count) {
    return GetList(slot, CosList::CharSets, out, count);
}

u32 KV_API DrvGetCharSet(u32 slot, u32* value) {
    return GetCurrent(slot, kCurrentCharSet, value);
}

u32 KV_API DrvSetCharSet(u32 slot, u32 value) {
    return CosSetListValue(slot, CosList::CharSets, value);
}

u32 KV_API DrvGetLangIdList(u32 slot, u32* out, u32* count) {
    return GetList(slot, CosList::Languages, out, count);
}

u32 KV_API DrvGetLangId(u32 slot, u32* value) {
    return GetCurrent(slot, kCurrentLanguage, value);
}

u32 KV_API DrvSetLangId(u32 slot, u32 value) {
    return CosSetListValue(slot, CosList::Languages, value);
}

u32 KV_API DrvSetWarningMsg(u32 slot, const char* text) {
    // A shorter text would otherwise keep the tail of the one before.
    TokDropSlotData(slot, SLOT_DATA_WARNING_MESSAGE);
    return DevMgrSetParam(slot, SLOT_DATA_WARNING_MESSAGE, text, KvStrLenA(text));
}

u32 KV_API DrvGetWarningMsg(u32 slot, char* out, u32* len) {
    const char* text = nullptr;
    u32 length = 0;
    KV_TRY(DevMgrGetParam(slot, SLOT_DATA_WARNING_MESSAGE, static_cast<void*>(&text), &length));
    return KvGetStringOut(text, length, out, len);
}
