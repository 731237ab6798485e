#pragma once

#include <string_view>

namespace kelmora {

// How well the Latin letters beyond ASCII that the text holds fit the
// alphabet of one language (Spanish "ñ, ó, á"; Faroese "ø, á, ú, í"): for
// the alphabet that fits best, its letters in the text less the text's
// letters outside it (none below nothing), then, between alphabets that fit
// as well, the one of a language that more is written in ("på" and "før"
// are Norwegian rather than Faroese's "pá" and "før"). Higher is better. Two families that repair a value equally well often
// differ only in a few such letters ("niño" and "niùo" from latin2's and
// cp1250's readings of the same characters): the reading that a language
// writes is the one to keep. Letters left mixed up count against both
// readings alike. The text is well-formed UTF-8.
int latinAlphabetFit(std::string_view text);

} // namespace kelmora
