#pragma once

#include <string>
#include <string_view>

namespace kelmora {

// A MySQL identifier in backticks, an embedded backtick doubled.
std::string QuoteIdentifier(std::string_view name);

} // namespace kelmora
