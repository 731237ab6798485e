#pragma once

#include "ClientCharset.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kelmora {

// What charsetsPresent finds in a text, and how far the sequences at each
// family's candidate positions reach, summed run by run over the runs of
// bytes from 80 on, each looked up once it has been read.
//
// The scan's state starts anew at every ASCII byte, and a sequence of any
// family but latin1 (the families asked about) holds no ASCII: what the scan
// finds in a text is what it finds in each of its runs alone, and runs repeat
// from value to value (words, and the characters a mix-up gives for each
// letter). The reach is what tells whether a family may repair more than
// latin1 did (TextRepair.cpp): where none may, no position is needed.
class RunFacts {
public:
    struct Facts {
        FamiliesFound found;
        // By family: the bytes the sequences at its candidate positions span,
        // each sequence counted once per position.
        std::array<std::size_t, ClientCharsetCount> reach{};
    };

    // `slots` is rounded up to an even power of two.
    explicit RunFacts(std::size_t slots);

    // The facts of `text` for the families `among`, as charsetsPresent with
    // positions finds them.
    Facts of(std::string_view text, CharsetMask among);

private:
    static constexpr std::size_t MaxKey = 74;

    struct alignas(64) Slot {
        std::uint64_t hash = 0; // 0: empty
        std::uint32_t among = 0;
        std::uint16_t present = 0;
        std::uint16_t asLatin1 = 0;
        std::array<std::uint16_t, ClientCharsetCount> reach{};
        bool wellFormed = true;
        std::uint8_t length = 0;
        char bytes[MaxKey];
    };
    static_assert(sizeof(Slot) == 128);

    // Adds the facts of one run, looked up or read, to `facts`.
    void add(std::string_view bytes, CharsetMask among, Facts &facts);

    std::unique_ptr<Slot[]> slots_;
    // Per set of two slots: which one was filled last.
    std::unique_ptr<std::uint8_t[]> newer_;
    std::size_t setMask_ = 0;
    CandidatePositions positions_;
};

} // namespace kelmora
