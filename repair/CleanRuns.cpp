#include "CleanRuns.h"

#include "ByteHash.h"
#include "RoleTable.h"
#include "Utf8.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelmora {

namespace {

constexpr std::size_t Frame = 2;

// The bytes from 80 on among the 64 from p, one bit each from the lowest;
// past `size` bytes, none.
std::uint64_t highBytes(const unsigned char *p, std::size_t size)
{
    constexpr std::size_t Block = 64;
    unsigned char padded[Block]{};
    if (size < Block) {
        std::memcpy(padded, p, size);
        p = padded;
    }
    std::uint64_t mask = 0;
    for (std::size_t k = 0; k < Block; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + k, sizeof word);
        std::uint64_t bits = 0;
        if constexpr (std::endian::native == std::endian::little) {
            // Each byte's top bit moved to bit 56 + its index, which no other
            // product term reaches.
            bits = ((word >> 7 & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56;
        } else {
            for (std::size_t b = 0; b < 8; ++b)
                bits |= (std::uint64_t{p[k + b]} >> 7) << b;
        }
        mask |= bits << k;
    }
    return mask;
}

// Calls visit(key, before, after) for each run of two characters or more
// whose bytes are all from 80 on in `text` and in which a family among
// `among` may start a sequence (RoleTable::mayStartInRun), in order, where
// key holds the run with up to Frame characters on either side, `before`
// and `after` of them (fewer at an edge of the text); stops at the first
// visit that returns false. Returns whether none did.
//
// A character alone holds no mixed-up sequence, which takes two at least:
// such runs (an accented letter in a Latin word, "и" or "в" in a Russian
// sentence) need no look. Two characters take four bytes at least, so the
// runs are found 64 bytes at a time from masks of their bytes, as the
// places where a run starts with four such bytes; shorter runs, about half
// of them in text of most scripts, cost nothing of their own.
template <typename Visit>
bool eachRun(std::string_view text, CharsetMask among, Visit &&visit)
{
    constexpr std::size_t Block = 64;
    const std::size_t n = text.size();
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const RoleTable &roles = RoleTable::instance();
    const auto onRun = [&](std::size_t start, std::size_t end) {
        if (end - start <= utf8::sequenceLength(s[start])
            || !roles.mayStartInRun(text.substr(start, end - start), among))
            return true;
        std::size_t from = start;
        std::size_t before = 0;
        for (; before < Frame && from > 0; ++before)
            from = utf8::previousStart(text, from);
        std::size_t to = end;
        std::size_t after = 0;
        for (; after < Frame && to < n; ++after)
            to = std::min(n, to + std::max<std::size_t>(1, utf8::sequenceLength(s[to])));
        return visit(text.substr(from, to - from), before, after);
    };
    const auto masks = [&](std::size_t at) { return at < n ? highBytes(s + at, n - at) : 0; };
    std::size_t at = 0;
    std::uint64_t high = masks(0);
    while (at < n) {
        // `high` holds the bytes from `at` on, `next` the 64 after them.
        const std::uint64_t next = masks(at + Block);
        // Inside a run that went on from before `at`, a byte starts none.
        const std::uint64_t afterHigh = at > 0 && s[at - 1] >= 0x80 ? 1 : 0;
        const std::uint64_t starts = high & ~(high << 1 | afterHigh);
        const std::uint64_t fourHigh = high & (high >> 1 | next << 63) & (high >> 2 | next << 62)
            & (high >> 3 | next << 61);
        std::uint64_t longStarts = starts & fourHigh;
        std::size_t resume = at + Block;
        while (longStarts != 0) {
            const int k = std::countr_zero(longStarts);
            const std::size_t start = at + static_cast<std::size_t>(k);
            // The bytes past the text read as ASCII in the mask.
            const std::uint64_t ends = ~high & ~std::uint64_t{0} << k;
            std::size_t end = at + Block;
            if (ends != 0) {
                end = at + static_cast<std::size_t>(std::countr_zero(ends));
            } else {
                while (end < n && s[end] >= 0x80)
                    ++end;
            }
            if (!onRun(start, end))
                return false;
            if (end >= at + Block) {
                resume = end;
                break;
            }
            longStarts &= ~std::uint64_t{0} << (end - at);
        }
        high = resume == at + Block ? next : masks(resume);
        at = resume;
    }
    return true;
}

// Whether the first key.size() bytes at `held` are the key's, a few dozen
// bytes: compared eight at a time, the last ones in one overlapping load,
// with no call.
bool sameBytes(const char *held, std::string_view key)
{
    const auto load = [](const char *p) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        return word;
    };
    const std::size_t n = key.size();
    if (n < 8)
        return std::memcmp(held, key.data(), n) == 0;
    std::uint64_t differ = 0;
    for (std::size_t k = 0; k + 8 <= n; k += 8)
        differ |= load(held + k) ^ load(key.data() + k);
    return (differ | (load(held + n - 8) ^ load(key.data() + n - 8))) == 0;
}

// How a run is read, with how many characters frame it on each side: the
// bytes alone do not tell where the run starts at the edge of a text.
std::uint64_t framed(std::uint64_t how, std::size_t before, std::size_t after)
{
    return how << 4 | before << 2 | after;
}

// The families among `allowed` whose sequences lie inside runs.
CharsetMask readers(CharsetMask allowed)
{
    return allowed & ~(CharsetMask{1} << ClientCharset::latin1().index());
}

} // namespace

