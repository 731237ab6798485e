#include "RepairDoubleEncoding.h"

#include "RepairSteps.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KELMORA_REPAIR_SSE2 1
#endif

// The per-candidate steps must be inlined: called, they keep the output
// position in memory, where every byte stored through it may alias it.
#if defined(__GNUC__)
#define KELMORA_ALWAYS_INLINE __attribute__((always_inline))
#else
#define KELMORA_ALWAYS_INLINE
#endif

// Why one left-to-right pass gives the same bytes as the 28 ordered passes:
// every pattern starts with C3 and holds no other C3, so two occurrences can
// only overlap when they start at the same C3, and there the earlier step
// wins in both schemes. No replacement can take part in a later match either:
// the replacements of the Ã-steps are C3 followed by a byte other than 82, 83
// or A2, and the others (C2 A1, C2 BF, E2 82 AC, nothing) hold no C3 and
// cannot end a pattern. So it is enough to find, at each C3 that is followed
// by 82, 83 or A2, the first step whose pattern matches there.
//
// At such a position at most two steps can match: the one whose pattern is
// spelled out by the following bytes (its length is fixed by the second and
// third byte, see LengthTable) and a two-byte pattern of that second byte
// (the stray "Â"). The first is found with one perfect-hash probe.

namespace {

using kelmora::RepairSteps;

constexpr unsigned char Lead = 0xC3;
// Stands for "no step matches"; also the index of the identity entry of
// WordSteps, which writes the lead byte back unchanged.
constexpr std::uint8_t NoStep = RepairSteps.size();
constexpr std::size_t Slots = 3;

static_assert(std::endian::native == std::endian::little, "pattern words are assembled little-endian");

// Second bytes after C3 that start some pattern.
constexpr int secondByteSlot(unsigned char b)
{
    switch (b) {
    case 0x82: return 0;
    case 0x83: return 1;
    case 0xA2: return 2;
    default: return -1;
    }
}

// secondByteSlot for every byte, as a table: no branch on the data.
constexpr auto SlotOf = [] {
    std::array<std::int8_t, 256> slots{};
    for (int b = 0; b < 256; ++b)
        slots[static_cast<std::size_t>(b)] = static_cast<std::int8_t>(secondByteSlot(static_cast<unsigned char>(b)));
    return slots;
}();

constexpr unsigned char byteAt(std::string_view s, std::size_t i)
{
    return static_cast<unsigned char>(s[i]);
}

constexpr std::uint64_t word(std::string_view bytes)
{
    std::uint64_t w = 0;
    for (std::size_t k = 0; k < bytes.size(); ++k)
        w |= std::uint64_t{byteAt(bytes, k)} << (8 * k);
    return w;
}

constexpr std::uint64_t lowBytesMask(std::size_t count)
{
    return count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
}

constexpr auto LowBytesMasks = [] {
    std::array<std::uint64_t, 9> masks{};
    for (std::size_t count = 0; count < masks.size(); ++count)
        masks[count] = lowBytesMask(count);
    return masks;
}();

static_assert([] {
    for (const auto &step : RepairSteps) {
        if (step.pattern.size() < 2 || step.pattern.size() > 8 || step.replacement.size() > 4
            || byteAt(step.pattern, 0) != Lead || secondByteSlot(byteAt(step.pattern, 1)) < 0
            || step.pattern.find('\xC3', 1) != std::string_view::npos
            || step.pattern.find('\0') != std::string_view::npos
            || step.replacement.size() >= step.pattern.size())
            return false;
    }
    return true;
}(), "the single pass relies on the shape of the patterns");

// The length of the pattern that the second and third byte call for (0: none
// of three bytes or more), and the two-byte step of each second byte.
struct LengthTable {
    std::array<std::array<std::uint8_t, 256>, Slots> length{};
    std::array<std::uint8_t, Slots> shortStep{};
};

constexpr LengthTable buildLengths()
{
    LengthTable t{};
    t.shortStep.fill(NoStep);
    for (std::size_t i = RepairSteps.size(); i-- > 0;) {
        const auto pattern = RepairSteps[i].pattern;
        const auto slot = static_cast<std::size_t>(secondByteSlot(byteAt(pattern, 1)));
        if (pattern.size() == 2) {
            t.shortStep[slot] = static_cast<std::uint8_t>(i);
            continue;
        }
        auto &length = t.length[slot][byteAt(pattern, 2)];
        if (length != 0 && length != pattern.size())
            throw "patterns that share their first three bytes must be equally long";
        length = static_cast<std::uint8_t>(pattern.size());
    }
    return t;
}

constexpr LengthTable Lengths = buildLengths();

// The patterns of three bytes or more, perfectly hashed by their word.
constexpr std::size_t HashBits = 7;

struct HashEntry {
    std::uint64_t pattern = 0;
    std::uint8_t step = NoStep;
};

constexpr std::size_t hashOf(std::uint64_t key, std::uint64_t multiplier)
{
    return static_cast<std::size_t>((key * multiplier) >> (64 - HashBits));
}

struct HashTable {
    std::uint64_t multiplier = 0;
    std::array<HashEntry, std::size_t{1} << HashBits> entries{};
};

constexpr HashTable buildHash()
{
    std::uint64_t candidate = 0x9E3779B97F4A7C15ull;
    for (int attempt = 0; attempt < 100000; ++attempt) {
        candidate = candidate * 6364136223846793005ull + 1442695040888963407ull;
        HashTable t{};
        t.multiplier = candidate | 1;
        bool perfect = true;
        for (std::size_t i = 0; i < RepairSteps.size() && perfect; ++i) {
            const auto pattern = RepairSteps[i].pattern;
            if (pattern.size() == 2)
                continue;
            auto &entry = t.entries[hashOf(word(pattern), t.multiplier)];
            perfect = entry.step == NoStep;
            entry = {word(pattern), static_cast<std::uint8_t>(i)};
        }
        if (perfect)
            return t;
    }
    throw "no perfect hash found";
}

constexpr HashTable Hash = buildHash();

struct WordStep {
    std::uint32_t replacement = 0;
    std::uint8_t patternSize = 0;
    std::uint8_t replacementSize = 0;
};

constexpr std::array<WordStep, RepairSteps.size() + 1> buildWordSteps()
{
    std::array<WordStep, RepairSteps.size() + 1> steps{};
    steps[NoStep] = {Lead, 1, 1};
    for (std::size_t i = 0; i < RepairSteps.size(); ++i) {
        steps[i].replacement = static_cast<std::uint32_t>(word(RepairSteps[i].replacement));
        steps[i].patternSize = static_cast<std::uint8_t>(RepairSteps[i].pattern.size());
        steps[i].replacementSize = static_cast<std::uint8_t>(RepairSteps[i].replacement.size());
    }
    return steps;
}

constexpr auto WordSteps = buildWordSteps();

// The first step whose pattern matches at p, where s[p] is C3 and s[p+1]
// has a slot; NoStep if none.
inline std::uint8_t matchAt(const unsigned char *s, std::size_t p, std::size_t n)
{
    const auto slot = static_cast<std::size_t>(SlotOf[s[p + 1]]);
    std::uint64_t w = 0;
    // Near the end the word is padded with zero bytes, which no pattern
    // holds, so a pattern running past the end cannot match.
    if (n - p >= sizeof w) [[likely]]
        std::memcpy(&w, s + p, sizeof w);
    else
        std::memcpy(&w, s + p, n - p);
    const std::uint8_t length = Lengths.length[slot][p + 2 < n ? s[p + 2] : 0];
    const std::uint64_t key = w & LowBytesMasks[length];
    const HashEntry &entry = Hash.entries[hashOf(key, Hash.multiplier)];
    // A zero length leaves a two-byte key, which equals no stored pattern.
    // Selected arithmetically: whether a candidate matches is unpredictable.
    const auto miss = static_cast<std::uint8_t>(-static_cast<int>(entry.pattern != key));
    const auto step = static_cast<std::uint8_t>((entry.step & ~miss) | (NoStep & miss));
    const std::uint8_t shortStep = Lengths.shortStep[slot];
    return step < shortStep ? step : shortStep;
}

// Room past the end of the result for whole-word stores.
constexpr std::size_t Slack = 32;

#ifdef KELMORA_REPAIR_SSE2
// Bit k set where s[k] is C3 and s[k+1] is 82, 83 or A2, for k in 0..15.
inline unsigned candidateMask(const unsigned char *s)
{
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 1));
    // 82 and 83 differ in the lowest bit only.
    const __m128i low = _mm_cmpeq_epi8(_mm_or_si128(second, _mm_set1_epi8(1)), _mm_set1_epi8(static_cast<char>(0x83)));
    const __m128i high = _mm_cmpeq_epi8(second, _mm_set1_epi8(static_cast<char>(0xA2)));
    const __m128i lead = _mm_cmpeq_epi8(first, _mm_set1_epi8(static_cast<char>(Lead)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(lead, _mm_or_si128(low, high))));
}
#endif

