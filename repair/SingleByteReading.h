#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kelmora {

// Which byte a character stands for when UTF-8 bytes were read one by one as
// Windows-1252 or ISO-8859-1: the bytes below 0x100 as themselves (the
// server's latin1 reads 0x81, 0x8D, 0x8F, 0x90 and 0x9D as those C1
// controls, ISO-8859-1 reads all of 0x80 to 0x9F so), and the Windows-1252
// letters and punctuation of 0x80 to 0x9F as their byte. Taken from ICU's
// Windows-1252 converter once, at first use.
class SingleByteReading {
public:
    static const SingleByteReading &instance();

    // The byte c was read from, or -1 when no byte reads as c.
    int byteOf(char32_t c) const
    {
        if (c < 0x100)
            return static_cast<int>(c);
        if (c - 0x100 >= windows1252_.size())
            return -1;
        const std::uint8_t byte = windows1252_[c - 0x100];
        return byte != 0 ? byte : -1;
    }

    // Whether a character whose UTF-8 starts with this byte may be the
    // reading of a continuation byte (0x80 to 0xBF).
    bool mayReadContinuation(unsigned char firstByte) const { return continuationLeads_[firstByte]; }
    // The same bytes as a list, for the vector scan.
    const std::vector<unsigned char> &continuationLeads() const { return continuationLeadList_; }

private:
    SingleByteReading();

    // The byte of each character from U+0100 up to the highest that
    // Windows-1252 reads a byte as; 0 where it reads none.
    std::vector<std::uint8_t> windows1252_;
    std::array<bool, 256> continuationLeads_{};
    std::vector<unsigned char> continuationLeadList_;
};

} // namespace kelmora
