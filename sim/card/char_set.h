// The character sets that the screen can show.
#pragma once

#include <string>

#include "sim/card/bytes.h"

namespace sim::chip {

enum class CharSet : uint8_t { Utf8, Gbk, Gb18030, Gb2312 };

// Bytes that are not text in that character set may cut the result short.
std::string ToUtf8(ByteView text, CharSet charSet);

}  // namespace sim::chip
