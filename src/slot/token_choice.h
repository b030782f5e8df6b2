// The dialog in which the user picks one of several keys.
#pragma once

#include <string>

#include <kvtoken/token_info.h>

#include "common/types.h"

struct TokenChoice {
    SlotId slot;
    std::string text;
};

std::string_view TokenSerial(const TokenInfo& info);
TokenChoice DescribeToken(SlotId slot, const TokenInfo& info);

// An answer that is none of the choices is KV_E_GENERIC_FAILURE.
u32 AskForToken(std::span<const TokenChoice> choices, SlotId& slot);
