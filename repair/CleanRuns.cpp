#include "CleanRuns.h"

#include "ByteHash.h"
#include "Utf8.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelmora {

namespace {

constexpr std::size_t Frame = 2;

// Calls visit(key, before, after) for each run of two characters or more
// whose bytes are all from 80 on in `text`, in order, where key holds the
// run with up to Frame characters on either side, `before` and `after` of
// them (fewer at an edge of the text); stops at the first visit that returns
// false. Returns whether none did. A character alone holds no mixed-up
// sequence, which takes two at least: such runs (an accented letter in a
// Latin word) need no look.
template <typename Visit>
bool eachRun(std::string_view text, Visit &&visit)
{
    constexpr std::uint64_t High = 0x8080808080808080ull;
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (;;) {
        // The ASCII before the next run.
        i = utf8::pastAscii(text, i);
        while (i < n && utf8::byteAt(text, i) < 0x80)
            ++i;
        if (i == n)
            return true;
        const std::size_t start = i;
        // The run, eight bytes at a time where all are from 80 on.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & High) != High) {
                if constexpr (std::endian::native == std::endian::little)
                    i += static_cast<std::size_t>(std::countr_zero(~word & High)) / 8;
                break;
            }
            i += 8;
        }
        while (i < n && utf8::byteAt(text, i) >= 0x80)
            ++i;
        if (i - start <= utf8::sequenceLength(utf8::byteAt(text, start)))
            continue;
        std::size_t from = start;
        std::size_t before = 0;
        for (; before < Frame && from > 0; ++before)
            from = utf8::previousStart(text, from);
        std::size_t to = i;
        std::size_t after = 0;
        for (; after < Frame && to < n; ++after)
            to = std::min(n, to + std::max<std::size_t>(1, utf8::sequenceLength(utf8::byteAt(text, to))));
        if (!visit(text.substr(from, to - from), before, after))
            return false;
    }
}

// How a run is read, with how many characters frame it on each side: the
// bytes alone do not tell where the run starts at the edge of a text.
std::uint64_t framed(std::uint64_t how, std::size_t before, std::size_t after)
{
    return how << 4 | before << 2 | after;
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

bool CleanRuns::contains(std::string_view key, std::uint64_t how) const
{
    if (key.size() > MaxKey)
        return false;
    const std::uint64_t hash = hashOf(key, how);
    const std::size_t first = (hash & setMask_) * 2;
    for (std::size_t slot = first; slot < first + 2; ++slot) {
        const Slot &s = slots_[slot];
        if (s.hash == hash && s.how == how && s.length == key.size()
            && std::memcmp(s.bytes, key.data(), key.size()) == 0)
            return true;
    }
    return false;
}

void CleanRuns::insert(std::string_view key, std::uint64_t how)
{
    if (key.size() > MaxKey || contains(key, how))
        return;
    const std::uint64_t hash = hashOf(key, how);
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

bool CleanRuns::allKnown(std::string_view text, std::uint64_t how) const
{
    return eachRun(text, [&](std::string_view key, std::size_t before, std::size_t after) {
        return contains(key, framed(how, before, after));
    });
}

void CleanRuns::remember(std::string_view text, std::uint64_t how)
{
    eachRun(text, [&](std::string_view key, std::size_t before, std::size_t after) {
        insert(key, framed(how, before, after));
        return true;
    });
}

} // namespace kelmora
