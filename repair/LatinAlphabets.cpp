#include "LatinAlphabets.h"

#include "Utf8.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

namespace kelmora {

namespace {

// The letters beyond ASCII that the languages written in a Latin script
// through these character sets use every day, small letters only; roughly
// in the order of how much is written in each, which decides between two
// readings that fit as well.
constexpr std::u32string_view Alphabets[]{
    U"áéíóúñü",            // Spanish
    U"áâãàçéêíóôõúü",      // Portuguese
    U"àâæçéèêëîïôœùûüÿ",   // French
    U"äöüß",               // German
    U"çğıöşüâîû",          // Turkish
    U"àèéìíîòóùú",         // Italian
    U"ąćęłńóśźż",          // Polish
    U"ăâîșțşţ",            // Romanian
    U"áéèëïóöü",           // Dutch
    U"áéíóöőúüű",          // Hungarian
    U"áčďéěíňóřšťúůýž",    // Czech
    U"åäöé",               // Swedish
    U"àçéèíïóòú",          // Catalan
    U"ãâáàçéêíóõôúñ",      // Galician
    U"æøåé",               // Danish, Norwegian
    U"áäčďéíĺľňóôŕšťúýž",  // Slovak
    U"čćđšž",              // Slovenian, Croatian, Bosnian
    U"äöå",                // Finnish
    U"ąčęėįšųūž",          // Lithuanian
    U"āčēģīķļņšūž",        // Latvian
    U"çë",                 // Albanian
    U"äöõüšž",             // Estonian
    U"áéíóú",              // Irish
    U"âêîôûŵŷàèìòùáéíóúäëïöü", // Welsh
    U"àâçèéêëîïôûùü",      // Friulian, Occitan
    U"ċġħżàèìòù",          // Maltese
    U"áðéíóúýþæö",         // Icelandic
    U"áðíóúýæø",           // Faroese
    U"ĉĝĥĵŝŭ",             // Esperanto
};

// The Latin letters beyond ASCII of the text, in small letters, each once.
std::vector<char32_t> latinLetters(std::string_view text)
{
    std::vector<char32_t> letters;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        const char32_t c = utf8::decode(text, at, length);
        if (c < 0x80)
            continue;
        UErrorCode status = U_ZERO_ERROR;
        if (!u_isalpha(static_cast<UChar32>(c))
            || uscript_getScript(static_cast<UChar32>(c), &status) != USCRIPT_LATIN || U_FAILURE(status))
            continue;
        const auto small = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
        if (std::ranges::find(letters, small) == letters.end())
            letters.push_back(small);
    }
    return letters;
}

} // namespace

int latinAlphabetFit(std::string_view text)
{
    const std::vector<char32_t> letters = latinLetters(text);
    // The fit counts first, then the rank of the alphabet that fits best.
    constexpr int Count = static_cast<int>(std::size(Alphabets));
    int best = std::numeric_limits<int>::min();
    for (int rank = 0; rank < Count; ++rank) {
        const std::u32string_view alphabet = Alphabets[rank];
        const auto in = std::ranges::count_if(letters, [&](char32_t c) { return alphabet.find(c) != alphabet.npos; });
        const int fit = std::max(0, static_cast<int>(2 * in) - static_cast<int>(letters.size()));
        best = std::max(best, fit * Count + Count - 1 - rank);
    }
    return best;
}

} // namespace kelmora
