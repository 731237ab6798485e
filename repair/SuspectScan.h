#pragma once

#include <cstddef>
#include <string_view>

namespace kelmora {

// The first position at or after `from` where a mixed-up sequence may start:
// a character that Windows-1252 or ISO-8859-1 reads a UTF-8 lead byte as
// (U+00C2 to U+00F4, C3 82 to C3 B4 in UTF-8), followed by a character that
// they read a continuation byte as, or by a space that may have stood for a
// no-break space (A0). npos when there is none: such text holds nothing to
// repair and is passed on at the speed of a scan.
std::size_t findSuspect(std::string_view text, std::size_t from);

} // namespace kelmora
