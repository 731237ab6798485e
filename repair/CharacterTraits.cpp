/*
 * Turns ICU's category, script, line-break and word-break classes and block of a character into
 * one flag word. The constructor runs compute over every code point below TableSize, and `of`
 * calls the same function for those above, so both paths answer alike. Inside compute the category
 * sets the first bits and each later look-up only adds to them. The table is written during
 * construction alone, so callers share it without a lock.
 */
#include "CharacterTraits.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

namespace kelmora {

namespace {

// Scripts that share words in Chinese, Japanese and Korean writing count as
// one: Han and kana sit side by side in a Japanese word.
UScriptCode scriptGroup(UScriptCode script)
{
    switch (script) {
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_KATAKANA_OR_HIRAGANA:
    case USCRIPT_HANGUL:
    case USCRIPT_BOPOMOFO:
        return USCRIPT_HAN;
    default:
        return script;
    }
}

std::uint32_t categoryFlags(int8_t category)
{
    using T = CharacterTraits;
    switch (category) {
    case U_UPPERCASE_LETTER:
    case U_TITLECASE_LETTER: return T::Letter | T::Upper;
    case U_LOWERCASE_LETTER: return T::Letter | T::Lower;
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: return T::Letter;
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK: return T::Mark;
    case U_CURRENCY_SYMBOL: return T::Symbol | T::Currency;
    case U_MATH_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
    case U_OTHER_NUMBER: return T::Symbol;
    case U_SPACE_SEPARATOR: return T::Space;
    case U_DECIMAL_DIGIT_NUMBER: return T::Digit;
    case U_CONTROL_CHAR: return T::Control | T::Forbidden;
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE: return T::Forbidden;
    case U_START_PUNCTUATION: return T::OpeningPunctuation;
    case U_INITIAL_PUNCTUATION: return T::InitialQuote;
    case U_FINAL_PUNCTUATION: return T::FinalQuote;
    case U_OTHER_PUNCTUATION: return T::OtherPunctuation;
    // Dashes and closing brackets land here. closesWord accepts a character with none of the flags
    // it excludes, so a dash closes a word because it gets no flag.
    default: return 0;
    }
}

// The letters of Latin Extended-B that national languages write every day:
// Romanian's s and t with a comma below, Vietnamese's horned o and u.
bool everyday(char32_t c)
{
    return (c >= 0x0218 && c <= 0x021B) || c == 0x01A0 || c == 0x01A1 || c == 0x01AF || c == 0x01B0;
}

} // namespace

const CharacterTraits &CharacterTraits::instance()
{
    static const CharacterTraits traits;
    return traits;
}

char32_t CharacterTraits::composed(char32_t letter, char32_t mark)
{
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns the instance, which must not be deleted. A failed first look-up leaves the null in
    // place, and each later call then returns 0.
    static const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    const UChar32 c = nfc != nullptr ? nfc->composePair(static_cast<UChar32>(letter), static_cast<UChar32>(mark)) : -1;
    return c >= 0 ? static_cast<char32_t>(c) : 0;
}

CharacterTraits::CharacterTraits()
    : table_(TableSize)
{
    for (char32_t c = 0; c < TableSize; ++c)
        table_[c] = compute(c);
}

CharacterTraits::Traits CharacterTraits::compute(char32_t c)
{
    const auto cp = static_cast<UChar32>(c);
    // A tab ends up with Control, Forbidden and Space. A no-break space, which u_isWhitespace
    // leaves out, has Space from its category.
    std::uint32_t bits = categoryFlags(u_charType(cp));
    // Tabs and line breaks separate words as spaces do.
    if (u_isWhitespace(cp))
        bits |= Space;

    // Starts afresh for each character, as ICU calls do nothing once the status holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    UScriptCode script = scriptGroup(uscript_getScript(cp, &status));
    if (U_FAILURE(status))
        script = USCRIPT_UNKNOWN;
    static_assert(USCRIPT_CODE_LIMIT <= 256, "script codes fit the top byte");
    if (script != USCRIPT_COMMON && script != USCRIPT_INHERITED && script != USCRIPT_UNKNOWN)
        bits |= OwnScript;
    // The flags end at bit 17, clear of the script: Han is 17, so a kana or Han character has 0x11
    // in the top byte.
    bits |= static_cast<std::uint32_t>(script) << ScriptShift;

    // The quotation class takes in opening quotes such as U+201C too; closesWord turns those down
    // by InitialQuote.
    switch (u_getIntPropertyValue(cp, UCHAR_LINE_BREAK)) {
    case U_LB_INSEPARABLE:
    case U_LB_EXCLAMATION:
    case U_LB_INFIX_NUMERIC:
    case U_LB_CLOSE_PUNCTUATION:
    case U_LB_CLOSE_PARENTHESIS:
    case U_LB_QUOTATION:
        bits |= EndsWord;
        break;
    default:
        break;
    }
    // A full stop is U_WB_MIDNUMLET, so it carries both EndsWord and InsideWord.
    switch (u_getIntPropertyValue(cp, UCHAR_WORD_BREAK)) {
    case U_WB_MIDLETTER:
    case U_WB_MIDNUMLET:
    case U_WB_SINGLE_QUOTE:
        bits |= InsideWord;
        break;
    default:
        break;
    }
    // Goes by block, not by language: U+0192 becomes Rare, while U+0219 is spared by everyday.
    switch (ublock_getCode(cp)) {
    case UBLOCK_IPA_EXTENSIONS:
    case UBLOCK_SPACING_MODIFIER_LETTERS:
    case UBLOCK_LATIN_EXTENDED_B:
        if (!everyday(c))
            bits |= Rare;
        break;
    default:
        break;
    }
    return {bits};
}

} // namespace kelmora
