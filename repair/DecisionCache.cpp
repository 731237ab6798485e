#include "DecisionCache.h"

#include "Oddities.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelmora {

namespace {

// What stands for an edge of the text among the characters held in place.
constexpr char16_t EdgeUnit = 0xFFFF;

} // namespace

DecisionCache::DecisionCache(std::size_t slots)
{
    const std::size_t sets = std::bit_ceil(std::max<std::size_t>(slots / 2, 1));
    sets_ = std::make_unique<Set[]>(sets);
    apart_ = std::make_unique<std::unique_ptr<Apart>[]>(2 * sets);
    newer_ = std::make_unique<std::uint8_t[]>(sets);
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

bool DecisionCache::inPlace(std::span<const char32_t> characters)
{
    return characters.size() <= InPlaceCharacters
        && std::ranges::all_of(characters, [](char32_t c) { return c < EdgeUnit || c == TextEdge; });
}

bool DecisionCache::matches(const Slot &s, std::size_t index, std::uint64_t hash, const Judged &judged) const
{
    if (s.hash != hash || s.how != judged.how || s.begin != judged.begin || s.end != judged.end
        || s.count != judged.characters.size())
        return false;
    if (!s.inPlace)
        return std::ranges::equal(apart_[index]->characters, judged.characters);
    // A character a slot cannot hold in place (U+FFFF among them, which
    // would read as the edge) differs from all it holds.
    for (std::size_t k = 0; k < s.count; ++k) {
        const char32_t c = judged.characters[k];
        if (c == TextEdge ? s.characters[k] != EdgeUnit : c >= EdgeUnit || s.characters[k] != c)
            return false;
    }
    return true;
}

const DecisionCache::Decision *DecisionCache::find(const Judged &judged)
{
    const std::uint64_t hash = hashOf(judged);
    const std::size_t set = hash & setMask_;
    for (std::size_t k = 0; k < 2; ++k) {
        const Slot &s = sets_[set].slots[k];
        if (matches(s, set * 2 + k, hash, judged)) {
            const char *bytes = s.inPlace ? s.bytes : apart_[set * 2 + k]->bytes.data();
            found_ = {s.kept, {bytes, s.repairedLength}, {bytes + s.repairedLength, s.chainLength}, s.improvement};
            return &found_;
        }
    }
    return nullptr;
}

void DecisionCache::remember(const Judged &judged, bool kept, std::string_view repaired, std::string_view chain,
                             int improvement)
{
    // The counts are kept in a byte each: what does not fit is judged each
    // time, which only parts longer than any word are.
    constexpr std::size_t Most = UINT8_MAX;
    if (judged.characters.size() > Most || repaired.size() > Most || chain.size() > Most
        || improvement != static_cast<std::int8_t>(improvement) || judged.how > UINT32_MAX)
        return;
    const std::uint64_t hash = hashOf(judged);
    const std::size_t set = hash & setMask_;
    Slot *slots = sets_[set].slots;
    std::size_t which = 0;
    if (slots[0].hash != 0 && !matches(slots[0], set * 2, hash, judged))
        which = slots[1].hash == 0 || newer_[set] == 0 || matches(slots[1], set * 2 + 1, hash, judged) ? 1 : 0;
    newer_[set] = static_cast<std::uint8_t>(which);
    const std::size_t slot = set * 2 + which;
    Slot &s = slots[which];
    s.how = static_cast<std::uint32_t>(judged.how);
    s.begin = static_cast<std::uint8_t>(judged.begin);
    s.end = static_cast<std::uint8_t>(judged.end);
    s.count = static_cast<std::uint8_t>(judged.characters.size());
    s.repairedLength = static_cast<std::uint8_t>(repaired.size());
    s.chainLength = static_cast<std::uint8_t>(chain.size());
    s.kept = kept;
    s.improvement = static_cast<std::int8_t>(improvement);
    s.inPlace = inPlace(judged.characters) && repaired.size() + chain.size() <= InPlaceBytes;
    char *bytes = s.bytes;
    if (s.inPlace) {
        for (std::size_t k = 0; k < s.count; ++k) {
            const char32_t c = judged.characters[k];
            s.characters[k] = c == TextEdge ? EdgeUnit : static_cast<char16_t>(c);
        }
        apart_[slot].reset();
    } else {
        if (!apart_[slot])
            apart_[slot] = std::make_unique<Apart>();
        Apart &apart = *apart_[slot];
        apart.characters.assign(judged.characters.begin(), judged.characters.end());
        apart.bytes.assign(repaired.size() + chain.size(), '\0');
        bytes = apart.bytes.data();
    }
    // A decision not to repair has neither, and an empty view may hold no
    // pointer at all, which memcpy must not be given.
    if (!repaired.empty())
        std::memcpy(bytes, repaired.data(), repaired.size());
    if (!chain.empty())
        std::memcpy(bytes + repaired.size(), chain.data(), chain.size());
    s.hash = hash;
}

} // namespace kelmora
