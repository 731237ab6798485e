#include "RepairDoubleEncoding.h"

#include "RepairSteps.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KELMORA_REPAIR_SSE2 1
#endif

// Why one left-to-right pass gives the same bytes as the 28 ordered passes:
// every pattern starts with C3 and holds no other C3, so two occurrences can
// only overlap when they start at the same C3, and there the earlier step
// wins in both schemes. No replacement can take part in a later match either:
// the replacements of the Ã-steps are C3 followed by a byte other than 82, 83
// or A2, and the others (C2 A1, C2 BF, E2 82 AC, nothing) hold no C3 and
// cannot end a pattern. So it is enough to find, at each C3 that is followed
// by 82, 83 or A2, the first step whose pattern matches there.

namespace {

using kelmora::RepairSteps;

constexpr unsigned char Lead = 0xC3;
constexpr std::size_t NoStep = 0xFF;
constexpr std::size_t MaxCandidates = 8;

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

constexpr int EndOfText = 256;
constexpr std::size_t Slots = 3;
constexpr std::size_t MaxGroups = 16;

// The steps that can match, in table order, looked up by the bytes after C3:
// the second byte's slot and the third byte pick a group, the fourth byte a
// list within it. Built at compile time from RepairSteps.
struct CandidateTable {
    std::array<std::uint8_t, Slots * 257> group{};
    std::array<std::array<std::array<std::uint8_t, MaxCandidates>, 257>, MaxGroups> steps{};
};

constexpr bool fitsAt(std::string_view pattern, std::size_t offset, int byte)
{
    return pattern.size() <= offset
        || (byte >= 0 && byte != EndOfText && static_cast<unsigned char>(pattern[offset]) == byte);
}

// Fills one group's lists: the steps of `slot` whose pattern fits the third
// byte (NoByte: none of the longer patterns does) and then the fourth.
constexpr void fillGroup(CandidateTable &table, std::size_t group, int slot, int third)
{
    for (int fourth = 0; fourth <= EndOfText; ++fourth) {
        auto &list = table.steps[group][static_cast<std::size_t>(fourth)];
        list.fill(static_cast<std::uint8_t>(NoStep));
        std::size_t count = 0;
        for (std::size_t i = 0; i < RepairSteps.size(); ++i) {
            const auto pattern = RepairSteps[i].pattern;
            if (secondByteSlot(static_cast<unsigned char>(pattern[1])) == slot && fitsAt(pattern, 2, third)
                && (pattern.size() <= 2 || fitsAt(pattern, 3, fourth)))
                list[count++] = static_cast<std::uint8_t>(i);
        }
    }
}

constexpr CandidateTable buildCandidates()
{
    constexpr int NoByte = -1;
    CandidateTable table{};
    std::size_t groups = 0;
    for (int slot = 0; slot < static_cast<int>(Slots); ++slot) {
        // Third bytes that some pattern of this slot spells out get a group
        // each; every other third byte shares the slot's default group.
        const std::size_t fallback = groups++;
        fillGroup(table, fallback, slot, NoByte);
        for (int third = 0; third <= EndOfText; ++third) {
            bool named = false;
            for (const auto &step : RepairSteps)
                named = named
                    || (secondByteSlot(static_cast<unsigned char>(step.pattern[1])) == slot
                        && step.pattern.size() > 2 && fitsAt(step.pattern, 2, third));
            std::size_t group = fallback;
            if (named) {
                group = groups++;
                fillGroup(table, group, slot, third);
            }
            table.group[static_cast<std::size_t>(slot * 257 + third)] = static_cast<std::uint8_t>(group);
        }
    }
    return table;
}

constexpr CandidateTable Candidates = buildCandidates();

static_assert([] {
    for (const auto &step : RepairSteps) {
        if (step.pattern.size() < 2 || static_cast<unsigned char>(step.pattern[0]) != Lead
            || secondByteSlot(static_cast<unsigned char>(step.pattern[1])) < 0
            || step.pattern.find('\xC3', 1) != std::string_view::npos
            || step.replacement.size() >= step.pattern.size())
            return false;
    }
    return true;
}(), "the single pass relies on the shape of the patterns");

// Position of the next C3 followed by 82, 83 or A2 at or after `from`, or n.
std::size_t findCandidate(const unsigned char *s, std::size_t from, std::size_t n)
{
    std::size_t i = from;
#ifdef KELMORA_REPAIR_SSE2
    const __m128i lead = _mm_set1_epi8(static_cast<char>(Lead));
    const __m128i b82 = _mm_set1_epi8(static_cast<char>(0x82));
    const __m128i b83 = _mm_set1_epi8(static_cast<char>(0x83));
    const __m128i bA2 = _mm_set1_epi8(static_cast<char>(0xA2));
    while (i + 17 <= n) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 1));
        const __m128i follow = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(second, b82),
                                                         _mm_cmpeq_epi8(second, b83)),
                                            _mm_cmpeq_epi8(second, bA2));
        const int mask = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, lead), follow));
        if (mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
#endif
    for (; i + 1 < n; ++i) {
        if (s[i] == Lead && secondByteSlot(s[i + 1]) >= 0)
            return i;
    }
    return n;
}

// The step that matches at `p` (where s[p] is C3 and s[p+1] has a slot), or NoStep.
std::size_t matchAt(const unsigned char *s, std::size_t p, std::size_t n)
{
    const auto slot = static_cast<std::size_t>(secondByteSlot(s[p + 1]));
    const std::size_t third = p + 2 < n ? s[p + 2] : EndOfText;
    const std::size_t fourth = p + 3 < n ? s[p + 3] : EndOfText;
    const std::size_t group = Candidates.group[slot * 257 + third];
    for (const std::uint8_t step : Candidates.steps[group][fourth]) {
        if (step == NoStep)
            break;
        const auto pattern = RepairSteps[step].pattern;
        if (pattern.size() <= n - p && std::memcmp(s + p, pattern.data(), pattern.size()) == 0)
            return step;
    }
    return NoStep;
}

} // namespace

std::string RepairDoubleEncoding(std::string_view text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();

    std::size_t p = findCandidate(s, 0, n);
    std::size_t step = NoStep;
    while (p < n && (step = matchAt(s, p, n)) == NoStep)
        p = findCandidate(s, p + 1, n);
    if (p >= n)
        return std::string(text);

    // Every replacement is shorter than its pattern, so the result never
    // outgrows the input: one allocation.
    std::string out;
    out.reserve(n);
    std::size_t copied = 0;
    while (p < n) {
        if (step != NoStep) {
            out.append(text.data() + copied, p - copied);
            out.append(RepairSteps[step].replacement);
            p += RepairSteps[step].pattern.size();
            copied = p;
        } else {
            ++p;
        }
        p = findCandidate(s, p, n);
        step = p < n ? matchAt(s, p, n) : NoStep;
    }
    out.append(text.data() + copied, n - copied);
    return out;
}
