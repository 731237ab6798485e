#include "Latin1Reading.h"

#include "CharacterTraits.h"
#include "ClientCharset.h"
#include "Utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

// The reading is taken a sequence at a time: the characters that give its
// lead byte and its continuation bytes, checked as they come. The commonest
// by far, a letter of U+0080 to U+07FF ("Ð¿" for "п", "Ã©" for "é"), is four
// bytes of a fixed shape that one load and one mask test, and ASCII goes
// eight bytes at a time.

namespace kelmora {

namespace {

// The bytes a sequence cut at either end leaves: at most three.
constexpr std::size_t MostCut = 3;
constexpr std::uint64_t HighBits = 0x8080808080808080ull;
// The text is read in blocks of this many bytes: a long text that proves
// early to be no reading costs no buffer its size.
constexpr std::size_t Block = 4096;
// The most text one sequence reads: four characters of up to three bytes
// (latin1 reads no byte as a character past U+FFFF).
constexpr std::size_t MostPerSequence = 4 * 3;
// C3 82..9F then C2 80..BF, the first byte lowest: latin1's reading of
// a two-byte sequence, lead C2..DF and a continuation byte.
constexpr std::uint32_t TwoByteMask = 0xC0FFE0FF;
constexpr std::uint32_t TwoByteShape = 0x80C280C3;

// How many of the eight bytes of `word`, in the order they stand in memory,
// are ASCII before the first that is not.
std::size_t leadingAscii(std::uint64_t word)
{
    const std::uint64_t high = word & HighBits;
    if (high == 0)
        return 8;
    const int bit = std::endian::native == std::endian::little ? std::countr_zero(high) : std::countl_zero(high);
    return static_cast<std::size_t>(bit) / 8;
}

// The four bytes at `bytes`, the first lowest.
std::uint32_t firstLowest(const unsigned char *bytes)
{
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = word >> 24 | (word >> 8 & 0xFF00u) | (word << 8 & 0xFF0000u) | word << 24;
    return word;
}

// The continuation byte (80 to BF) latin1 reads each character as that is
// read as one, by its first two bytes: U+0080 to U+00BF (C2 xx) and
// Windows-1252's own characters (C5, C6, CB xx and E2 80..84 xx); 0 for
// any other. A sequence made of such characters is read without decoding
// them one by one.
class ContinuationTable {
public:
    static const ContinuationTable &instance()
    {
        static const ContinuationTable table;
        return table;
    }

    // The byte the character at s[j] reads as and its length, where that
    // character is whole before `end` and reads as a continuation byte; 0
    // for any other.
    unsigned at(const unsigned char *s, std::size_t j, std::size_t end, std::size_t &length) const
    {
        const unsigned char first = s[j];
        if (first >= TwoFirst && first <= TwoLast) {
            if (j + 1 >= end || !utf8::isContinuation(s[j + 1]))
                return 0;
            length = 2;
            return two_[static_cast<std::size_t>(first - TwoFirst) << 6 | (s[j + 1] & 0x3Fu)];
        }
        if (first != ThreeFirst || j + 2 >= end || s[j + 1] < 0x80 || s[j + 1] > ThreeSecondLast
            || !utf8::isContinuation(s[j + 2]))
            return 0;
        length = 3;
        return three_[static_cast<std::size_t>(s[j + 1] - 0x80) << 6 | (s[j + 2] & 0x3Fu)];
    }

private:
    static constexpr unsigned char TwoFirst = 0xC2;
    static constexpr unsigned char TwoLast = 0xCB;
    static constexpr unsigned char ThreeFirst = 0xE2;
    static constexpr unsigned char ThreeSecondLast = 0x84;

    ContinuationTable()
    {
        const ClientCharset &latin1 = ClientCharset::latin1();
        const auto continuation = [&](char32_t c) -> std::uint8_t {
            const int b = latin1.byteOf(c);
            return b >= 0 && utf8::isContinuation(static_cast<unsigned char>(b)) ? static_cast<std::uint8_t>(b) : 0;
        };
        for (std::size_t k = 0; k < two_.size(); ++k)
            two_[k] = continuation(static_cast<char32_t>(((TwoFirst & 0x1Fu) + (k >> 6)) << 6 | (k & 0x3F)));
        for (std::size_t k = 0; k < three_.size(); ++k)
            three_[k] = continuation(static_cast<char32_t>((ThreeFirst & 0x0Fu) << 12 | (k >> 6) << 6 | (k & 0x3F)));
    }

