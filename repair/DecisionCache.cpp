#include "DecisionCache.h"

#include <algorithm>

namespace kelmora {

DecisionCache::DecisionCache(std::size_t slots)
    : slots_(slots)
{
}

std::size_t DecisionCache::slotOf(const Judged &judged) const
{
    // FNV-1a over the code points and the part's bounds.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const auto add = [&](std::uint64_t value) { hash = (hash ^ value) * 0x100000001b3ull; };
    for (const char32_t c : judged.characters)
        add(c);
    add(judged.begin);
    add(judged.end);
    add(judged.how);
    return static_cast<std::size_t>(hash % slots_.size());
}

const DecisionCache::Decision *DecisionCache::find(const Judged &judged) const
{
    const Slot &slot = slots_[slotOf(judged)];
    if (!slot.used || slot.begin != judged.begin || slot.end != judged.end || slot.how != judged.how
        || !std::ranges::equal(slot.characters, judged.characters))
        return nullptr;
    return &slot.decision;
}

void DecisionCache::remember(const Judged &judged, Decision decision)
{
    Slot &slot = slots_[slotOf(judged)];
    slot.characters.assign(judged.characters.begin(), judged.characters.end());
    slot.begin = judged.begin;
    slot.end = judged.end;
    slot.how = judged.how;
    slot.decision = std::move(decision);
    slot.used = true;
}

} // namespace kelmora
