#pragma once

#include "ClientCharset.h"
#include "Utf8.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kelmora {

// For each character of the Basic Multilingual Plane, the families in which
// it reads a lead byte of two bytes (C2 to DF), a lead byte of three or four
// (E0 to F4), and a continuation byte, and those that read it otherwise than
// latin1 does (another byte, or none where latin1 reads one, or one where
// latin1 reads none), sixteen bits each from the lowest. The scans for
// mixed-up sequences look every character up here.
class RoleTable {
public:
    static constexpr unsigned LongLead = 16;
    static constexpr unsigned Continuation = 32;
    static constexpr unsigned UnlikeLatin1 = 48;

    static const RoleTable &instance();

    std::uint64_t of(char32_t c) const
    {
        const std::size_t page = c >> PageBits;
        return page < pageOf_.size() ? pages_[pageOf_[page]][c & (PageSize - 1)] : 0;
    }
    // The role of the two-byte character whose bytes are lead (C2 to DF)
    // and second (a continuation byte), without decoding it.
    std::uint64_t ofPair(unsigned char lead, unsigned char second) const
    {
        return twoByte_[static_cast<std::size_t>(lead - FirstLead) << 6 | (second & 0x3Fu)];
    }
    // Whether a character whose UTF-8 starts with this byte may have a role:
    // text in the scripts no family reads (CJK, Indic, Thai...) is passed
    // over without decoding it.
    bool mayHaveRole(unsigned char firstByte) const { return firstBytes_[firstByte]; }

    // Whether charsetsPresent may find a family among `among` in a run of
    // bytes from 80 on (a word of a script beyond Latin, as it stands
    // between ASCII): false only where it finds none. Inline, without the
    // set-up of a vector scan: a run is a few characters long, and the
    // repair looks at each run of every value it is given.
    bool mayStartInRun(std::string_view run, CharsetMask among) const
    {
        const std::size_t n = run.size();
        // The families the character before reads a lead byte in, moved to
        // where pairs_ keeps continuations, among those wanted.
        const std::uint32_t wanted = among << PairContinuation;
        std::uint32_t leads = 0;
        for (std::size_t i = 0; i < n;) {
            const unsigned char b = utf8::byteAt(run, i);
            std::uint32_t pair = 0;
            // Two-byte characters, nearly all of a run in the scripts the
            // families read; every byte of a run is from 80 on.
            if (b >= FirstLead && b < 0xE0 && i + 1 < n && utf8::byteAt(run, i + 1) < 0xC0) {
                pair = pairs_[static_cast<std::size_t>(b - FirstLead) << 6 | (utf8::byteAt(run, i + 1) & 0x3Fu)];
                i += 2;
            } else {
                const std::size_t length = utf8::sequenceLength(b);
                // Stepped over as charsetsPresent steps: a byte that starts
                // no whole sequence alone.
                if (length < 2 || i + length > n || !utf8::allowsSecond(b, utf8::byteAt(run, i + 1))
                    || (length > 2 && !utf8::isContinuation(utf8::byteAt(run, i + 2)))
                    || (length > 3 && !utf8::isContinuation(utf8::byteAt(run, i + 3)))) {
                    leads = 0;
                    ++i;
                    continue;
                }
                if (mayHaveRole(b)) {
                    std::size_t decoded = 0;
                    pair = compact(of(utf8::decode(run, i, decoded)));
                }
                i += length;
            }
            if ((leads & pair) != 0)
                return true;
            leads = pair << PairContinuation & wanted;
        }
        return false;
    }

private:
    static constexpr unsigned FirstLead = 0xC2;
    static constexpr unsigned LastLead = 0xF4;
    // By pages of PageSize code points, as ClientCharset holds its bytes:
    // the roles lie on a few pages, which then stay in the cache. Page 0 is
    // all zero, for the pages without a role.
    static constexpr unsigned PageBits = 7;
    static constexpr char32_t PageSize = char32_t{1} << PageBits;
    static constexpr char32_t Limit = 0x10000;
    // In pairs_, a role as the families it reads a lead byte of any length
    // in, and above them those it reads a continuation byte in.
    static constexpr unsigned PairContinuation = 16;
    static_assert(ClientCharsetCount <= PairContinuation);

    RoleTable();

    static std::uint32_t compact(std::uint64_t role)
    {
        return static_cast<std::uint32_t>(((role | role >> LongLead) & 0xFFFF)
                                          | (role >> Continuation & 0xFFFF) << PairContinuation);
    }

    // By code point from U+0080: the characters of two bytes, where most
    // roles lie; and as pairs_ holds them, in half the space, for the scan
    // of runs.
    std::array<std::uint64_t, 0x800 - 0x80> twoByte_{};
    std::array<std::uint32_t, 0x800 - 0x80> pairs_{};
    std::array<std::uint8_t, (Limit >> PageBits)> pageOf_{};
    std::vector<std::array<std::uint64_t, PageSize>> pages_;
    std::array<bool, 256> firstBytes_{};
};

} // namespace kelmora
