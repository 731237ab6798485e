#pragma once

#include <cstdint>
#include <string_view>

namespace kelmora {

// A signed 32-bit integer from text: leading blanks and tabs, an optional
// sign, an optional base prefix ("$", "x", "X", "0x", "0X" hexadecimal, "%"
// binary, "&" octal), then one or more digits of that base and nothing else.
// Throws EConvertError ("\"text\" is an invalid integer") otherwise, also
// when the number leaves the signed 32-bit range.
std::int32_t StrToInt(std::string_view text);

} // namespace kelmora
