/*
 * Measures how many bytes at the start of a text can be taken in bulk before one needs handling of
 * its own. Each scan tests a whole block for stop bytes and moves on only if it has none. The SSE2
 * scans find the stop from a bit mask and leave a tail of under 16 bytes to the portable ones,
 * which settle the exact place byte by byte. No state is kept between calls, and a size of zero
 * gives a length of zero.
 */
#include "LiteralRun.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KELMORA_SSE2 1
#endif

namespace kelmora::dump {

LiteralRun PortableLiteralRun(const char *bytes, std::size_t size, char quote, char escape)
{
    constexpr std::uint64_t Ones = 0x0101010101010101u, High = 0x8080808080808080u;
    // Nonzero exactly when x has a zero byte, but a borrow can also mark a 0x01 above it, so the
    // result tells that a stop is in the word, not where.
    const auto zeroBytes = [](std::uint64_t x) { return (x - Ones) & ~x & High; };
    const std::uint64_t quotes = Ones * static_cast<unsigned char>(quote);
    const std::uint64_t escapes = Ones * static_cast<unsigned char>(escape);
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if ((zeroBytes(word ^ quotes) | zeroBytes(word ^ escapes)) != 0)
            break;
        // Only a word without a stop gets here, so bytes after the stop never count as high.
        high |= word;
    }
    // Finds the stop within the word that broke the loop, or goes through the last bytes, fewer
    // than 8.
    for (; i < size && bytes[i] != quote && bytes[i] != escape; ++i)
        high |= static_cast<unsigned char>(bytes[i]);
    return {i, (high & High) != 0};
}

LiteralRun VectorLiteralRun(const char *bytes, std::size_t size, char quote, char escape)
{
#ifdef KELMORA_SSE2
    const __m128i quotes = _mm_set1_epi8(quote);
    const __m128i escapes = _mm_set1_epi8(escape);
    __m128i high = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        const __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(block, quotes), _mm_cmpeq_epi8(block, escapes));
        if (const auto found = static_cast<unsigned>(_mm_movemask_epi8(stops)); found != 0) {
            // The block's bytes before its first stop count for the run.
            const auto at = static_cast<unsigned>(std::countr_zero(found));
            // With the stop at byte 3 the mask is 0b111, keeping the top bits of bytes 0 to 2; at
            // byte 0 it is empty.
            const unsigned before = static_cast<unsigned>(_mm_movemask_epi8(block)) & ((1u << at) - 1u);
            return {i + at, before != 0 || _mm_movemask_epi8(high) != 0};
        }
        high = _mm_or_si128(high, block);
    }
    const LiteralRun rest = PortableLiteralRun(bytes + i, size - i, quote, escape);
    return {i + rest.length, rest.high || _mm_movemask_epi8(high) != 0};
#else
    return PortableLiteralRun(bytes, size, quote, escape);
#endif
}

namespace {

bool plain(char c)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would end
    // the run.
    return static_cast<unsigned char>(c) >= 0x20 && c != '\'' && c != '"' && c != '\\';
}

} // namespace

std::size_t PortablePlainRun(const char *bytes, std::size_t size)
{
    constexpr std::uint64_t Ones = 0x0101010101010101u, High = 0x8080808080808080u;
    const auto zeroBytes = [](std::uint64_t x) { return (x - Ones) & ~x & High; };
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        // Bytes below 0x20 show as a borrow out of (word - 0x20 each), as
        // zeros do; a borrow marks a byte after one that stops the run.
        const std::uint64_t below = (word - Ones * 0x20) & ~word & High;
        // A byte of 0x1F less 0x20 gives 0xFF and is marked; 0x20 gives 0 and is not.
        if ((below | zeroBytes(word ^ (Ones * '\'')) | zeroBytes(word ^ (Ones * '"')) | zeroBytes(word ^ (Ones * '\\')))
            != 0)
            break;
    }
    while (i < size && plain(bytes[i]))
        ++i;
    return i;
}

std::size_t VectorPlainRun(const char *bytes, std::size_t size)
{
#ifdef KELMORA_SSE2
    const __m128i control = _mm_set1_epi8(0x1F);
    const __m128i apostrophe = _mm_set1_epi8('\''), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        // Below 0x20 as unsigned bytes: the smaller of the byte and 0x1F is the byte.
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(block, control), block), _mm_cmpeq_epi8(block, apostrophe)),
            _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
        // Bit 0 stands for the block's first byte, so the lowest set bit is the earliest stop.
        if (const auto found = static_cast<unsigned>(_mm_movemask_epi8(stops)); found != 0)
            return i + static_cast<std::size_t>(std::countr_zero(found));
    }
    return i + PortablePlainRun(bytes + i, size - i);
#else
    return PortablePlainRun(bytes, size);
#endif
}

} // namespace kelmora::dump