    std::array<std::uint8_t, (TwoLast - TwoFirst + 1) << 6> two_{};
    std::array<std::uint8_t, (ThreeSecondLast - 0x80 + 1) << 6> three_{};
};

class Reader {
public:
    Reader(std::string_view text, std::string &read)
        : text_(text), s_(reinterpret_cast<const unsigned char *>(text.data())), size_(text.size()), read_(read)
    {
    }

    // Reads the sequences that start in the text before `stop`; false where
    // the text is no such reading.
    bool readUpTo(std::size_t stop);

    std::size_t at() const { return at_; }
    std::size_t sequences() const { return sequences_; }
    // Where the reading's whole sequences begin and end, past the bytes of
    // the sequences cut at either end; and where the text stands for those.
    std::size_t head() const { return head_; }
    std::size_t headText() const { return headText_; }
    std::size_t tailAt() const { return tailAt_ != None ? tailAt_ : count_; }
    std::size_t tailText() const { return tailAt_ != None ? tailText_ : size_; }

private:
    // The byte latin1 reads the character at `i` as, past which `i` moves;
    // -1 where the character is not well formed or latin1 reads no byte as it.
    int byteAt(std::size_t &i) const
    {
        const unsigned char b = s_[i];
        if (b < 0x80) {
            ++i;
            return b;
        }
        if (b >= 0xC2 && b < 0xE0 && i + 1 < size_ && utf8::isContinuation(s_[i + 1])) {
            const int read = latin1_.byteOf(char32_t{b & 0x1Fu} << 6 | (s_[i + 1] & 0x3Fu));
            i += 2;
            return read;
        }
        const std::size_t length = utf8::sequenceLength(b);
        if (length == 0 || i + length > size_ || !utf8::allowsSecond(b, s_[i + 1])
            || (length > 2 && !utf8::isContinuation(s_[i + 2])) || (length > 3 && !utf8::isContinuation(s_[i + 3])))
            return -1;
        std::size_t decoded = 0;
        const int read = latin1_.byteOf(utf8::decode(text_, i, decoded));
        i += length;
        return read;
    }

    bool readCommonSequence(unsigned char *bytes, std::size_t &i, std::size_t &n) const;
    bool readSequence(unsigned char *bytes, std::size_t &i, std::size_t &n, std::size_t &sequences);

    static constexpr std::size_t None = static_cast<std::size_t>(-1);