// Copies the bytes [from, from + length) of text to out in 16-byte moves,
// the last of which may run into the result's slack; returns the new end.
// Runs of up to 32 bytes, the common case in dense text, take two moves and
// no branch on their length.
inline char *copyRun(char *out, std::string_view text, std::size_t from, std::size_t length)
{
    const char *in = text.data() + from;
#ifdef KELMORA_REPAIR_SSE2
    const auto move16 = [](char *to, const char *source) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_loadu_si128(reinterpret_cast<const __m128i *>(source)));
    };
    const std::size_t readable = text.size() - from;
    if (length <= 32 && readable >= 32) [[likely]] {
        move16(out, in);
        move16(out + 16, in + 16);
        return out + length;
    }
    if (readable >= ((length + 15) & ~std::size_t{15})) {
        for (std::size_t k = 0; k < length; k += 16)
            move16(out + k, in + k);
        return out + length;
    }
#endif
    std::memcpy(out, in, length);
    return out + length;
}

// Calls visit(at) for every candidate position at >= from, in order: a C3
// followed by 82, 83 or A2. Stops early when visit returns false. `skip()`
// tells where the next candidate may start (positions inside a replaced
// pattern are passed over). Returns whether it ran to the end.
template <typename Visit, typename Skip>
inline bool forEachCandidate(const unsigned char *s, std::size_t n, std::size_t from, Visit visit, Skip skip)
{
    const auto visitMask = [&](std::size_t base, std::uint64_t mask) KELMORA_ALWAYS_INLINE {
        while (mask != 0) {
            const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(mask));
            mask &= mask - 1;
            if (at >= skip() && !visit(at))
                return false;
        }
        return true;
    };

    std::size_t p = from;
