#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelmora {

// The decisions already taken on parts of text, by exactly what was
// judged: the characters of the part and those around it. A decision depends
// on nothing else, and text repeats its words, so judging each way of
// writing a word once is enough. Remembers the latest decision per slot.
class DecisionCache {
public:
    struct Decision {
        bool kept = false;
        std::string repaired; // the part's repair, when kept
        std::string chain;    // the families it undid, outermost first (TextRepair.cpp)
        int improvement = 0;  // how many oddities fewer the repair shows
    };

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
    struct Slot {
        std::vector<char32_t> characters;
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t how = 0;
        Decision decision;
        bool used = false;
    };

    std::size_t slotOf(const Judged &judged) const;

    std::vector<Slot> slots_;
};

} // namespace kelmora
