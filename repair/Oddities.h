#pragma once

#include <limits>
#include <span>

namespace kelmora {

class ClientCharset;

// Stands in a window for the start or the end of the text.
inline constexpr char32_t TextEdge = 0x110000;

// How many things in a short stretch of text look wrong for written
// language: C1 controls, a symbol or a soft hyphen glued to a character that
// reads a UTF-8 lead byte (an accented letter; "Â" before anything but a
// letter), such a character that is a symbol glued to a letter before it, a
// capital after a small letter, a small letter after two capitals or one
// that ends a word after a capital before a word in capitals, letters of
// two scripts in one word, two Latin letters side by side that no one
// alphabet holds both of ("Âą"), a currency sign glued to a letter after
// it, a symbol between two letters, a combining mark with nothing to combine
// with, a line or block drawing glued to a letter, a no-break space beside a
// space, a one-letter word in a script nothing near it is written in (unless
// the letter is a word of its own there, "и", "ο", and no other script's
// words stand beside it; a Latin letter only amid another script's words),
// and the rarely written
// letters of the IPA and Latin Extended-B (twice for the spacing modifiers
// that are symbols). Comparing the count before and after a repair tells
// whether the repair made the text more plausible; the same context on both
// sides cancels out.
// Counting stops once the count exceeds `enough`.
// What reads a UTF-8 lead byte is asked of `family`, the client character set
// whose mix-up is being judged.
int oddities(std::span<const char32_t> window, const ClientCharset &family,
             int enough = std::numeric_limits<int>::max());

} // namespace kelmora
