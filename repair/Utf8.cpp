#include "Utf8.h"

#include <cstdint>
#include <cstring>

namespace kelmora::utf8 {

bool isValid(std::string_view text)
{
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time: most text is mostly ASCII.
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, text.data() + i, sizeof w);
            if ((w & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char lead = byteAt(text, i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Two-byte sequences, the most common in text that is not ASCII.
        if (lead >= 0xC2 && lead < 0xE0 && i + 1 < n && isContinuation(byteAt(text, i + 1))) {
            i += 2;
            continue;
        }
        const std::size_t length = sequenceLength(lead);
        if (length == 0 || i + length > n || !allowsSecond(lead, byteAt(text, i + 1)))
            return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (!isContinuation(byteAt(text, i + k)))
                return false;
        }
        i += length;
    }
    return true;
}

} // namespace kelmora::utf8
