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
// third byte, see KeyTable) and a two-byte pattern of that second byte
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

// What the second and third byte at a candidate call for: the bytes of its
// word that form the key of the longer pattern they start (two bytes, a key
// no stored pattern has, where they start none), and the two-byte step of the
// second byte (NoStep if it has none).
struct KeyTable {
    std::array<std::array<std::uint64_t, 256>, Slots> mask{};
    std::array<std::uint8_t, Slots> shortStep{};
};

constexpr KeyTable buildKeys()
{
    KeyTable t{};
    std::array<std::array<std::size_t, 256>, Slots> length{};
    t.shortStep.fill(NoStep);
    for (std::size_t i = 0; i < RepairSteps.size(); ++i) {
        const auto pattern = RepairSteps[i].pattern;
        const auto slot = static_cast<std::size_t>(secondByteSlot(byteAt(pattern, 1)));
        if (pattern.size() == 2) {
            if (t.shortStep[slot] != NoStep)
                throw "two patterns of two bytes cannot share their second byte";
            t.shortStep[slot] = static_cast<std::uint8_t>(i);
            continue;
        }
        // matchAt falls back on the two-byte step whenever the longer
        // pattern misses, so that step must come after every longer one.
        if (t.shortStep[slot] != NoStep)
            throw "a two-byte pattern must come after the longer patterns of its second byte";
        auto &known = length[slot][byteAt(pattern, 2)];
        if (known != 0 && known != pattern.size())
            throw "patterns that share their first three bytes must be equally long";
        known = pattern.size();
    }
    for (std::size_t slot = 0; slot < Slots; ++slot)
        for (std::size_t third = 0; third < 256; ++third)
            t.mask[slot][third] = lowBytesMask(length[slot][third] != 0 ? length[slot][third] : 2);
    return t;
}

constexpr KeyTable Keys = buildKeys();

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

// The first step whose pattern matches at the candidate q points to (q[0]
// is C3, q[1] has a slot); NoStep if none. Reads eight bytes from q.
inline std::uint8_t matchAt(const unsigned char *q)
{
    const auto slot = static_cast<std::size_t>(SlotOf[q[1]]);
    std::uint64_t w;
    std::memcpy(&w, q, sizeof w);
    const std::uint64_t key = w & Keys.mask[slot][q[2]];
    const HashEntry &entry = Hash.entries[hashOf(key, Hash.multiplier)];
    // Where the longer pattern misses, the two-byte step of the second byte
    // is the first that matches, if there is one. Selected arithmetically:
    // whether a candidate matches is unpredictable.
    const auto miss = static_cast<std::uint8_t>(-static_cast<int>(entry.pattern != key));
    return static_cast<std::uint8_t>((entry.step & ~miss) | (Keys.shortStep[slot] & miss));
}

// The most the writer reads from one position: the three 16-byte moves that
// copy a run of up to 48 bytes without a branch on its length.
constexpr std::size_t Reach = 48;
static_assert(Reach == 3 * 16, "copyRun makes three moves");
// Room past the end of the result for whole-block stores.
constexpr std::size_t Slack = Reach;
// Text up to this long is written on the stack and copied out once: cheaper
// than zero-filling a heap result with slack and then cutting it.
constexpr std::size_t ShortText = 256;

inline void move16(char *to, const unsigned char *from)
{
    std::memcpy(to, from, 16);
}

// The text with Reach readable bytes at every position up to its end: where
// the text itself ends too soon, reads go to a zero-padded copy of its last
// bytes. Zero is in no pattern, so nothing can match across the end.
class PaddedText {
public:
    explicit PaddedText(std::string_view text)
        : text_(reinterpret_cast<const unsigned char *>(text.data()))
    {
        const std::size_t n = text.size();
        // The copy holds the text from position `shift` on.
        std::size_t shift = 0;
        if (n >= Reach) {
            direct_ = n - Reach + 1;
            shift = n - Reach;
            std::memcpy(tail_.data(), text_ + shift, Reach);
        } else {
            std::memcpy(tail_.data(), text_, n);
            std::memset(tail_.data() + n, 0, Reach - n);
        }
        std::memset(tail_.data() + Reach, 0, Reach);
        toTail_ = reinterpret_cast<std::uintptr_t>(tail_.data()) - reinterpret_cast<std::uintptr_t>(text_ + shift);
    }
    PaddedText(const PaddedText &) = delete;
    PaddedText &operator=(const PaddedText &) = delete;

    // Finds the bytes of a position; a plain value, so that the compiler can
    // keep it in registers while bytes are stored through char pointers.
    struct Reader {
        const unsigned char *text;
        std::size_t direct;
        std::uintptr_t toTail;

        // The bytes of the text from position p on, zero past its end:
        // Reach of them are readable for any p up to the text's size, and
        // reads may go on to Reach bytes past that end.
        const unsigned char *operator()(std::size_t p) const
        {
            // Selected arithmetically, as a wrapping offset to the copy: in
            // short text, whether a read falls near the end is unpredictable.
            const std::uintptr_t late = std::uintptr_t{0} - std::uintptr_t{p >= direct};
            return reinterpret_cast<const unsigned char *>(reinterpret_cast<std::uintptr_t>(text) + p + (toTail & late));
        }
    };
    Reader reader() const { return {text_, direct_, toTail_}; }

private:
    const unsigned char *text_;
    std::size_t direct_ = 0; // positions below this are read from the text itself
    alignas(16) std::array<unsigned char, 2 * Reach> tail_;
    // Added to the address of a text position to reach its copy (wrapping).
    std::uintptr_t toTail_;
};

// Whether s[p] is C3 and s[p+1] is 82, 83 or A2.
inline bool isCandidate(const unsigned char *s, std::size_t p)
{
    return s[p] == Lead && SlotOf[s[p + 1]] >= 0;
}