    std::string_view text_;
    const unsigned char *s_;
    std::size_t size_;
    std::string &read_;
    const CharacterTraits &traits_ = CharacterTraits::instance();
    const ClientCharset &latin1_ = ClientCharset::latin1();
    const ContinuationTable &continuations_ = ContinuationTable::instance();
    std::size_t at_ = 0;
    std::size_t count_ = 0;
    std::size_t sequences_ = 0;
    std::size_t head_ = 0;
    std::size_t headText_ = 0;
    std::size_t tailAt_ = None; // a sequence the end of the text cuts
    std::size_t tailText_ = 0;
};

bool Reader::readUpTo(std::size_t stop)
{
    const std::size_t needed = std::min(size_, count_ + (stop - at_) + MostPerSequence);
    if (needed > read_.size())
        read_.resize(std::min(size_, std::max(needed, 2 * read_.size())));
    auto *bytes = reinterpret_cast<unsigned char *>(read_.data());
    // The state stays in locals: a store through `bytes` could otherwise
    // change any member, as far as the compiler knows.
    std::size_t i = at_;
    std::size_t n = count_;
    std::size_t sequences = sequences_;
    const CharacterTraits &traits = traits_;
    bool read = true;
    while (i < stop) {
        const unsigned char b = s_[i];
        if (b < 0x80) {
            if (i + 8 > stop) {
                bytes[n++] = b;
                ++i;
                continue;
            }
            // ASCII up to the next byte that is not, a word at a time: each
            // word is written whole, and the count moves past its ASCII only.
            // No more is written than is read, so the room suffices.
            for (std::size_t ascii = 8; ascii == 8 && i + 8 <= stop;) {
                std::uint64_t word;
                std::memcpy(&word, s_ + i, sizeof word);
                std::memcpy(bytes + n, &word, sizeof word);
                ascii = leadingAscii(word);
                n += ascii;
                i += ascii;
            }
            continue;
        }
        if (i + 4 <= size_) {
            const std::uint32_t word = firstLowest(s_ + i);
            const unsigned lead = (word >> 8 & 0xFFu) | 0x40u;
            if ((word & TwoByteMask) == TwoByteShape && lead >= 0xC2) {
                const unsigned second = word >> 24;
                if (traits.of(char32_t{lead & 0x1Fu} << 6 | (second & 0x3Fu)).has(CharacterTraits::Forbidden)) {
                    read = false;
                    break;
                }
                bytes[n] = static_cast<unsigned char>(lead);
                bytes[n + 1] = static_cast<unsigned char>(second);
                n += 2;
                i += 4;
                ++sequences;
                continue;
            }
        }
        if (readCommonSequence(bytes, i, n)) {
            ++sequences;
            continue;
        }
        if (!readSequence(bytes, i, n, sequences)) {
            read = false;
            break;
        }
    }
    at_ = i;
    count_ = n;
    sequences_ = sequences;
    return read;
}

// A whole sequence whose lead byte reads as a letter of U+00C2 to U+00F4
// (C3 82..B4) and whose continuation bytes read as ContinuationTable's
// characters, the form nearly every sequence takes; false, with nothing
// read, for any other, which readSequence judges.
bool Reader::readCommonSequence(unsigned char *bytes, std::size_t &i, std::size_t &n) const
{
    if (s_[i] != 0xC3 || i + 1 >= size_)
        return false;
    const unsigned lead = s_[i + 1] + 0x40u;
    const std::size_t length = lead <= 0xFF ? utf8::sequenceLength(static_cast<unsigned char>(lead)) : 0;
    if (length < 2)
        return false;
    char32_t c = lead & (0x7Fu >> length);
    unsigned char read[4] = {static_cast<unsigned char>(lead)};
    std::size_t j = i + 2;
    for (std::size_t k = 1; k < length; ++k) {
        std::size_t taken = 0;
        const unsigned b = continuations_.at(s_, j, size_, taken);
        if (b == 0 || (k == 1 && !utf8::allowsSecond(read[0], static_cast<unsigned char>(b))))
            return false;
        read[k] = static_cast<unsigned char>(b);
        c = c << 6 | (b & 0x3Fu);
        j += taken;
    }
    if (traits_.of(c).has(CharacterTraits::Forbidden))
        return false;
    // The room holds four bytes past n (readUpTo), so all four are written.
    std::memcpy(bytes + n, read, sizeof read);
    n += length;
    i = j;
    return true;
}

// Any other sequence, character by character: where the text starts, up to
// MostCut continuation bytes of a sequence the cut began before it; where it
// ends, the start of one the cut ends.
bool Reader::readSequence(unsigned char *bytes, std::size_t &i, std::size_t &n, std::size_t &sequences)
{
    const std::size_t start = i;
    const std::size_t first = n;
    // One place reads the characters, lead and continuations alike, which
    // keeps byteAt inline.
    std::size_t length = 1;
    for (std::size_t k = 0; k < length; ++k) {
        if (i == size_) {
            tailAt_ = first;
            tailText_ = start;
            return true;
        }
        const int read = byteAt(i);
        if (read < 0)
            return false;
        const auto b = static_cast<unsigned char>(read);
        if (k == 0 && utf8::isContinuation(b)) {
            if (n != head_ || head_ == MostCut)
                return false;
            bytes[n++] = b;
            ++head_;
            headText_ = i;
            return true;
        }
        if (k == 0)
            length = utf8::sequenceLength(b);
        if (length == 0 || (k == 1 && !utf8::allowsSecond(bytes[first], b)) || (k > 1 && !utf8::isContinuation(b)))
            return false;
        bytes[n++] = b;
    }
    std::size_t decoded = 0;
    const std::string_view sequence(reinterpret_cast<const char *>(bytes + first), length);
    if (length > 1 && traits_.of(utf8::decode(sequence, 0, decoded)).has(CharacterTraits::Forbidden))
        return false;
    sequences += length > 1;
    return true;
}

} // namespace

std::string wholeLatin1Reading(std::string_view text)
{
    // Each character gives one byte, so the reading never needs more room
    // than the text, and its cut ends fill that out again at the end.
    std::string read;
    Reader reader(text, read);
    while (reader.at() < text.size()) {
        if (!reader.readUpTo(std::min(text.size(), reader.at() + Block)))
            return {};
    }
    if (reader.sequences() < 2)
        return {};
    // The cut ends as they stand, a character of the text for each byte.
    const std::size_t first = reader.head();
    const std::size_t middle = reader.tailAt() - first;
    const std::size_t from = reader.headText();
    const std::size_t to = reader.tailText();
    read.resize(text.size());
    std::memmove(read.data() + from, read.data() + first, middle);
    std::memcpy(read.data(), text.data(), from);
    std::memcpy(read.data() + from + middle, text.data() + to, text.size() - to);
    read.resize(from + middle + (text.size() - to));
    return read;
}

} // namespace kelmora
