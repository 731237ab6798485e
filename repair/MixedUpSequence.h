#pragma once

#include "ClientCharset.h"
#include "Utf8.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace kelmora {

// One UTF-8 sequence as it stands after its bytes were read one by one in a
// client character set: the reading of its lead byte (C2 to F4) followed by
// the readings of its continuation bytes. Where the set reads A0 as a
// no-break space, a plain space may stand for it: text often loses that
// space on the way.
struct MixedUpSequence {
    // The characters read, a space taken for A0 given as the no-break space.
    std::array<char32_t, 4> reading{};
    // The sequence's bytes, well-formed UTF-8.
    std::array<unsigned char, 4> bytes{};
    std::size_t length = 0;
    // Whether a plain space was taken for A0.
    bool spaceTaken = false;

    // Reads the sequence that starts at text[at]; returns where it ends, or
    // `at` if none starts there. Reads no byte past the text's end, well
    // formed or not; what it gives is only meaningful where it is.
    // Inline: every scan of the repair calls it at each place it looks at.
    std::size_t read(std::string_view text, std::size_t at, const ClientCharset &charset)
    {
        std::size_t charLength = 0;
        const char32_t lead = characterAt(text, at, charLength);
        if (charLength == 0 || lead < 0x80)
            return at;
        const int leadByte = charset.byteOf(lead);
        if (leadByte < FirstLead || leadByte > LastLead)
            return at;
        reading[0] = lead;
        bytes[0] = static_cast<unsigned char>(leadByte);
        spaceTaken = false;
        const std::size_t need = utf8::sequenceLength(bytes[0]);
        std::size_t p = at + charLength;
        for (std::size_t k = 1; k < need; ++k) {
            const char32_t c = characterAt(text, p, charLength);
            if (charLength == 0)
                return at;
            const bool space = c == ' ' && charset.spaceMayBeA0();
            const char32_t as = space ? NoBreakSpace : c;
            const int byte = as < 0x80 ? -1 : charset.byteOf(as);
            if (byte < 0x80 || byte > 0xBF
                || (k == 1 && !utf8::allowsSecond(bytes[0], static_cast<unsigned char>(byte))))
                return at;
            spaceTaken |= space;
            reading[k] = as;
            bytes[k] = static_cast<unsigned char>(byte);
            p += charLength;
        }
        length = need;
        return p;
    }

    // Where a sequence ends that starts at text[at] with the reading of its
    // lead byte and that the server stored with "?" for the bytes of it the
    // family holds no character for ("рџ?Ђ", cp1251's reading of an emoji
    // whose third byte is 0x98); `at` where none does. Such a sequence is
    // lost before anyone reads it.
    static std::size_t lostEnd(std::string_view text, std::size_t at, const ClientCharset &charset)
    {
        std::size_t charLength = 0;
        const char32_t lead = characterAt(text, at, charLength);
        if (charLength == 0 || lead < 0x80)
            return at;
        const int leadByte = charset.byteOf(lead);
        if (leadByte < FirstLead || leadByte > LastLead)
            return at;
        const auto first = static_cast<unsigned char>(leadByte);
        bool lost = false;
        std::size_t p = at + charLength;
        for (std::size_t k = 1; k < utf8::sequenceLength(first); ++k) {
            const char32_t c = characterAt(text, p, charLength);
            if (charLength == 0)
                return at;
            bool fits = false;
            if (c == '?') {
                for (unsigned b = 0x80; b <= 0xBF && !fits; ++b)
                    fits = charset.loses(static_cast<unsigned char>(b))
                        && (k > 1 || utf8::allowsSecond(first, static_cast<unsigned char>(b)));
                lost |= fits;
            } else {
                const int byte = c < 0x80 ? -1 : charset.byteOf(c);
                fits = byte >= 0x80 && byte <= 0xBF
                    && (k > 1 || utf8::allowsSecond(first, static_cast<unsigned char>(byte)));
            }
            if (!fits)
                return at;
            p += charLength;
        }
        return lost ? p : at;
    }

private:
    static constexpr int FirstLead = 0xC2;
    static constexpr int LastLead = 0xF4;
    static constexpr char32_t NoBreakSpace = 0xA0;

    // The character at text[at] and its length; a length of 0 where no whole
    // sequence starts there. The quick scan calls this before the text is
    // known to be well-formed, so it reads no byte the lead byte does not
    // claim.
    static char32_t characterAt(std::string_view text, std::size_t at, std::size_t &length)
    {
        length = at < text.size() ? utf8::sequenceLength(utf8::byteAt(text, at)) : 0;
        if (length == 0 || at + length > text.size()) {
            length = 0;
            return 0;
        }
        return utf8::decode(text, at, length);
    }
};

} // namespace kelmora
