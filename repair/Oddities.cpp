#include "Oddities.h"

#include "CharacterTraits.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <cstddef>

namespace kelmora {

namespace {

using Traits = CharacterTraits::Traits;

constexpr char32_t NoBreakSpace = 0xA0;
// The characters that Windows-1252 and ISO-8859-1 read a UTF-8 lead byte as:
// the lead bytes C2 to F4 read as U+00C2 to U+00F4 in both.
constexpr char32_t FirstLeadReading = 0xC2;
constexpr char32_t LastLeadReading = 0xF4;

bool isLetter(const Traits &t)
{
    return t.category >= U_UPPERCASE_LETTER && t.category <= U_OTHER_LETTER;
}

bool isMark(const Traits &t)
{
    return t.category >= U_NON_SPACING_MARK && t.category <= U_COMBINING_SPACING_MARK;
}

bool isUpper(const Traits &t)
{
    return t.category == U_UPPERCASE_LETTER || t.category == U_TITLECASE_LETTER;
}

bool isLower(const Traits &t)
{
    return t.category == U_LOWERCASE_LETTER;
}

bool isSymbol(const Traits &t)
{
    return (t.category >= U_MATH_SYMBOL && t.category <= U_OTHER_SYMBOL) || t.category == U_OTHER_NUMBER;
}

bool isSpace(char32_t c, const Traits &t)
{
    return c == TextEdge || t.category == U_SPACE_SEPARATOR || c == '\t' || c == '\n' || c == '\r';
}

bool hasOwnScript(const Traits &t)
{
    return t.script != USCRIPT_COMMON && t.script != USCRIPT_INHERITED && t.script != USCRIPT_UNKNOWN;
}

bool scriptsClash(char32_t a, const Traits &ta, char32_t b, const Traits &tb)
{
    if (!hasOwnScript(ta) || !hasOwnScript(tb) || ta.script == tb.script)
        return false;
    // A character used by several scripts belongs with each of them.
    return !uscript_hasScript(static_cast<UChar32>(a), static_cast<UScriptCode>(tb.script))
        && !uscript_hasScript(static_cast<UChar32>(b), static_cast<UScriptCode>(ta.script));
}

// Whether c, right after a letter, looks like no part of written language:
// a symbol, an opening bracket or mark, punctuation that neither ends nor
// joins words, or a letter of another case than a capital after a capital.
bool oddAfterLetter(const Traits &c, const Traits &letter)
{
    if (isSymbol(c) || c.category == U_CONTROL_CHAR || c.category == U_START_PUNCTUATION)
        return true;
    if (c.category == U_OTHER_PUNCTUATION)
        return (c.flags & (CharacterTraits::EndsWord | CharacterTraits::InsideWord)) == 0;
    if (isLetter(c))
        return !(isUpper(c) && isUpper(letter));
    return false;
}

// Whether c, right after the reading of a lead byte, looks like no part of
// written language. `lead` is that reading, `before` the character before it
// and `next` the one after c.
bool oddAfterLead(char32_t c, const Traits &ct, char32_t lead, const Traits &lt, char32_t before,
                  const Traits &bt, const Traits &next)
{
    if (c == NoBreakSpace) {
        // Inside a word, as where a lost "à" joins the next letter.
        return isUpper(lt) && isLower(next);
    }
    if (ct.category == U_SPACE_SEPARATOR)
        return false;
    // The reading of C2, which leads the bytes of U+0080 to U+00BF, nearly
    // all symbols: as a letter it stands inside words only.
    if (lead == FirstLeadReading || isLower(lt))
        return !isLetter(ct) || !hasOwnScript(ct);
    if (!isLetter(lt)) // the multiplication sign; after a digit it is arithmetic
        return bt.category != U_DECIMAL_DIGIT_NUMBER && oddAfterLetter(ct, lt);
    // A capital alone, with a symbol or punctuation glued to it.
    if (before == TextEdge || bt.category == U_SPACE_SEPARATOR)
        return !isLetter(ct) || oddAfterLetter(ct, lt);
    return oddAfterLetter(ct, lt);
}

// Whether c between two letters splits a word no writer would split so.
bool oddBetweenLetters(const Traits &c)
{
    if (isSymbol(c) || c.category == U_START_PUNCTUATION || c.category == U_INITIAL_PUNCTUATION)
        return true;
    if (c.category == U_FINAL_PUNCTUATION || c.category == U_OTHER_PUNCTUATION)
        return (c.flags & CharacterTraits::InsideWord) == 0;
    return false;
}

} // namespace

int oddities(std::span<const char32_t> window)
{
    const CharacterTraits &traits = CharacterTraits::instance();
    constexpr Traits edge{U_SPACE_SEPARATOR, USCRIPT_COMMON, 0};
    const auto traitsOf = [&](char32_t c) { return c == TextEdge ? edge : traits.of(c); };

    int count = 0;
    // The traits of the character two back, one back, this one and the next.
    Traits before{};
    Traits previous{};
    Traits current = window.empty() ? edge : traitsOf(window[0]);
    for (std::size_t i = 0; i < window.size(); ++i) {
        const char32_t c = window[i];
        const bool hasNext = i + 1 < window.size();
        const Traits next = hasNext ? traitsOf(window[i + 1]) : edge;
        if (c >= 0x80 && c < 0xA0)
            count += 2;
        if ((current.flags & CharacterTraits::Rare) != 0)
            ++count;
        if (i > 0) {
            const char32_t p = window[i - 1];
            const char32_t b = i > 1 ? window[i - 2] : 0;
            if (p >= FirstLeadReading && p <= LastLeadReading && c >= 0x80
                && oddAfterLead(c, current, p, previous, b, before, next))
                ++count;
            if (isUpper(current) && isLower(previous))
                ++count;
            if (i > 1 && isLower(current) && isUpper(previous) && isUpper(before))
                ++count;
            if ((isLetter(current) || isMark(current)) && (isLetter(previous) || isMark(previous))
                && scriptsClash(c, current, p, previous))
                ++count;
            if (hasNext && c >= 0x80 && isLetter(previous) && isLetter(next) && oddBetweenLetters(current))
                ++count;
            if (isMark(current) && (isSpace(p, previous) || previous.category == U_CONTROL_CHAR))
                ++count;
            if (c == NoBreakSpace && (isSpace(p, previous) || (hasNext && isSpace(window[i + 1], next))))
                ++count;
        }
        before = previous;
        previous = current;
        current = next;
    }
    return count;
}

} // namespace kelmora
