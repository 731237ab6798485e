#pragma once

#include "ClientCharset.h"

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
// not read again family by family. A run in which no family allowed may
// start a sequence (RoleTable::mayStartInRun: most Greek and Hebrew words, a
// line of Chinese) holds nothing to repair whatever stands around it: it is
// neither looked up nor remembered.
class CleanRuns {
public:
    // `slots` is rounded up to an even power of two.
    explicit CleanRuns(std::size_t slots);

    // Whether every run of `text` is known clean when read through the
    // families `allowed` (what the decisions depend on besides the
    // characters).
    bool allKnown(std::string_view text, CharsetMask allowed) const;
    // Remembers every run of `text` as clean when read through `allowed`.
    void remember(std::string_view text, CharsetMask allowed);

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
    // Starts the read of the slots a hash may take.
    void prefetch(std::uint64_t hash) const;
    bool contains(std::string_view key, std::uint64_t how, std::uint64_t hash) const;
    void insert(std::string_view key, std::uint64_t how);

    std::unique_ptr<Slot[]> slots_;
    // Per set of two slots: which one was filled last.
    std::unique_ptr<std::uint8_t[]> newer_;
    std::size_t setMask_ = 0;
};

} // namespace kelmora
