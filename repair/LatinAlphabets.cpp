#include "LatinAlphabets.h"

#include "Utf8.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace kelmora {

namespace {

// The letters beyond ASCII that the languages written in a Latin script
// through these character sets use every day, small letters only.
constexpr std::u32string_view Alphabets[]{
    U"áéíóúñü",            // Spanish
    U"áâãàçéêíóôõúü",      // Portuguese
    U"àâæçéèêëîïôœùûüÿ",   // French
    U"àèéìíîòóùú",         // Italian
    U"äöüß",               // German
    U"áéèëïóöü",           // Dutch
    U"àçéèíïóòú",          // Catalan
    U"æøåé",               // Danish, Norwegian
    U"åäöé",               // Swedish
    U"äöå",                // Finnish
    U"áðéíóúýþæö",         // Icelandic
    U"áðíóúýæø",           // Faroese
    U"áéíóú",              // Irish
    U"âêîôûŵŷàèìòùáéíóúäëïöü", // Welsh
    U"àâçèéêëîïôûùü",      // Friulian, Occitan
    U"äöõüšž",             // Estonian
    U"ąćęłńóśźż",          // Polish
    U"áčďéěíňóřšťúůýž",    // Czech
    U"áäčďéíĺľňóôŕšťúýž",  // Slovak
    U"čćđšž",              // Slovenian, Croatian, Bosnian
    U"áéíóöőúüű",          // Hungarian
    U"ăâîșțşţ",            // Romanian
    U"çğıöşüâîû",          // Turkish
    U"ąčęėįšųūž",          // Lithuanian
    U"āčēģīķļņšūž",        // Latvian
    U"ĉĝĥĵŝŭ",             // Esperanto
    U"ċġħżàèìòù",          // Maltese
    U"çë",                 // Albanian
    U"ãâáàçéêíóõôú",       // Galician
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
    int best = 0;
    for (const std::u32string_view alphabet : Alphabets) {
        const auto in = std::ranges::count_if(letters, [&](char32_t c) { return alphabet.find(c) != alphabet.npos; });
        best = std::max(best, static_cast<int>(2 * in) - static_cast<int>(letters.size()));
    }
    return best;
}

} // namespace kelmora
