#include "DecisionCache.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelmora {

DecisionCache::DecisionCache(std::size_t slots)
{
    const std::size_t sets = std::bit_ceil(std::max<std::size_t>(slots / 2, 1));
    hashes_.assign(2 * sets, 0);
    slots_.resize(2 * sets);
    newer_.assign(sets, 0);
    setMask_ = sets - 1;
}

std::uint64_t DecisionCache::hashOf(const Judged &judged)
{
    // Two characters per step, each step a multiply and a shift: windows are
    // a dozen characters, and the hash lies on every look's path.
    constexpr std::uint64_t Multiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = (judged.how ^ judged.begin << 40 ^ judged.end << 48) * Multiplier;
    const std::span<const char32_t> characters = judged.characters;
    std::size_t k = 0;
    for (; k + 2 <= characters.size(); k += 2) {
        std::uint64_t pair;
        std::memcpy(&pair, characters.data() + k, sizeof pair);
        hash = (hash ^ pair) * Multiplier;
        hash ^= hash >> 29;
    }
    if (k < characters.size())
        hash = ((hash ^ characters[k]) * Multiplier) ^ (hash >> 31);
    hash ^= hash >> 32;
    return hash != 0 ? hash : 1;
}

std::span<const char32_t> DecisionCache::charactersOf(const Slot &slot)
{
    if (slot.count <= InPlace)
        return {slot.characters.data(), slot.count};
    return slot.spilled;
}

bool DecisionCache::matches(std::size_t slot, std::uint64_t hash, const Judged &judged) const
{
    if (hashes_[slot] != hash)
        return false;
    const Slot &s = slots_[slot];
    return s.how == judged.how && s.begin == judged.begin && s.end == judged.end
        && s.count == judged.characters.size() && std::ranges::equal(charactersOf(s), judged.characters);
}

const DecisionCache::Decision *DecisionCache::find(const Judged &judged) const
{
    const std::uint64_t hash = hashOf(judged);
    const std::size_t first = (hash & setMask_) * 2;
    for (std::size_t slot = first; slot < first + 2; ++slot) {
        if (matches(slot, hash, judged))
            return &slots_[slot].decision;
    }
    return nullptr;
}

void DecisionCache::remember(const Judged &judged, Decision decision)
{
    // The counts are kept in 16 bits: longer windows are judged each time.
    constexpr std::size_t Most = UINT16_MAX;
    if (judged.characters.size() > Most)
        return;
    const std::uint64_t hash = hashOf(judged);
    const std::size_t set = hash & setMask_;
    std::size_t slot = set * 2;
    if (hashes_[slot] != 0 && !matches(slot, hash, judged))
        slot += hashes_[slot + 1] == 0 || newer_[set] == 0 || matches(slot + 1, hash, judged) ? 1u : 0u;
    newer_[set] = static_cast<std::uint8_t>(slot - set * 2);
    Slot &s = slots_[slot];
    s.how = judged.how;
    s.begin = static_cast<std::uint16_t>(judged.begin);
    s.end = static_cast<std::uint16_t>(judged.end);
    s.count = static_cast<std::uint16_t>(judged.characters.size());
    if (s.count <= InPlace) {
        std::ranges::copy(judged.characters, s.characters.begin());
        s.spilled = {};
    } else {
        s.spilled.assign(judged.characters.begin(), judged.characters.end());
    }
    s.decision = std::move(decision);
    hashes_[slot] = hash;
}

} // namespace kelmora
