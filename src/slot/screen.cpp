// The settings of the key's own screen.
#include "common/byte_cursor.h"
#include "common/output.h"
#include "slot/call.h"

namespace {

// The driver's list first goes into an array of this size, so ListValues cannot pass on more
// values.
constexpr u32 kMaxListedValues = 256;

// The driver has no methods for the font.
constexpr std::array<u8, 5> kSetFontCommand = {0x80, 0x36, 0x06, 0x00, 0x01};  // the size follows
constexpr std::array<u8, 5> kGetFontCommand = {0x80, 0x36, 0x06, 0x01, 0x00};
constexpr u32 kMaxFontAnswer = 16;

// Serves both lists: `method` picks the function from the token's own driver table. The key is
// taken before `count` is checked, so a key that cannot be taken is reported ahead of a bad
// parameter.
template <class Method>
u32 ListValues(SlotId slot, Method DriverFunctionList::*method, u32* out, u32* count) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!count) return SLOT_E_INVALID_PARAM;
    std::array<u32, kMaxListedValues> values{};
    u32 listed = Size32(values);
    KV_TRY((token->driver.*method)(slot, values.data(), &listed));
    // sizeof does not evaluate its operand, so a null `out` is not read here.
    return KvGetArrayOut(values.data(), listed, out, count, sizeof(*out));
}

}  // namespace

u32 KV_API SlotGetCharSetList(SlotId slot, u32* out, u32* count) {
    return ListValues(slot, &DriverFunctionList::GetCharSetList, out, count);
}

u32 KV_API SlotGetCharSet(SlotId slot, u32* charSet) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!charSet) return SLOT_E_INVALID_PARAM;
    return token->driver.GetCharSet(slot, charSet);
}

u32 KV_API SlotSetCharSet(SlotId slot, u32 charSet) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    return token->driver.SetCharSet(slot, charSet);
}

u32 KV_API SlotGetLangIdList(SlotId slot, u32* out, u32* count) {
    return ListValues(slot, &DriverFunctionList::GetLangIdList, out, count);
}

u32 KV_API SlotGetLangId(SlotId slot, u32* langId) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!langId) return SLOT_E_INVALID_PARAM;
    return token->driver.GetLangId(slot, langId);
}

u32 KV_API SlotSetLangId(SlotId slot, u32 langId) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    return token->driver.SetLangId(slot, langId);
}

u32 KV_API SlotSetWarningMsg(SlotId slot, const char* text) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    // An empty text is refused like a null one, so the driver is never sent an empty warning from
    // here.
    if (!text || *text == '\0') return SLOT_E_INVALID_PARAM;
    return token->driver.SetWarningMsg(slot, text);
}

u32 KV_API SlotSetFontType(SlotId slot, u32 size) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (size != SLOT_FONT_SMALL && size != SLOT_FONT_LARGE) return SLOT_E_INVALID_PARAM;
    // Six bytes: the five of the fixed command and one for the size.
    std::array<u8, kSetFontCommand.size() + 1> command{};
    ByteWriter(command).Put(kSetFontCommand).U8(size);
    return token->driver.SendApdu(slot, 0, command.data(), Size32(command), nullptr, nullptr);
}

u32 KV_API SlotGetFontType(SlotId slot, u32* size) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!size) return SLOT_E_INVALID_PARAM;
    std::array<u8, kMaxFontAnswer> answer{};
    u32 len = Size32(answer);
    KV_TRY(token->driver.SendApdu(slot, 0, kGetFontCommand.data(), Size32(kGetFontCommand), answer.data(), &len));
    // The command can succeed without returning data. Without this check the zero from the cleared
    // buffer would pass for a font size. Of a longer answer only the first byte is used.
    if (len == 0) return COS_E_BAD_ANSWER;
    *size = answer[0];
    return 0;
}
