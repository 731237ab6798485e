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

// The first position at or after `from` where findCandidate's look at the
// bytes finds that a latin1 sequence may start, or npos; the caller reads
// the sequence there, as it would anyway, to see whether one does. Such a
// position is the start of a character.
std::size_t findLatin1Lead(std::string_view text, std::size_t from);

// Whether two characters that are not ASCII stand side by side: a byte that
// leads a sequence (C2 on) right after any byte from 80 on. Every family but
// latin1, which alone may read a plain space as A0, reads each byte of a
// mixed-up sequence as a character that is not ASCII, so text without such a
// pair holds mix-ups of latin1 only. A vector scan of the bytes, about as
// fast as a copy: text in a Latin script rarely has such a pair.
bool holdsNonAsciiPair(std::string_view text);

} // namespace kelmora