#ifdef KELMORA_REPAIR_SSE2
    // Windows of 64 (or, in short text, 16) lead positions: fewer exits
    // from the loop over the candidates of a window. The last window is moved
    // back to end at n - 2, and its positions already searched are masked off.
    if (n >= 65) {
        while (p + 1 < n) {
            const std::size_t window = p + 65 <= n ? p : n - 65;
            const std::uint64_t mask = std::uint64_t{candidateMask(s + window)}
                | std::uint64_t{candidateMask(s + window + 16)} << 16
                | std::uint64_t{candidateMask(s + window + 32)} << 32
                | std::uint64_t{candidateMask(s + window + 48)} << 48;
            if (!visitMask(window, mask & (~std::uint64_t{0} << (p - window))))
                return false;
            p = window + 64;
        }
    } else if (n >= 17) {
        while (p + 1 < n) {
            const std::size_t window = p + 17 <= n ? p : n - 17;
            if (!visitMask(window, candidateMask(s + window) & (~0u << (p - window))))
                return false;
            p = window + 16;
        }
    }
#endif
    for (; p + 1 < n; ++p) {
        if (s[p] == Lead && SlotOf[s[p + 1]] >= 0 && p >= skip() && !visit(p))
            return false;
    }
    return true;
}

} // namespace

std::string RepairDoubleEncoding(std::string_view text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();

    // Text without any match, the common case, costs one scan and one copy.
    std::size_t first = n;
    std::uint8_t firstStep = NoStep;
    const auto none = [] { return std::size_t{0}; };
    forEachCandidate(s, n, 0, [&](std::size_t at) {
        firstStep = matchAt(s, at, n);
        first = at;
        return firstStep == NoStep;
    }, none);
    if (firstStep == NoStep)
        return std::string(text);

    // Every replacement is shorter than its pattern: the result never
    // outgrows the input. `out` and `done` stay locals, in registers, where
    // no byte stored through `out` can alias them.
    std::string result(n + Slack, '\0');
    char *out = result.data();
    std::size_t done = 0; // input bytes already written
    // Writes what the step turns the bytes at `at` into. Called for every
    // candidate, matching or not (NoStep writes the lead byte back), so that
    // the loop does not branch on the match.
    const auto replace = [&](std::size_t at, std::uint8_t step) KELMORA_ALWAYS_INLINE {
        out = copyRun(out, text, done, at - done);
        const WordStep &w = WordSteps[step];
        std::memcpy(out, &w.replacement, sizeof w.replacement);
        out += w.replacementSize;
        done = at + w.patternSize;
    };
    replace(first, firstStep);
    forEachCandidate(s, n, done, [&](std::size_t at) KELMORA_ALWAYS_INLINE {
        replace(at, matchAt(s, at, n));
        return true;
    }, [&done] { return done; });
    out = copyRun(out, text, done, n - done);
    result.resize(static_cast<std::size_t>(out - result.data()));
    return result;
}
