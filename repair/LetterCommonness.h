#pragma once

#include <string_view>

namespace kelmora {

// How common, in written text, the letters beyond ASCII of a text are: two
// for each small letter of the few that a language of its script writes
// all the time ("é", "ñ", "ü", "ł", "ş"; the everyday alphabets of Cyrillic,
// Greek, Hebrew and Arabic), one for any other small letter or letter
// without case, nothing for a capital, which only starts a sentence or a
// name. Two families that repair a value
// equally well often differ in one letter each ("niño" and "niùo", "más"
// and "mås", "долго" and "Голго"): the commoner reading is the likelier. The
// text is well-formed UTF-8.
int letterCommonness(std::string_view text);

// Whether c is, in either case, one of those few letters of its script
// that a language writes all the time.
bool isEverydayLetter(char32_t c);

} // namespace kelmora
