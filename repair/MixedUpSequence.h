#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kelmora {

class SingleByteReading;

// One UTF-8 sequence as it stands after its bytes were read one by one as
// Windows-1252 or ISO-8859-1: the reading of its lead byte (U+00C2 to
// U+00F4) followed by the readings of its continuation bytes. A plain space
// may stand for the continuation byte A0, whose reading, the no-break space,
// text often loses on the way.
struct MixedUpSequence {
    // The characters read, a space taken for A0 given as the no-break space.
    std::array<char32_t, 4> reading{};
    // The sequence's bytes, well-formed UTF-8.
    std::array<unsigned char, 4> bytes{};
    std::size_t length = 0;

    // Reads the sequence that starts at text[at]; returns where it ends, or
    // `at` if none starts there. Reads no byte past the text's end, well
    // formed or not; what it gives is only meaningful where it is.
    std::size_t read(std::string_view text, std::size_t at, const SingleByteReading &singleByte);
};

} // namespace kelmora
