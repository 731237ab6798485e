/*
 * Builds, once on first use, a lookup from a character to the roles its byte can play in UTF-8
 * under each client character set. Roles are gathered in a flat scratch array, then copied into a
 * direct table for two-byte characters and into shared pages for the whole range.
 */
#include "RoleTable.h"

#include "ClientCharsetTables.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace kelmora {

const RoleTable &RoleTable::instance()
{
    static const RoleTable table;
    return table;
}

RoleTable::RoleTable()
{
    std::vector<std::uint64_t> roles(Limit);
    for (const ClientCharset &charset : ClientCharset::all()) {
        // Each role is a group of bits indexed by character set. The C1 loop below sets bit 0 of
        // its group directly, so latin1 must keep index 0.
        const std::uint64_t bit = std::uint64_t{1} << charset.index();
        for (unsigned b = 0x80; b < 0x100; ++b) {
            const char32_t c = ClientCharsetTables[charset.index()].high[b - 0x80];
            if (c == 0 || c >= roles.size())
                continue;
            // For example, latin1 reads 0xA9 as U+00A9, so that character gets latin1's
            // Continuation bit.
            if (b < 0xC0)
                roles[c] |= bit << Continuation;
            else if (b >= FirstLead && b < 0xE0)
                roles[c] |= bit;
            else if (b >= 0xE0 && b <= LastLead)
                roles[c] |= bit << LongLead;
        }
    }
    // latin1 also reads the C1 controls as their bytes.
    for (char32_t c = 0x80; c < 0xA0; ++c)
        roles[c] |= std::uint64_t{1} << Continuation;
    const ClientCharset &latin1 = ClientCharset::latin1();
    for (char32_t c = 0x80; c < roles.size(); ++c) {
        for (const ClientCharset &charset : ClientCharset::all()) {
            if (charset.byteOf(c) != latin1.byteOf(c))
                roles[c] |= std::uint64_t{1} << charset.index() << UnlikeLatin1;
        }
        // Must follow both role passes, since a difference from latin1 alone also counts.
        if (roles[c] != 0)
            firstBytes_[utf8::firstByte(c)] = true;
    }
    for (char32_t c = 0x80; c < 0x800; ++c) {
        twoByte_[c - 0x80] = roles[c];
        pairs_[c - 0x80] = compact(roles[c]);
    }
    // Page 0 stays all zero; pages without roles are skipped below and rely on their index
    // starting at 0.
    pages_.emplace_back();
    for (std::size_t page = 0; page < pageOf_.size(); ++page) {
        const auto first = roles.begin() + static_cast<std::ptrdiff_t>(page * PageSize);
        if (std::all_of(first, first + PageSize, [](std::uint64_t role) { return role == 0; }))
            continue;
        // The size is the next index, so 255 is the last that fits.
        if (pages_.size() > std::numeric_limits<std::uint8_t>::max())
            throw std::logic_error("the families' characters lie on more pages than the role table indexes");
        pageOf_[page] = static_cast<std::uint8_t>(pages_.size());
        std::copy(first, first + PageSize, pages_.emplace_back().begin());
    }
}

} // namespace kelmora
