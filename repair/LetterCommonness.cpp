#include "LetterCommonness.h"

#include "CharacterTraits.h"
#include "Utf8.h"

namespace kelmora {

namespace {

// The small letters beyond ASCII that their languages write in nearly every
// sentence.
constexpr std::u32string_view Everyday =
    U"áéíóúàèãõâêôîçñäöüëïåæøłąężśćńčšžřěůýőűışğășțėųūāēī" // Latin
    U"ạảấầẩẫậắằẳẵặẹẻẽếềểễệỉịọỏốồổỗộớờởỡợụủứừửữựỳỵỷỹơưđ"  // Vietnamese
    U"абвгдеёжзийклмнопрстуфхцчшщъыьэюяіїєґў"            // Cyrillic
    U"αβγδεζηθικλμνξοπρστυφχψωςάέήίόύώϊϋ"                 // Greek
    U"אבגדהוזחטיכלמנסעפצקרשתךםןףץ"                        // Hebrew
    U"ءآأؤإئابةتثجحخدذرزسشصضطظعغفقكلمنهوىيپچژکگی";        // Arabic, Persian

} // namespace

int letterCommonness(std::string_view text)
{
    const CharacterTraits &traits = CharacterTraits::instance();
    int score = 0;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        const char32_t c = utf8::decode(text, at, length);
        const auto t = traits.of(c);
        if (c >= 0x80 && t.has(CharacterTraits::Letter) && !t.has(CharacterTraits::Upper))
            score += Everyday.find(c) != Everyday.npos ? 2 : 1;
    }
    return score;
}

} // namespace kelmora
