#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kelmora {

// The runs of characters that are not ASCII which a pass of the repair found
// nothing to repair in, through any family but latin1, each with the two
// characters on either side of it.
//
// Every family but latin1 reads only characters that are not ASCII as a
// mixed-up sequence, so each of its parts lies inside one such run, and the
// decision on a part looks at no more than two characters beyond it. A pass
// over a text therefore finds nothing to repair through those families
// exactly where it finds nothing in any run, framed so; and text repeats its
// words. A value whose runs are all known here, read the same way, is known
// to need no such pass: correct text in a script those families read
// (Cyrillic, Greek, Arabic, Hebrew) is checked word by word by one look each,
// not read again family by family.
class CleanRuns {
public:
    // `slots` is rounded up to an even power of two.
    explicit CleanRuns(std::size_t slots);

    // Whether every run of `text` is known clean when read with `how` (what
    // the decisions depend on besides the characters: the families allowed).
    bool allKnown(std::string_view text, std::uint64_t how) const;
    // Remembers every run of `text` as clean when read with `how`.
    void remember(std::string_view text, std::uint64_t how);

private:
    // A run with its frame, as looked up: longer ones are not remembered.
    static constexpr std::size_t MaxKey = 46;

    struct alignas(64) Slot {
        std::uint64_t hash = 0; // 0: empty
        std::uint64_t how = 0;
        std::uint16_t length = 0;
        char bytes[MaxKey];
    };
    static_assert(sizeof(Slot) == 64);

    static std::uint64_t hashOf(std::string_view key, std::uint64_t how);
    bool contains(std::string_view key, std::uint64_t how) const;
    void insert(std::string_view key, std::uint64_t how);

    std::unique_ptr<Slot[]> slots_;
    // Per set of two slots: which one was filled last.
    std::unique_ptr<std::uint8_t[]> newer_;
    std::size_t setMask_ = 0;
};

} // namespace kelmora
