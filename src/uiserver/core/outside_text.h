// Texts that come from a caller or a key, made fit to be shown.
#pragma once

#include <string>

#include "common/types.h"

// Reads a text that is not UTF-8 as GB18030. The system has the tables for that.
using LegacyDecoder = std::u16string (*)(std::string_view text);

// One line: whatever could break it or turn it round becomes a space.
std::u16string DecodeLine(std::string_view text, LegacyDecoder legacy);

// The lines of the transaction in a field, each of which ends in "<BR>".
std::vector<std::u16string> DecodeTransaction(std::span<const char> field, LegacyDecoder legacy);
