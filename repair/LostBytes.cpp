#include "LostBytes.h"

#include "CharacterTraits.h"
#include "MixedUpSequence.h"
#include "Utf8.h"

#include <bit>
#include <cstring>

namespace kelmora {

namespace {

// Whether the sequence from `start` to `end`, with a "?" in it, tells of a
// lost byte rather than of a question after a letter that reads a lead
// byte ("НЕТ?" in cp1251): it keeps two of its own characters besides the
// "?" ("вЂ?", "рџ?Ђ"), or a letter follows it inside a word ("Р?ван").
bool telling(std::string_view text, std::size_t start, std::size_t end)
{
    std::size_t kept = 0;
    for (std::size_t at = start, length = 0; at < end; at += length) {
        utf8::decode(text, at, length);
        kept += text[at] != '?';
    }
    if (kept >= 2)
        return true;
    std::size_t length = 0;
    return end < text.size()
        && CharacterTraits::instance().of(utf8::decode(text, end, length)).has(CharacterTraits::Letter);
}

} // namespace

bool holdsLostBytes(std::string_view text, CharsetMask families)
{
    // No family, nothing lost: most values, which need no look at their text.
    if (families == 0 || text.find('?') == std::string_view::npos)
        return false;
    // Only families that lose a continuation byte leave a sequence to find.
    CharsetMask losing = 0;
    for (CharsetMask rest = families; rest != 0; rest &= rest - 1) {
        const ClientCharset &charset = ClientCharset::all()[static_cast<std::size_t>(std::countr_zero(rest))];
        bool loses = false;
        for (unsigned byte = 0x80; byte <= 0xBF; ++byte)
            loses |= charset.loses(static_cast<unsigned char>(byte));
        if (loses)
            losing |= CharsetMask{1} << charset.index();
    }
    if (losing == 0)
        return false;
    // A "?" stands second, third or fourth in such a sequence: its lead is
    // one of the three characters before it.
    for (const char *found = static_cast<const char *>(std::memchr(text.data(), '?', text.size())); found != nullptr;
         found = static_cast<const char *>(
             std::memchr(found + 1, '?', static_cast<std::size_t>(text.data() + text.size() - found - 1)))) {
        const auto question = static_cast<std::size_t>(found - text.data());
        std::size_t start = question;
        for (int back = 0; back < 3 && start > 0; ++back) {
            start = utf8::previousStart(text, start);
            for (CharsetMask rest = losing; rest != 0; rest &= rest - 1) {
                const ClientCharset &charset = ClientCharset::all()[static_cast<std::size_t>(std::countr_zero(rest))];
                if (const std::size_t end = MixedUpSequence::lostEnd(text, start, charset);
                    end > question && telling(text, start, end))
                    return true;
            }
        }
    }
    return false;
}

} // namespace kelmora
