#pragma once

#include <cstdint>
#include <vector>

namespace kelmora {

// What the plausibility judgement asks of a character, from ICU's Unicode
// properties: its general category, its script, and how it sits against a
// letter before it. Held in a table for the Basic Multilingual Plane, built
// once at first use, so that judging costs a load per character.
class CharacterTraits {
public:
    enum Flag : std::uint8_t {
        // Punctuation that may close a word: full stops, ellipses, closing
        // brackets and quotes, exclamation and question marks.
        EndsWord = 1,
        // Punctuation that may stand inside a word: apostrophes, the middle dot.
        InsideWord = 2,
        // Letters kept for phonetics and for a few languages (the IPA, the
        // spacing modifiers, Latin Extended-B): seldom what a repair should
        // give where nothing else speaks for it.
        Rare = 4,
    };

    struct Traits {
        std::int8_t category = 0; // UCharCategory
        std::uint8_t script = 0;  // a UScriptCode, see scriptOf
        std::uint8_t flags = 0;
    };

    static const CharacterTraits &instance();

    Traits of(char32_t c) const { return c < table_.size() ? table_[c] : compute(c); }

private:
    CharacterTraits();
    static Traits compute(char32_t c);

    std::vector<Traits> table_;
};

} // namespace kelmora
