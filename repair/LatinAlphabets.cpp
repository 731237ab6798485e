#include "LatinAlphabets.h"

#include "CharacterTraits.h"
#include "Utf8.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <vector>

namespace kelmora {

namespace {

// The letters beyond ASCII that the languages written in a Latin script
// through these character sets use every day (not the few loanwords' "ü" of
// Spanish, Portuguese and French), small letters only; roughly
// in the order of how much is written in each, which decides between two
// readings that fit as well.
constexpr std::u32string_view Alphabets[]{
    U"áéíóúñ",             // Spanish
    U"áâãàçéêíóôõú",       // Portuguese
    U"àâæçéèêëîïôœùû",     // French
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
// A letter with combining marks after it counts as the letter Unicode
// composes of them ("e" and U+0301 are "é"). Where an ASCII letter has a
// mark that does not compose, that mark stands for it, a letter no
// alphabet holds: "l̴" (macroman's reading of "lå") is no letter a
// language writes.
std::vector<char32_t> latinLetters(std::string_view text)
{
    const CharacterTraits &traits = CharacterTraits::instance();
    std::vector<char32_t> letters;
    for (std::size_t at = 0, length = 0; at < text.size();) {
        char32_t c = utf8::decode(text, at, length);
        at += length;
        char32_t outside = 0;
        while (at < text.size()) {
            const char32_t mark = utf8::decode(text, at, length);
            if (!traits.of(mark).has(CharacterTraits::Mark))
                break;
            at += length;
            if (outside != 0)
                continue;
            if (const char32_t composed = CharacterTraits::composed(c, mark); composed != 0)
                c = composed;
            else if (c < 0x80)
                outside = mark;
        }
        UErrorCode status = U_ZERO_ERROR;
        if ((c < 0x80 && outside == 0) || !u_isalpha(static_cast<UChar32>(c))
            || uscript_getScript(static_cast<UChar32>(c), &status) != USCRIPT_LATIN || U_FAILURE(status))
            continue;
        const char32_t letter = outside != 0 ? outside : static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
        if (std::ranges::find(letters, letter) == letters.end())
            letters.push_back(letter);
    }
    return letters;
}

// The alphabets of each letter up to the end of Latin Extended-B, where
// the letters of the alphabets lie.
class AlphabetsByLetter {
public:
    static constexpr char32_t Limit = 0x250;
    static_assert(std::size(Alphabets) <= 32, "an alphabet per bit");

    static const AlphabetsByLetter &instance()
    {
        static const AlphabetsByLetter table;
        return table;
    }
    std::uint32_t of(char32_t c) const { return c < Limit ? masks_[c] : 0; }

private:
    AlphabetsByLetter()
    {
        for (std::size_t rank = 0; rank < std::size(Alphabets); ++rank) {
            for (const char32_t small : Alphabets[rank]) {
                const std::uint32_t bit = std::uint32_t{1} << rank;
                masks_[small] |= bit;
                const auto capital = static_cast<char32_t>(u_toupper(static_cast<UChar32>(small)));
                if (capital < Limit && capital != small)
                    masks_[capital] |= bit;
            }
        }
    }

    std::array<std::uint32_t, Limit> masks_{};
};

} // namespace

std::uint32_t latinAlphabetsOf(char32_t c)
{
    return AlphabetsByLetter::instance().of(c);
}

AlphabetFit latinAlphabetFit(std::string_view text)
{
    const std::vector<char32_t> letters = latinLetters(text);
    AlphabetFit best{-1, 0};
    for (int rank = 0; rank < static_cast<int>(std::size(Alphabets)); ++rank) {
        const std::u32string_view alphabet = Alphabets[rank];
        const auto in = std::ranges::count_if(letters, [&](char32_t c) { return alphabet.find(c) != alphabet.npos; });
        const int fit = std::max(0, static_cast<int>(2 * in) - static_cast<int>(letters.size()));
        if (fit > best.letters)
            best = {fit, rank};
    }
    return best;
}

} // namespace kelmora
