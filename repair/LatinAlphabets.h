#pragma once

#include <cstdint>
#include <string_view>

namespace kelmora {

// How well the Latin letters beyond ASCII that the text holds fit the
// alphabet of one language (Spanish "ñ, ó, á"; Faroese "ø, á, ú, í"). Two
// families that repair a value equally well often differ only in a few such
// letters ("niño" and "niùo" from latin2's and cp1250's readings of the same
// characters): the reading that a language writes is the one to keep.
// Letters left mixed up count against both readings alike.
struct AlphabetFit {
    // For the alphabet that fits best, its letters in the text less the
    // text's letters outside it; none below nothing. More is better.
    int letters = 0;
    // Among the alphabets that fit so, the rank of the language that most is
    // written in: "på" and "før" are rather Norwegian than Faroese's "pá"
    // and "før". Less is better.
    int rank = 0;
};

// The text is well-formed UTF-8.
AlphabetFit latinAlphabetFit(std::string_view text);

// The alphabets above that hold the letter c, in either case, one bit each;
// 0 for a letter none holds and for any other character.
std::uint32_t latinAlphabetsOf(char32_t c);

} // namespace kelmora
