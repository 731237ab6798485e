#include "Oddities.h"

#include "CharacterTraits.h"
#include "ClientCharset.h"
#include "LatinAlphabets.h"

#include <unicode/uscript.h>

#include <cstddef>
#include <string_view>

namespace kelmora {

namespace {

using Traits = CharacterTraits::Traits;
using T = CharacterTraits;

constexpr char32_t NoBreakSpace = 0xA0;
constexpr char32_t SoftHyphen = 0xAD;
constexpr int FirstLead = 0xC2;
constexpr int LastLead = 0xF4;
// The Combining Diacritical Marks block.
constexpr char32_t FirstDiacritic = 0x0300;
constexpr char32_t LastDiacritic = 0x036F;
// The Box Drawing and Block Elements blocks.
constexpr char32_t FirstDrawing = 0x2500;
constexpr char32_t LastDrawing = 0x259F;

bool scriptsClash(char32_t a, Traits ta, char32_t b, Traits tb)
{
    if (!ta.has(T::OwnScript) || !tb.has(T::OwnScript) || ta.script() == tb.script())
        return false;
    // A character used by several scripts belongs with each of them.
    return !uscript_hasScript(static_cast<UChar32>(a), static_cast<UScriptCode>(tb.script()))
        && !uscript_hasScript(static_cast<UChar32>(b), static_cast<UScriptCode>(ta.script()));
}

// Whether c, right after a letter, looks like no part of written language:
// a symbol, an opening bracket or mark, punctuation that neither ends nor
// joins words, or a letter of another case than a capital after a capital.
bool oddAfterLetter(Traits c, Traits letter)
{
    if (c.hasAny(T::Symbol | T::Control | T::OpeningPunctuation))
        return true;
    if (c.has(T::OtherPunctuation))
        return !c.hasAny(T::EndsWord | T::InsideWord);
    if (c.has(T::Letter))
        return !(c.has(T::Upper) && letter.has(T::Upper));
    return false;
}

// Whether c, right after the reading of a lead byte, looks like no part of
// written language. `lead` is that reading, `before` the character before it
// and `next` the one after c.
// `firstLead` is whether `lead` reads C2, which leads the bytes of U+0080 to
// U+00BF ("Â" in latin1).
bool oddAfterLead(char32_t c, Traits ct, bool firstLead, Traits lt, char32_t before, Traits bt, Traits next)
{
    // Invisible, so nobody sees a hyphenation point there; it is what
    // Windows-1252 reads the second byte of "í" (C3 AD) as.
    if (c == SoftHyphen)
        return true;
    if (c == NoBreakSpace) {
        // After "Â", which ends no word; inside a word, as where a lost "à"
        // joins the next letter.
        return firstLead || (lt.has(T::Upper) && next.has(T::Lower));
    }
    if (ct.has(T::Space))
        return false;
    // A symbol (the multiplication sign; a box drawing where a DOS set reads
    // C2), glued to what follows; after a digit it is arithmetic.
    // A combining mark has nothing to combine with there ("’̩" is macroman's
    // reading of "’é" taken for a mixed-up "é").
    if (!lt.has(T::Letter))
        return !bt.has(T::Digit) && (oddAfterLetter(ct, lt) || ct.has(T::Mark));
    // A closing quote or a dash after the last capital of a word in
    // capitals: "RĪGĀ»" is Latvian in capitals, where cp1257 reads Ā as C2.
    if (firstLead && lt.has(T::Upper) && bt.has(T::Upper) && T::closesWord(ct) && !next.hasAny(T::Letter | T::Mark))
        return false;
    // The reading of C2, which leads the bytes of U+0080 to U+00BF, nearly
    // all symbols: as a letter it stands inside words only.
    if (firstLead || lt.has(T::Lower))
        return !ct.has(T::Letter) || !ct.has(T::OwnScript);
    // A capital alone, with a symbol or punctuation glued to it. Small
    // letters of its own script beyond Latin after it start a word ("Сіль",
    // not "Рё"), where every capital of the script reads a lead byte.
    if (before == TextEdge || bt.has(T::Space)) {
        if (lt.script() != USCRIPT_LATIN && ct.has(T::Lower) && next.has(T::Lower) && ct.script() == lt.script()
            && next.script() == lt.script())
            return false;
        return !ct.has(T::Letter) || oddAfterLetter(ct, lt);
    }
    return oddAfterLetter(ct, lt);
}

// Whether c between two letters splits a word no writer would split so.
bool oddBetweenLetters(Traits c)
{
    if (c.hasAny(T::Symbol | T::OpeningPunctuation | T::InitialQuote))
        return true;
    if (c.hasAny(T::FinalQuote | T::OtherPunctuation))
        return !c.has(T::InsideWord);
    return false;
}

// The letters that are words by themselves in the languages of the scripts
// the families read: conjunctions, prepositions and articles ("и", "в",
// "і", "ο", "Η", "է", "و"). A value or a cell may hold just one of them.
constexpr std::u32string_view OneLetterWords =
    U"авежзиксоуяіўйАВИКСОУЯІЙ" // Cyrillic
    U"οηήωΟΗΉΩ"                 // Greek
    U"էև"                       // Armenian
    U"و";                       // Arabic

// Whether the character at window[i], with no letter beside it, belongs to a
// script that nothing nearby is written in: what a repair gives where a
// capital and a symbol happened to stand together. A one-letter word of its
// script does stand alone, but not amid the words of another script. A Latin
// letter stands alone only amid the words of another script ("к ø ка"):
// elsewhere the readings themselves are Latin letters.
bool standsAlone(std::span<const char32_t> window, std::size_t i, Traits t, const CharacterTraits &traits)
{
    if (!t.has(T::OwnScript))
        return false;
    bool otherScript = false;
    for (std::size_t k = 0; k < window.size(); ++k) {
        if (k != i && window[k] != TextEdge) {
            const Traits other = traits.of(window[k]);
            if (other.has(T::OwnScript) && other.script() == t.script())
                return false;
            otherScript |= other.has(T::Letter) && other.has(T::OwnScript);
        }
    }
    if (t.script() == USCRIPT_LATIN)
        return otherScript;
    return otherScript || OneLetterWords.find(window[i]) == OneLetterWords.npos;
}

// Whether the letter at window[i] ends its word and the next word starts
// with a capital: a small letter there, after a capital, ends a word written
// in capitals ("Př EN" where "PÅ™ EN" stood, a trade mark after a name).
template <typename TraitsOf>
bool endsWordBeforeCapital(std::span<const char32_t> window, std::size_t i, const TraitsOf &traitsOf)
{
    if (i + 2 >= window.size() || !traitsOf(window[i + 1]).has(T::Space) || window[i + 1] == TextEdge)
        return false;
    return traitsOf(window[i + 2]).has(T::Upper);
}

} // namespace

int oddities(std::span<const char32_t> window, const ClientCharset &family, int enough)
{
    const CharacterTraits &traits = CharacterTraits::instance();
    constexpr Traits edge{T::Space | (std::uint32_t{USCRIPT_COMMON} << T::ScriptShift)};
    const auto traitsOf = [&](char32_t c) { return c == TextEdge ? edge : traits.of(c); };

    int count = 0;
    // The traits of the character two back, one back, this one and the next.
    Traits before{};
    Traits previous{};
    Traits current = window.empty() ? edge : traitsOf(window[0]);
    // The last character before this one that is no combining mark: a mark
    // belongs to the letter it follows ("f̩Ã" is still a small letter
    // and a capital side by side).
    Traits base{};
    for (std::size_t i = 0; i < window.size() && count <= enough; ++i) {
        const char32_t c = window[i];
        const bool hasNext = i + 1 < window.size();
        const Traits next = hasNext ? traitsOf(window[i + 1]) : edge;
        if (c >= 0x80 && c < 0xA0)
            count += 2;
        // A rare letter; a spacing modifier that is a symbol is rarer still.
        if (current.has(T::Rare))
            count += current.has(T::Symbol) ? 2 : 1;
        if (i > 0) {
            const char32_t p = window[i - 1];
            const char32_t b = i > 1 ? window[i - 2] : 0;
            // A symbol that reads a lead byte, glued to a letter ("d├«ner").
            if (c >= 0x80 && current.has(T::Symbol) && previous.has(T::Letter)) {
                const int lead = family.byteOf(c);
                if (lead >= FirstLead && lead <= LastLead)
                    ++count;
            }
            if (p >= 0x80 && c >= 0x80) {
                const int lead = family.byteOf(p);
                if (lead >= FirstLead && lead <= LastLead
                    && oddAfterLead(c, current, lead == FirstLead, previous, b, before, next))
                    ++count;
            }
            // A line or block drawing glued to a letter: drawings frame
            // text, they do not touch it ("ЁЯН░" is a cake in cp866).
            if (c >= FirstDrawing && c <= LastDrawing
                && (previous.has(T::Letter) || (hasNext && next.has(T::Letter))))
                ++count;
            if (current.has(T::Upper) && base.has(T::Lower))
                ++count;
            if (i > 1 && current.has(T::Lower) && previous.has(T::Upper) && before.has(T::Upper))
                ++count;
            else if (current.has(T::Lower) && previous.has(T::Upper) && endsWordBeforeCapital(window, i, traitsOf))
                ++count;
            // A currency sign beyond ASCII glued to the word after it: such
            // a sign stands by an amount ("¥Llevamos" is "¡Llevamos").
            if (p >= 0x80 && previous.has(T::Currency) && current.has(T::Letter))
                ++count;
            // Two letters side by side that no one language writes both
            // of ("Âą", "ĂŚ"): a reading, not a word.
            if (c >= 0xC0 && p >= 0xC0) {
                const std::uint32_t here = latinAlphabetsOf(c);
                const std::uint32_t there = latinAlphabetsOf(p);
                if (here != 0 && there != 0 && (here & there) == 0)
                    ++count;
            }
            // Two scripts inside a word: writers seldom do that, wrong repairs
            // often.
            if (scriptsClash(c, current, p, previous))
                count += 2;
            if (hasNext && c >= 0x80 && previous.has(T::Letter) && next.has(T::Letter) && oddBetweenLetters(current))
                ++count;
            if (current.has(T::Mark) && previous.hasAny(T::Space | T::Control))
                ++count;
            // A combining diacritic on a Latin letter that makes no letter
            // with it: Latin text written with marks composes ("e" and
            // U+0301 are "é"), where macroman reads "Ã" and a continuation
            // byte as such a mark of its own ("caf̩" for "café").
            if (c >= FirstDiacritic && c <= LastDiacritic && previous.has(T::Letter)
                && previous.script() == USCRIPT_LATIN && CharacterTraits::composed(p, c) == 0)
                ++count;
            if (current.has(T::OwnScript) && !previous.hasAny(T::Letter | T::Mark) && hasNext
                && !next.hasAny(T::Letter | T::Mark) && standsAlone(window, i, current, traits))
                ++count;
            // Beside a space, not the edge of the text: "Ã  la" is "à la" with
            // its no-break space lost, "PÅ " a capital word and a space.
            const auto spaceAt = [&](std::size_t k, Traits t) { return window[k] != TextEdge && t.has(T::Space); };
            if (c == NoBreakSpace && (spaceAt(i - 1, previous) || (hasNext && spaceAt(i + 1, next))))
                ++count;
        }
        if (!current.has(T::Mark))
            base = current;
        before = previous;
        previous = current;
        current = next;
    }
    return count;
}

} // namespace kelmora
