#include "LetterCommonness.h"

#include "CharacterTraits.h"
#include "Utf8.h"

#include <unicode/uchar.h>

#include <bitset>

namespace kelmora {

namespace {

// The small letters beyond ASCII that their languages write in nearly every
// sentence.
constexpr std::u32string_view Everyday =
    U"áéíóúàèãõâêôîçñäöüëïåæøłąężśćńčšžřěůýőűışğășțėųūāēī" // Latin
    U"ạảấầẩẫậắằẳẵặẹẻẽếềểễệỉịọỏốồổỗộớờởỡợụủứừửữựỳỵỷỹơưđ"  // Vietnamese
    U"абвгдеёжзийклмнопрстуфхцчшщъыьэюяіїєґўђјљњћџѓќѕ"   // Cyrillic
    U"αβγδεζηθικλμνξοπρστυφχψωςάέήίόύώϊϋ"                 // Greek
    U"אבגדהוזחטיכלמנסעפצקרשתךםןףץ"                        // Hebrew
    U"ءآأؤإئابةتثجحخدذرزسشصضطظعغفقكلمنهوىيپچژکگی";        // Arabic, Persian

// Everyday as one bit per code point: a repair's tie is settled over the
// whole text, which may be long.
class EverydaySet {
public:
    static constexpr char32_t Limit = 0x2000;

    static const EverydaySet &instance()
    {
        static const EverydaySet set;
        return set;
    }
    bool has(char32_t c) const { return c < Limit && bits_[c]; }

private:
    EverydaySet()
    {
        for (const char32_t c : Everyday)
            bits_.set(c);
    }

    std::bitset<Limit> bits_;
};

} // namespace

int letterCommonness(std::string_view text)
{
    const CharacterTraits &traits = CharacterTraits::instance();
    const EverydaySet &everyday = EverydaySet::instance();
    int score = 0;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        const char32_t c = utf8::decode(text, at, length);
        if (c < 0x80)
            continue;
        const auto t = traits.of(c);
        if (t.has(CharacterTraits::Letter) && !t.has(CharacterTraits::Upper))
            score += everyday.has(c) ? 2 : 1;
    }
    return score;
}

bool isEverydayLetter(char32_t c)
{
    return EverydaySet::instance().has(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
}

} // namespace kelmora
