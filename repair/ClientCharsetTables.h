#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kelmora {

// How the server reads the bytes 0x80 to 0xFF of one client character set
// (the bytes below read as ASCII in all of them).
struct ClientCharsetTable {
    std::string_view name; // as the server names it
    std::array<char32_t, 128> high; // 0 where the server stores "?"
};

inline constexpr std::size_t ClientCharsetCount = 16;

// Generated from a server by tools/client-charset-tables, in the order the
// repair prefers where two sets read a text alike.
extern const std::array<ClientCharsetTable, ClientCharsetCount> ClientCharsetTables;

} // namespace kelmora
