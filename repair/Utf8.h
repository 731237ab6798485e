#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// The few UTF-8 operations the mix-up repair needs, on bytes known or being
// checked to be well formed.
namespace kelmora::utf8 {

inline unsigned char byteAt(std::string_view s, std::size_t i)
{
    return static_cast<unsigned char>(s[i]);
}

inline bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// The length of the sequence a lead byte starts; 0 for a byte that starts
// none (a continuation byte, C0, C1 or F5 and above).
inline std::size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead < 0xC2)
        return 0;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return lead < 0xF5 ? 4 : 0;
}

// The first byte of the UTF-8 of c.
inline unsigned char firstByte(char32_t c)
{
    if (c < 0x80)
        return static_cast<unsigned char>(c);
    if (c < 0x800)
        return static_cast<unsigned char>(0xC0 | (c >> 6));
    if (c < 0x10000)
        return static_cast<unsigned char>(0xE0 | (c >> 12));
    return static_cast<unsigned char>(0xF0 | (c >> 18));
}

// Whether `second` may follow `lead` in a well-formed sequence: the lead's
// narrower ranges rule out overlong forms, surrogates and values past
// U+10FFFF.
inline bool allowsSecond(unsigned char lead, unsigned char second)
{
    switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return isContinuation(second);
    }
}

// Past the ASCII from s[i] on, eight bytes at a time: the first byte that
// is not ASCII, or a position in the last eight bytes of the text before it
// (and before it in each word on a big-endian machine), from which the
// caller goes on byte by byte.
inline std::size_t pastAscii(std::string_view s, std::size_t i)
{
    constexpr std::uint64_t HighBits = 0x8080808080808080ull;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, sizeof word);
        if (const std::uint64_t high = word & HighBits; high != 0) {
            if constexpr (std::endian::native == std::endian::little)
                i += static_cast<std::size_t>(std::countr_zero(high)) / 8;
            break;
        }
    }
    return i;
}

// Whether the text is well-formed UTF-8.
bool isValid(std::string_view text);

// The code point of the well-formed sequence at s[at], and its length.
inline char32_t decode(std::string_view s, std::size_t at, std::size_t &length)
{
    const unsigned char lead = byteAt(s, at);
    length = sequenceLength(lead);
    if (length == 1)
        return lead;
    if (length == 2)
        return (char32_t{lead & 0x1Fu} << 6) | (byteAt(s, at + 1) & 0x3Fu);
    char32_t c = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (byteAt(s, at + k) & 0x3Fu);
    return c;
}

// The start of the sequence that ends just before s[end] (end > 0).
inline std::size_t previousStart(std::string_view s, std::size_t end)
{
    std::size_t at = end - 1;
    while (at > 0 && isContinuation(byteAt(s, at)))
        --at;
    return at;
}

} // namespace kelmora::utf8
