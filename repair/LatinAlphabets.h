#pragma once

#include <string_view>

namespace kelmora {

// Whether the letters of a Latin script beyond ASCII that the text holds
// all belong to the alphabet of one language (Spanish "ñ, ó, á"; Faroese
// "ø, á, ú, í"), or it holds none. Two families that repair a value equally
// well often differ only in a few such letters ("niño" and "niùo" from
// latin2's and cp1250's readings of the same characters): the reading that
// a language writes is the one to keep.
bool fitsOneLatinAlphabet(std::string_view text);

} // namespace kelmora
