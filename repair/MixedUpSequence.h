#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kelmora {

class ClientCharset;

// One UTF-8 sequence as it stands after its bytes were read one by one in a
// client character set: the reading of its lead byte (C2 to F4) followed by
// the readings of its continuation bytes. Where the set reads A0 as a
// no-break space, a plain space may stand for it: text often loses that
// space on the way.
struct MixedUpSequence {
    // The characters read, a space taken for A0 given as the no-break space.
    std::array<char32_t, 4> reading{};
    // The sequence's bytes, well-formed UTF-8.
    std::array<unsigned char, 4> bytes{};
    std::size_t length = 0;
    // Whether a plain space was taken for A0.
    bool spaceTaken = false;

    // Reads the sequence that starts at text[at]; returns where it ends, or
    // `at` if none starts there. Reads no byte past the text's end, well
    // formed or not; what it gives is only meaningful where it is.
    std::size_t read(std::string_view text, std::size_t at, const ClientCharset &charset);
};

} // namespace kelmora
