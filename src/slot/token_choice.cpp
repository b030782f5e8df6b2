#include "slot/token_choice.h"

#include <algorithm>

#include "common/byte_cursor.h"
#include "common/text.h"
#include "token/context.h"
#include "ui/requests.h"

namespace {

std::string_view InfoText(std::span<const char> field, u32 len) {
    return FieldText(field.first(std::min<size_t>(len, field.size())));
}

}  // namespace

std::string_view TokenSerial(const TokenInfo& info) {
    return InfoText(info.serial, info.serialLen);
}

TokenChoice DescribeToken(SlotId slot, const TokenInfo& info) {
    std::string text = "SN: ";
    text.append(TokenSerial(info)).append(" Name: ").append(InfoText(info.label, info.labelLen));
    return {slot, text};
}

u32 AskForToken(std::span<const TokenChoice> choices, SlotId& slot) {
    UITokenListPayload payload{};
    ByteWriter list(MutableBytesOf(payload.list));
    for (const TokenChoice& choice : choices) {
        // Only whole entries, and the empty one that ends the list must fit too.
        if (choice.text.size() + 2 <= list.Remaining()) list.Put(TextBytes(choice.text)).U8(0);
    }
    KV_TRY(TokAwayFromKey([&] { return UiRequestSelectToken(&payload); }));
    const auto chosen = std::ranges::find(choices, FieldText(payload.chosen), &TokenChoice::text);
    if (chosen == choices.end()) return KV_E_GENERIC_FAILURE;
    slot = chosen->slot;
    return 0;
}