// Bit k set where s[k] is C3 and s[k+1] is 82, 83 or A2, for k in 0..15.
// Reads s[0..16].
inline unsigned candidateMask(const unsigned char *s)
{
#ifdef KELMORA_REPAIR_SSE2
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 1));
    // 82 and 83 differ in the lowest bit only.
    const __m128i low = _mm_cmpeq_epi8(_mm_or_si128(second, _mm_set1_epi8(1)), _mm_set1_epi8(static_cast<char>(0x83)));
    const __m128i high = _mm_cmpeq_epi8(second, _mm_set1_epi8(static_cast<char>(0xA2)));
    const __m128i lead = _mm_cmpeq_epi8(first, _mm_set1_epi8(static_cast<char>(Lead)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(lead, _mm_or_si128(low, high))));
#else
    unsigned mask = 0;
    for (unsigned k = 0; k < 16; ++k)
        mask |= unsigned{isCandidate(s, k)} << k;
    return mask;
#endif
}

// Bit k set where s[k] is C3 and s[k+1] is 82, 83 or A2, for k in 0..63.
inline std::uint64_t candidates64(const unsigned char *s)
{
    return std::uint64_t{candidateMask(s)} | std::uint64_t{candidateMask(s + 16)} << 16
        | std::uint64_t{candidateMask(s + 32)} << 32 | std::uint64_t{candidateMask(s + 48)} << 48;
}

// The candidates of the window of positions base .. base + 63 of the text
// s[0..n), base < n - 1: bit k set where a C3 at base + k is followed by 82,
// 83 or A2. Reads only the text itself.
inline std::uint64_t candidates(const unsigned char *s, std::size_t n, std::size_t base)
{
    if (base + 65 <= n) [[likely]]
        return candidates64(s + base);
    if (n >= 65) {
        // The window that ends at the text's last byte, shifted onto this one.
        const std::size_t last = n - 65;
        return candidates64(s + last) >> (base - last);
    }
    std::uint64_t mask = 0;
    if (n < 17) {
        for (std::size_t p = base; p + 1 < n; ++p)
            mask |= std::uint64_t{isCandidate(s, p)} << (p - base);
        return mask;
    }
    for (std::size_t k = 0; base + k + 1 < n; k += 16) {
        const std::size_t block = base + k;
        if (block + 17 <= n) {
            mask |= std::uint64_t{candidateMask(s + block)} << k;
        } else {
            // The block that ends at the text's last byte, shifted onto this one.
            const std::size_t last = n - 17;
            mask |= std::uint64_t{candidateMask(s + last) >> (block - last)} << k;
        }
    }
    return mask;
}

// Writes the repaired text to out, given the first window that holds a
// candidate and its candidates; returns the end of what was written. out has
// room for the text's size plus Slack.
char *writeRepaired(std::string_view text, std::size_t base, std::uint64_t mask, char *out)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    const PaddedText padded(text);
    const PaddedText::Reader in = padded.reader();
    std::size_t done = 0; // text bytes already written
    // One past the previous candidate: a run ends before the next candidate
    // and starts at or after `last`. Copy sizes are decided on it rather than
    // on `done`, which is only known once the previous match is.
    std::size_t last = 0;
    const auto copyRun = [&](std::size_t span) KELMORA_ALWAYS_INLINE {
        const unsigned char *from = in(done);
        move16(out, from);
        move16(out + 16, from + 16);
        move16(out + 32, from + 32);
        if (span > Reach) [[unlikely]] {
            for (std::size_t k = Reach; k < span; k += 16)
                move16(out + k, in(done + k));
        }
    };
    // Windows are taken in pairs, so that a value of up to 128 bytes runs
    // through one loop, with one exit to mispredict.
    std::uint64_t lo = mask;
    std::uint64_t hi = base + 65 < n ? candidates(s, n, base + 64) : 0;
    for (;;) {
        // Every candidate writes, matching or not (NoStep writes the lead
        // byte back), so the loop does not branch on the match.
        while ((lo | hi) != 0) {
            const std::size_t at = base
                + (lo != 0 ? static_cast<std::size_t>(std::countr_zero(lo))
                           : 64 + static_cast<std::size_t>(std::countr_zero(hi)));
            hi = lo != 0 ? hi : hi & (hi - 1);
            lo &= lo - 1;
            const std::uint8_t step = matchAt(in(at));
            copyRun(at - last);
            out += at - done;
            const WordStep &w = WordSteps[step];
            std::memcpy(out, &w.replacement, sizeof w.replacement);
            out += w.replacementSize;
            done = at + w.patternSize;
            last = at + 1;
        }
        base += 128;
        if (base + 1 >= n)
            break;
        lo = candidates(s, n, base);
        hi = base + 65 < n ? candidates(s, n, base + 64) : 0;
    }
    copyRun(n - last);
    return out + (n - done);
}

} // namespace

std::string RepairDoubleEncoding(std::string_view text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();

    // Text without any candidate, the common case, costs one scan and one copy.
    std::size_t base = 0;
    std::uint64_t mask = 0;
    while (base + 1 < n && (mask = candidates(s, n, base)) == 0)
        base += 64;
    if (mask == 0)
        return std::string(text);

    // Every replacement is shorter than its pattern: the result never
    // outgrows the text.
    if (n <= ShortText) {
        std::array<char, ShortText + Slack> out;
        return std::string(out.data(), writeRepaired(text, base, mask, out.data()));
    }
    std::string result(n + Slack, '\0');
    result.resize(static_cast<std::size_t>(writeRepaired(text, base, mask, result.data()) - result.data()));
    return result;
}
