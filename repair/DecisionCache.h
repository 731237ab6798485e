#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// The decisions already taken on parts of text, by exactly what was
// judged: the characters of the part and those around it. A decision depends
// on nothing else, and text repeats its words, so judging each way of
// writing a word once is enough. Two slots per set, the older one making way.
//
// A look lies on the path of every part of every value, and the cache is
// far larger than the processor's: most decisions (a window of up to 14
// characters of the Basic Multilingual Plane, a repair and its chain of up to
// 16 bytes) are held whole, with their hash, in one 64-byte slot, the two
// slots of a set side by side, so that a look mostly reads one cache line.
// Larger ones are kept apart.
class DecisionCache {
public:
    // Valid until the next call on the cache.
    struct Decision {
        bool kept = false;
        std::string_view repaired; // the part's repair, when kept
        std::string_view chain;    // the families it undid, outermost first (TextRepair.cpp)
        int improvement = 0;       // how many oddities fewer the repair shows
    };

    // `slots` is rounded up to an even power of two.
    explicit DecisionCache(std::size_t slots);

    // What was judged: the characters (TextEdge stands for an edge of the
    // text), of which the part runs from `begin` to `end`, and how (the
    // family read and those allowed under it; only values below 2^32 are
    // remembered).
    struct Judged {
        std::span<const char32_t> characters;
        std::size_t begin = 0;
        std::size_t end = 0;
        std::uint64_t how = 0;
    };

    // The decision taken on `judged`, or null.
    const Decision *find(const Judged &judged);
    void remember(const Judged &judged, bool kept, std::string_view repaired, std::string_view chain,
                  int improvement);

private:
    static constexpr std::size_t InPlaceCharacters = 14;
    static constexpr std::size_t InPlaceBytes = 16;

    struct Slot {
        std::uint64_t hash = 0; // 0: empty
        std::uint32_t how = 0;
        std::uint8_t begin = 0;
        std::uint8_t end = 0;
        std::uint8_t count = 0; // characters
        std::uint8_t repairedLength = 0;
        std::uint8_t chainLength = 0;
        bool kept = false;
        bool inPlace = true;
        std::int8_t improvement = 0;
        // In place: the characters, as UTF-16 units without surrogates
        // (an edge of the text as FFFF), then the repair and the chain.
        char16_t characters[InPlaceCharacters];
        char bytes[InPlaceBytes];
    };
    static_assert(sizeof(Slot) == 64);

    // The two slots a hash may take, in two cache lines side by side.
    struct alignas(128) Set {
        Slot slots[2];
    };

    // A decision that does not fit its slot.
    struct Apart {
        std::vector<char32_t> characters;
        std::string bytes; // the repair, then the chain
    };

    static std::uint64_t hashOf(const Judged &judged);
    // Whether the characters fit a slot, and there as what.
    static bool inPlace(std::span<const char32_t> characters);
    bool matches(const Slot &slot, std::size_t index, std::uint64_t hash, const Judged &judged) const;

    std::unique_ptr<Set[]> sets_;
    // By slot, where its decision does not fit in place.
    std::unique_ptr<std::unique_ptr<Apart>[]> apart_;
    // Per set of two slots: which one was filled last.
    std::unique_ptr<std::uint8_t[]> newer_;
    std::size_t setMask_ = 0;
    Decision found_;
};

} // namespace kelmora
