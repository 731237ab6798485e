#include "CandidateScan.h"

#include "MixedUpSequence.h"
#include "ClientCharset.h"
#include "Utf8.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KELMORA_SCAN_SSE2 1
#endif

namespace kelmora {

namespace {

constexpr unsigned char LeadReadingFirst = 0xC3;
constexpr unsigned char LeadReadingLow = 0x82;  // U+00C2, the reading of C2
constexpr unsigned char LeadReadingHigh = 0xB4; // U+00F4, the reading of F4
// U+00E0 on are the readings of three- and four-byte leads: a lost no-break
// space alone cannot complete them.
constexpr unsigned char LongLeadReading = 0xA0;

bool startsSequence(std::string_view s, std::size_t p, const ClientCharset &reading)
{
    MixedUpSequence sequence;
    return sequence.read(s, p, reading) != p;
}

#ifdef KELMORA_SCAN_SSE2
// The bytes the vector test reads from a position.
constexpr std::size_t VectorReach = 19;

// Bit k set where position k of the 16 at s may be candidate; reads s[0..19).
class VectorTest {
public:
    explicit VectorTest(const ClientCharset &reading)
    {
        for (const unsigned char b : reading.continuationLeads()) {
            if (b < 0x80)
                continue;
            if (count_ == std::size(leads_))
                throw std::logic_error("more continuation leads than the vector test holds");
            leads_[count_++] = _mm_set1_epi8(static_cast<char>(b));
        }
    }

    unsigned operator()(const unsigned char *s) const
    {
        const auto load = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + k)); };
        const __m128i b0 = load(0);
        const __m128i b1 = load(1);
        const __m128i b2 = load(2);
        const __m128i b3 = load(3);
        const __m128i first = _mm_cmpeq_epi8(b0, _mm_set1_epi8(static_cast<char>(LeadReadingFirst)));
        if (_mm_movemask_epi8(first) == 0)
            return 0;
        // second - 82 <= B4 - 82, unsigned.
        const __m128i offset = _mm_sub_epi8(b1, _mm_set1_epi8(static_cast<char>(LeadReadingLow)));
        const __m128i inRange = _mm_cmpeq_epi8(
            _mm_min_epu8(offset, _mm_set1_epi8(static_cast<char>(LeadReadingHigh - LeadReadingLow))), offset);
        const __m128i shortLead = _mm_cmpeq_epi8(
            _mm_min_epu8(offset, _mm_set1_epi8(static_cast<char>(LongLeadReading - 1 - LeadReadingLow))), offset);
        const __m128i lead = _mm_and_si128(first, inRange);
        const auto leads = static_cast<unsigned>(_mm_movemask_epi8(lead));
        if (leads == 0)
            return 0;
        const auto continued = static_cast<unsigned>(_mm_movemask_epi8(continues(b2)));
        // A space after a lead reading, the rare case, needs the byte after.
        const auto spaced = leads & static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b2, _mm_set1_epi8(' '))));
        if (spaced == 0)
            return leads & continued;
        const auto completed = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(shortLead, continues(b3))));
        return leads & (continued | (spaced & completed));
    }

