#include "CharacterTraits.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

namespace kelmora {

namespace {

constexpr char32_t TableSize = 0x10000;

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

} // namespace

const CharacterTraits &CharacterTraits::instance()
{
    static const CharacterTraits traits;
    return traits;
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
    Traits t;
    t.category = static_cast<std::int8_t>(u_charType(cp));
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = scriptGroup(uscript_getScript(cp, &status));
    static_assert(USCRIPT_CODE_LIMIT <= 256, "script codes fit a byte");
    t.script = static_cast<std::uint8_t>(U_SUCCESS(status) ? script : USCRIPT_UNKNOWN);

    switch (u_getIntPropertyValue(cp, UCHAR_LINE_BREAK)) {
    case U_LB_INSEPARABLE:
    case U_LB_EXCLAMATION:
    case U_LB_INFIX_NUMERIC:
    case U_LB_CLOSE_PUNCTUATION:
    case U_LB_CLOSE_PARENTHESIS:
    case U_LB_QUOTATION:
        t.flags |= EndsWord;
        break;
    default:
        break;
    }
    switch (u_getIntPropertyValue(cp, UCHAR_WORD_BREAK)) {
    case U_WB_MIDLETTER:
    case U_WB_MIDNUMLET:
    case U_WB_SINGLE_QUOTE:
        t.flags |= InsideWord;
        break;
    default:
        break;
    }
    switch (ublock_getCode(cp)) {
    case UBLOCK_IPA_EXTENSIONS:
    case UBLOCK_SPACING_MODIFIER_LETTERS:
    case UBLOCK_LATIN_EXTENDED_B:
        t.flags |= Rare;
        break;
    default:
        break;
    }
    return t;
}

} // namespace kelmora