CleanRuns::CleanRuns(std::size_t slots)
{
    const std::size_t sets = std::bit_ceil(std::max<std::size_t>(slots / 2, 1));
    slots_ = std::make_unique<Slot[]>(2 * sets);
    newer_ = std::make_unique<std::uint8_t[]>(sets);
    setMask_ = sets - 1;
}

std::uint64_t CleanRuns::hashOf(std::string_view key, std::uint64_t how)
{
    return hashBytes(key, how);
}

void CleanRuns::prefetch([[maybe_unused]] std::uint64_t hash) const
{
#if defined(__GNUC__)
    __builtin_prefetch(&slots_[(hash & setMask_) * 2]);
#endif
}

bool CleanRuns::contains(std::string_view key, std::uint64_t how, std::uint64_t hash) const
{
    if (key.size() > MaxKey)
        return false;
    const std::size_t first = (hash & setMask_) * 2;
    for (std::size_t slot = first; slot < first + 2; ++slot) {
        const Slot &s = slots_[slot];
        if (s.hash == hash && s.how == how && s.length == key.size() && sameBytes(s.bytes, key))
            return true;
    }
    return false;
}

void CleanRuns::insert(std::string_view key, std::uint64_t how)
{
    const std::uint64_t hash = hashOf(key, how);
    if (key.size() > MaxKey || contains(key, how, hash))
        return;
    const std::size_t set = hash & setMask_;
    std::size_t slot = set * 2;
    if (slots_[slot].hash != 0)
        slot += slots_[slot + 1].hash == 0 || newer_[set] == 0 ? 1u : 0u;
    newer_[set] = static_cast<std::uint8_t>(slot - set * 2);
    Slot &s = slots_[slot];
    s.hash = hash;
    s.how = how;
    s.length = static_cast<std::uint16_t>(key.size());
    std::memcpy(s.bytes, key.data(), key.size());
}

bool CleanRuns::allKnown(std::string_view text, CharsetMask allowed) const
{
    // Each run is looked up once the next one is found: the read of its
    // slot, mostly from beyond the processor's cache, is started first and
    // overlaps the scan.
    std::string_view pending;
    std::uint64_t pendingHow = 0;
    std::uint64_t pendingHash = 0;
    const auto look = [&](std::string_view key, std::size_t before, std::size_t after) {
        const std::uint64_t how = framed(allowed, before, after);
        const std::uint64_t hash = hashOf(key, how);
        prefetch(hash);
        if (!pending.empty() && !contains(pending, pendingHow, pendingHash))
            return false;
        pending = key;
        pendingHow = how;
        pendingHash = hash;
        return true;
    };
    return eachRun(text, readers(allowed), look) && (pending.empty() || contains(pending, pendingHow, pendingHash));
}

void CleanRuns::remember(std::string_view text, CharsetMask allowed)
{
    eachRun(text, readers(allowed), [&](std::string_view key, std::size_t before, std::size_t after) {
        insert(key, framed(allowed, before, after));
        return true;
    });
}

} // namespace kelmora