private:
    __m128i continues(__m128i b) const
    {
        __m128i any = _mm_setzero_si128();
        for (std::size_t i = 0; i < count_; ++i)
            any = _mm_or_si128(any, _mm_cmpeq_epi8(b, leads_[i]));
        return any;
    }

    __m128i leads_[8]{};
    std::size_t count_ = 0;
};
#else
// A quick look at the bytes: whether a mixed-up sequence may start at s[p].
bool mayStart(std::string_view s, std::size_t p, const ClientCharset &reading)
{
    const auto at = [&](std::size_t i) -> unsigned char { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
    const unsigned char second = at(p + 1);
    if (at(p) != LeadReadingFirst || second < LeadReadingLow || second > LeadReadingHigh)
        return false;
    const auto continues = [&](unsigned char b) { return b >= 0x80 && reading.mayReadContinuation(b); };
    const unsigned char third = at(p + 2);
    return continues(third) || (third == ' ' && (second < LongLeadReading || continues(at(p + 3))));
}

#endif

// The latin1 scan: the readings of its lead bytes are all two bytes in UTF-8
// starting with C3, which a vector compare finds. With `verify`, only a place
// where a sequence does start counts; without, every place the quick look
// points to.
std::size_t findLatin1Candidate(std::string_view text, std::size_t from, std::size_t to, bool verify)
{
    static const ClientCharset &reading = ClientCharset::latin1();
    const std::size_t n = text.size();
    to = std::min(to, n);
    // No candidate starts before the first C3, which memchr finds faster
    // than any test: text in most scripts holds none, mixed up or not.
    const void *first = from < to ? std::memchr(text.data() + from, LeadReadingFirst, to - from) : nullptr;
    if (first == nullptr)
        return std::string_view::npos;
    std::size_t p = static_cast<std::size_t>(static_cast<const char *>(first) - text.data());
#ifdef KELMORA_SCAN_SSE2
    static const VectorTest test(reading);
    // The positions of the 16 bytes at block, whose bytes (and the three
    // after them) are at bytes.
    const auto blockHit = [&](std::size_t block, const unsigned char *bytes) {
        for (unsigned mask = test(bytes); mask != 0; mask &= mask - 1) {
            const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(mask));
            if (at >= to)
                return std::string_view::npos;
            if (!verify || startsSequence(text, at, reading))
                return at;
        }
        return std::string_view::npos;
    };
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    for (; p + VectorReach <= n && p < to; p += 16) {
        if (const std::size_t at = blockHit(p, s + p); at != std::string_view::npos)
            return at;
    }
    // The last bytes through a zero-padded copy: zero reads as nothing.
    for (; p < to; p += 16) {
        unsigned char tail[VectorReach]{};
        std::memcpy(tail, s + p, std::min(VectorReach, n - p));
        if (const std::size_t at = blockHit(p, tail); at != std::string_view::npos)
            return at;
    }
#else
    for (; p < to; ++p) {
        if (mayStart(text, p, reading) && (!verify || startsSequence(text, p, reading)))
            return p;
    }
#endif
    return std::string_view::npos;
}

} // namespace

std::size_t findLatin1Lead(std::string_view text, std::size_t from)
{
    return findLatin1Candidate(text, from, std::string_view::npos, false);
}

bool holdsNonAsciiPair(std::string_view text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t p = 0;
    // Whether the byte before p is 80 or above.
    bool high = false;
#ifdef KELMORA_SCAN_SSE2
    const __m128i firstLead = _mm_set1_epi8(static_cast<char>(0xC2));
    // The 16 bytes at `at`, after a byte that is 80 or above where `after`.
    const auto pairIn = [&](std::size_t at, bool after) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at));
        const auto highs = static_cast<unsigned>(_mm_movemask_epi8(b));
        // b >= C2, unsigned.
        const auto leads = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(b, firstLead), b)));
        high = (highs >> 15) != 0;
        return (leads & (highs << 1 | unsigned{after})) != 0;
    };
    for (; p + 16 <= n; p += 16) {
        if (pairIn(p, high))
            return true;
    }
    // The last bytes as the end of the last 16, looked at again in part.
    if (p < n && n >= 16)
        return pairIn(n - 16, n > 16 && s[n - 17] >= 0x80);
#endif
    for (; p < n; ++p) {
        if (high && s[p] >= 0xC2)
            return true;
        high = s[p] >= 0x80;
    }
    return false;
}

std::size_t findCandidate(std::string_view text, const ClientCharset &charset, std::size_t from, std::size_t to)
{
    if (charset.index() == 0) // latin1
        return findLatin1Candidate(text, from, to, true);
    to = std::min(to, text.size());
    for (std::size_t p = from; p < to; ++p) {
        if (utf8::byteAt(text, p) >= 0xC2 && startsSequence(text, p, charset))
            return p;
    }
    return std::string_view::npos;
}

} // namespace kelmora
