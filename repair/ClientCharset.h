#pragma once

#include "ClientCharsetTables.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kelmora {

// How the server reads UTF-8 bytes sent by a client that declared one
// single-byte character set: the family of mix-ups that set causes. Built
// from the tables taken from the server (ClientCharsetTables), once.
class ClientCharset {
public:
    // Every family, in the order the repair prefers where two read a text
    // alike; index 0 is latin1 (the server's Windows-1252).
    static std::span<const ClientCharset> all();
    static const ClientCharset &latin1()
    {
        // Asked for by every value: kept here, where the call inlines.
        static const ClientCharset &first = all()[0];
        return first;
    }
    // The index of the family the server calls `name`, or -1.
    static int indexOf(std::string_view name);

    std::string_view name() const { return name_; }
    std::size_t index() const { return index_; }

    // The byte (0x80 to 0xFF) that reads as c, or -1 where none does. latin1
    // also takes the C1 controls U+0080 to U+009F for their byte, as
    // ISO-8859-1 reads them.
    int byteOf(char32_t c) const
    {
        if (c < TwoByteLimit)
            return twoByte_[c] != 0 ? twoByte_[c] : -1;
        const std::size_t page = c >> PageBits;
        if (page >= pageOf_.size() || pageOf_[page] == 0)
            return -1;
        const std::uint8_t byte = pages_[pageOf_[page] - 1u][c & (PageSize - 1)];
        return byte != 0 ? byte : -1;
    }
    // Whether a plain space may stand for the byte A0, read as a no-break
    // space that text often loses on the way.
    bool spaceMayBeA0() const { return spaceMayBeA0_; }
    // Whether the server stores this byte (0x80 to 0xFF) as "?": the set
    // holds no character for it.
    bool loses(unsigned char byte) const { return byte >= 0x80 && lost_[byte - 0x80u]; }

    // Whether a character whose UTF-8 starts with this byte may read a
    // continuation byte (0x80 to 0xBF), and those bytes as a list.
    bool mayReadContinuation(unsigned char firstByte) const { return continuationLeads_[firstByte]; }
    const std::vector<unsigned char> &continuationLeads() const { return continuationLeadList_; }

private:
    static constexpr unsigned PageBits = 7;
    static constexpr char32_t PageSize = char32_t{1} << PageBits;

    ClientCharset(std::size_t index);

    std::string_view name_;
    std::size_t index_ = 0;
    bool spaceMayBeA0_ = false;
    std::array<bool, 128> lost_{};
    // The byte of each character, by pages of PageSize code points: the
    // slot of a page (1-based, 0 for none) and the pages themselves, held in
    // the object, as every character judged is looked up here. The tables'
    // characters lie below U+10000 and on a few pages each.
    static constexpr std::size_t MaxPages = 24;
    std::array<std::uint8_t, (0x10000 >> PageBits)> pageOf_{};
    // The characters below U+0800 (two bytes in UTF-8, where most readings
    // lie) by code point, at one load each.
    static constexpr char32_t TwoByteLimit = 0x800;
    std::array<std::uint8_t, TwoByteLimit> twoByte_{};
    std::array<std::array<std::uint8_t, PageSize>, MaxPages> pages_{};
    std::size_t pageCount_ = 0;
    std::array<bool, 256> continuationLeads_{};
    std::vector<unsigned char> continuationLeadList_;

    friend class ClientCharsetSet;
};

// A set of families, one bit per index.
using CharsetMask = std::uint32_t;
inline constexpr CharsetMask AllCharsets = (CharsetMask{1} << ClientCharsetCount) - 1;
static_assert(ClientCharsetCount <= 16, "charsetsPresent keeps four masks in one word");

// Where, by family index, a character that reads a UTF-8 lead byte in that
// family is followed by one that reads a continuation byte in it: the
// places a mixed-up sequence of the family may start.
using CandidatePositions = std::array<std::vector<std::size_t>, ClientCharsetCount>;

struct FamiliesFound {
    // The families with a candidate position.
    CharsetMask present = 0;
    // The families that read every character of the text as latin1 does
    // (the same byte, or none in both): their repairs are latin1's. Only
    // meaningful where the whole text was looked at (with positions).
    CharsetMask asLatin1 = 0;
    // Whether the text is well-formed UTF-8, where the whole text was
    // looked at.
    bool wellFormed = true;
};

// The families among `among` of which the text may hold a mixed-up
// sequence: those with a candidate position. One pass over the text, looking
// up each character that is not ASCII; ASCII is skipped eight bytes at a
// time. With `positions`, appends every candidate position of those families
// to it; without, stops as soon as all are found. Bytes that are not
// well-formed UTF-8 are passed over and noted (wellFormed).
FamiliesFound charsetsPresent(std::string_view text, CharsetMask among, CandidatePositions *positions = nullptr);

// The families among `among` that read each character of the text that is
// not ASCII as a byte of UTF-8, at least one of them as another byte than
// latin1 does, and whose bytes are UTF-8 but for a sequence cut at either
// end: those through which the whole text may have been mixed up, where
// latin1 reads it too, with another result. The text is well-formed.
CharsetMask otherWholeReadings(std::string_view text, CharsetMask among);

// Whether charsetsPresent may find a family among `among` in the text: false
// only where it finds none. Looks only at the characters that are not ASCII
// and stand right after another such, which a vector scan finds: text in a
// Latin script has few, and a family's sequence starts with two of them.
bool mayHoldCandidates(std::string_view text, CharsetMask among);

} // namespace kelmora
