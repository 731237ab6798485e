#pragma once

#include <cstdint>
#include <vector>

namespace kelmora {

// What the plausibility judgement asks of a character, from ICU's Unicode
// properties: its kind of letter, mark, symbol or punctuation, its script,
// and how it sits against a letter before it. Held as one word per character
// in a table for the Basic Multilingual Plane, built once at first use, so
// that judging costs a load per character.
class CharacterTraits {
public:
    enum Flag : std::uint32_t {
        Letter = 1u << 0,
        Upper = 1u << 1, // a capital or title-case letter
        Lower = 1u << 2,
        Mark = 1u << 3,
        Symbol = 1u << 4, // including numbers other than digits (½, ²)
        Space = 1u << 5,  // a space separator
        Digit = 1u << 6,
        Control = 1u << 7,
        // Never a repair's result: controls, unassigned and private-use code
        // points, surrogates.
        Forbidden = 1u << 8,
        OpeningPunctuation = 1u << 9,
        InitialQuote = 1u << 10,
        FinalQuote = 1u << 11,
        OtherPunctuation = 1u << 12,
        // Punctuation that may close a word: full stops, ellipses, closing
        // brackets and quotes, exclamation and question marks.
        EndsWord = 1u << 13,
        // Punctuation that may stand inside a word: apostrophes, the middle dot.
        InsideWord = 1u << 14,
        // Letters kept for phonetics and for a few languages (the IPA, the
        // spacing modifiers, Latin Extended-B): seldom what a repair should
        // give where nothing else speaks for it.
        Rare = 1u << 15,
        // Belongs to one script (not Common, Inherited or Unknown).
        OwnScript = 1u << 16,
        Currency = 1u << 17, // a currency sign, also a Symbol
    };

    struct Traits {
        // The flags, and the script (a UScriptCode) in the top byte.
        std::uint32_t bits = 0;

        bool has(Flag flag) const { return (bits & flag) != 0; }
        bool hasAny(std::uint32_t flags) const { return (bits & flags) != 0; }
        int script() const { return static_cast<int>(bits >> ScriptShift); }
    };

    static constexpr unsigned ScriptShift = 24;

    static const CharacterTraits &instance();

    Traits of(char32_t c) const { return c < TableSize ? table_[c] : compute(c); }

    // Whether a character is punctuation that may close a word: a closing
    // quote or bracket, a dash, a full stop.
    static bool closesWord(Traits c)
    {
        return !c.hasAny(Letter | Mark | Symbol | Space | Digit | Control | OpeningPunctuation | InitialQuote)
            && (c.hasAny(FinalQuote | EndsWord) || !c.has(OtherPunctuation));
    }

    // The character Unicode's composed form makes of a letter and the
    // combining mark after it ("e" and U+0301 are "é"); 0 where it makes none.
    static char32_t composed(char32_t letter, char32_t mark);

private:
    // The Basic Multilingual Plane; a constant bound spares each look-up
    // the table's size.
    static constexpr char32_t TableSize = 0x10000;

    CharacterTraits();
    static Traits compute(char32_t c);

    std::vector<Traits> table_;
};

} // namespace kelmora
