#pragma once

#include <cstddef>
#include <string_view>

namespace kelmora {

class ClientCharset;

// The first position at or after `from`, and before `to`, where a sequence
// mixed up through `charset` (MixedUpSequence) starts, or npos. For latin1,
// the common case, text without one is passed on at the speed of a vector
// scan that looks at the bytes first: a character that Windows-1252 or
// ISO-8859-1 reads a UTF-8 lead byte as (U+00C2 to U+00F4, C3 82 to C3 B4 in
// UTF-8), followed by the first byte of a character that they read a
// continuation byte as, or by a space. Other families are looked for
// character by character, in text charsetsPresent has found them in. Text up
// to `from` and around each place the bytes point to must be well-formed.
std::size_t findCandidate(std::string_view text, const ClientCharset &charset, std::size_t from,
                          std::size_t to = std::string_view::npos);

} // namespace kelmora
