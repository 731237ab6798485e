#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelmora {

// The decisions already taken on parts of text, by exactly what was
// judged: the characters of the part and those around it. A decision depends
// on nothing else, and text repeats its words, so judging each way of
// writing a word once is enough. Two slots per set, the older one making way.
class DecisionCache {
public:
    struct Decision {
        bool kept = false;
        std::string repaired; // the part's repair, when kept
        std::string chain;    // the families it undid, outermost first (TextRepair.cpp)
        int improvement = 0;  // how many oddities fewer the repair shows
    };

    // `slots` is rounded up to an even power of two.
    explicit DecisionCache(std::size_t slots);

    // What was judged: the characters, of which the part runs from `begin`
    // to `end`, and how (the family read and those allowed under it).
    struct Judged {
        std::span<const char32_t> characters;
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t how = 0;
    };

    // The decision taken on `judged`, or null.
    const Decision *find(const Judged &judged) const;
    void remember(const Judged &judged, Decision decision);

private:
    // The characters of most windows: a part of a word or two with two
    // characters on either side. Held in the slot, so that a look reads the
    // slot and nothing else; longer windows are kept apart.
    static constexpr std::size_t InPlace = 16;

    struct alignas(64) Slot {
        std::uint64_t how = 0;
        std::uint16_t begin = 0;
        std::uint16_t end = 0;
        std::uint16_t count = 0;
        std::array<char32_t, InPlace> characters{};
        std::vector<char32_t> spilled;
        Decision decision;
    };

    static std::span<const char32_t> charactersOf(const Slot &slot);
    static std::uint64_t hashOf(const Judged &judged);
    bool matches(std::size_t slot, std::uint64_t hash, const Judged &judged) const;

    // Each slot's hash (never 0; 0 marks an empty slot), apart from the slots
    // themselves: a look that finds nothing reads only this small array.
    std::vector<std::uint64_t> hashes_;
    std::vector<Slot> slots_;
    // Per set of two slots: which one was filled last.
    std::vector<std::uint8_t> newer_;
    std::size_t setMask_ = 0;
};

} // namespace kelmora
