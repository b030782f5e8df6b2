/*
 * Derives a key pair's usage from the start of its container's name, where the token's parameters
 * call for one.
 */
#include "custom/key_usage.h"

#include "common/text.h"
#include "slot/client.h"

namespace {

constexpr std::pair<std::string_view, u32> kUsageByPrefix[] = {
    {"@1", kUsageWithoutDisplay},
    {"@2", kUsageWithDisplay},
    {"@3", kUsageAny},
};

bool TakesUsage(SlotId slot) {
    TokenParamBlock block{};
    u32 length = sizeof(block);
    return CallSlotGetParamEx(slot, SLOT_PARAM_TYPE_TOKEN, &block, &length) == 0 && block.genKeyOptionWord == 1;
}

}  // namespace

u32 CustChooseKeyUsage(SlotId slot, SlotCntHandle cnt, u32 usual, u32* usage) {
    // Stays zeroed when the token takes no usage: the name is then empty, no prefix matches and
    // `usual` stands. With a name like "@2abc" the result is 6.
    CntInfoRecord info{};
    if (TakesUsage(slot)) KV_TRY(CallSlotCntGetInfo(cnt, &info));
    *usage = usual;
    for (const auto& [prefix, chosen] : kUsageByPrefix) {
        if (FieldText(info.name).starts_with(prefix)) *usage = chosen;
    }
    return 0;
}
