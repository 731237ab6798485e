#include "ClientCharset.h"

#include "RoleTable.h"
#include "Utf8.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KELMORA_FAMILIES_SSE2 1
#endif

namespace kelmora {

namespace {

constexpr char32_t NoBreakSpace = 0xA0;
constexpr unsigned FirstLead = 0xC2;

} // namespace

// Builds every family once; the friend that may call the constructor.
class ClientCharsetSet {
public:
    static const std::vector<ClientCharset> &instance()
    {
        static const std::vector<ClientCharset> set = [] {
            std::vector<ClientCharset> charsets;
            for (std::size_t i = 0; i < ClientCharsetCount; ++i)
                charsets.push_back(ClientCharset(i));
            return charsets;
        }();
        return set;
    }
};

std::span<const ClientCharset> ClientCharset::all()
{
    return ClientCharsetSet::instance();
}

int ClientCharset::indexOf(std::string_view name)
{
    for (std::size_t i = 0; i < ClientCharsetCount; ++i) {
        if (ClientCharsetTables[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

ClientCharset::ClientCharset(std::size_t index)
    : name_(ClientCharsetTables[index].name), index_(index)
{
    const auto add = [this](char32_t c, unsigned byte) {
        const std::size_t page = c >> PageBits;
        if (page >= pageOf_.size())
            throw std::logic_error("a client character set reads a byte as a character past U+FFFF");
        if (pageOf_[page] == 0) {
            if (pageCount_ == MaxPages)
                throw std::logic_error("a client character set's characters lie on more pages than it holds");
            pageOf_[page] = static_cast<std::uint8_t>(++pageCount_);
        }
        auto &slot = pages_[pageOf_[page] - 1u][c & (PageSize - 1)];
        if (slot == 0)
            slot = static_cast<std::uint8_t>(byte);
        if (c < TwoByteLimit)
            twoByte_[c] = slot;
        if (byte < 0xC0)
            continuationLeads_[utf8::firstByte(c)] = true;
    };
    const ClientCharsetTable &table = ClientCharsetTables[index];
    for (unsigned b = 0x80; b < 0x100; ++b) {
        if (const char32_t c = table.high[b - 0x80]; c != 0)
            add(c, b);
        else
            lost_[b - 0x80] = true;
    }
    if (index == 0) {
        for (unsigned b = 0x80; b < 0xA0; ++b)
            add(b, b);
    }
    spaceMayBeA0_ = index == 0 && table.high[0xA0 - 0x80] == NoBreakSpace;
    for (unsigned b = 0x80; b < 0x100; ++b) {
        if (continuationLeads_[b])
            continuationLeadList_.push_back(static_cast<unsigned char>(b));
    }
}

namespace {

// The role (RoleTable) of the well-formed character that starts at text[at]
// and ends at `end`, 0 where none does.
inline std::uint64_t roleOfCharacter(const RoleTable &roles, std::string_view text, std::size_t at, std::size_t end)
{
    const unsigned char b = utf8::byteAt(text, at);
    const std::size_t length = utf8::sequenceLength(b);
    if (length < 2 || at + length != end || end > text.size() || !utf8::allowsSecond(b, utf8::byteAt(text, at + 1)))
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (!utf8::isContinuation(utf8::byteAt(text, at + k)))
            return 0;
    }
    if (length == 2)
        return roles.ofPair(b, utf8::byteAt(text, at + 1));
    std::size_t decoded = 0;
    return roles.mayHaveRole(b) ? roles.of(utf8::decode(text, at, decoded)) : 0;
}

// Whether the bytes the family reads the characters of the text as are
// UTF-8, apart from a sequence cut at either end (up to three continuation
// bytes before the first lead, an unfinished sequence after the last), as a
// value cut from a longer text holds. Every character has a byte there.
bool readsAsUtf8(std::string_view text, const ClientCharset &charset)
{
    constexpr std::size_t MostCut = 3;
    std::size_t head = 0;
    bool started = false;
    // The continuation bytes the sequence read last still needs, and its
    // lead while the second byte is to come.
    std::size_t needed = 0;
    unsigned char lead = 0;
    for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
        const char32_t c = utf8::decode(text, i, length);
        const auto b = static_cast<unsigned char>(c < 0x80 ? c : static_cast<char32_t>(charset.byteOf(c)));
        if (needed > 0) {
            if (lead != 0 ? !utf8::allowsSecond(lead, b) : !utf8::isContinuation(b))
                return false;
            lead = 0;
            --needed;
        } else if (utf8::isContinuation(b)) {
            if (started || head == MostCut)
                return false;
            ++head;
        } else {
            started = true;
            const std::size_t sequence = utf8::sequenceLength(b);
            if (sequence == 0)
                return false;
            needed = sequence - 1;
            lead = sequence > 1 ? b : 0;
        }
    }
    return true;
}

} // namespace

CharsetMask otherWholeReadings(std::string_view text, CharsetMask among)
{
    const RoleTable &roles = RoleTable::instance();
    constexpr std::uint64_t Family = 0xFFFF;
    CharsetMask readers = among;
    std::uint64_t unlikeLatin1 = 0;
    for (std::size_t i = 0; i < text.size() && readers != 0;) {
        const unsigned char b = utf8::byteAt(text, i);
        if (b < 0x80) {
            i = utf8::pastAscii(text, i + 1);
            continue;
        }
        std::size_t length = utf8::sequenceLength(b);
        std::uint64_t role = 0;
        if (length == 2)
            role = roles.ofPair(b, utf8::byteAt(text, i + 1));
        else if (roles.mayHaveRole(b))
            role = roles.of(utf8::decode(text, i, length));
        readers &= static_cast<CharsetMask>((role | role >> RoleTable::LongLead | role >> RoleTable::Continuation) & Family);
        unlikeLatin1 |= role >> RoleTable::UnlikeLatin1;
        i += length;
    }
    CharsetMask rivals = readers & static_cast<CharsetMask>(unlikeLatin1);
    for (CharsetMask rest = rivals; rest != 0; rest &= rest - 1) {
        const auto index = static_cast<std::size_t>(std::countr_zero(rest));
        if (!readsAsUtf8(text, ClientCharset::all()[index]))
            rivals &= ~(CharsetMask{1} << index);
    }
    return rivals;
}

bool mayHoldCandidates(std::string_view text, CharsetMask among)
{
    const RoleTable &roles = RoleTable::instance();
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    // The character that starts at q (a lead byte right after a byte from 80
    // on) and the one that ends there.
    const auto pairAt = [&](std::size_t q) {
        const std::uint64_t after = roleOfCharacter(roles, text, q, q + utf8::sequenceLength(s[q]));
        const auto continues = static_cast<CharsetMask>(after >> RoleTable::Continuation) & among;
        if (continues == 0)
            return false;
        const std::uint64_t before = roleOfCharacter(roles, text, utf8::previousStart(text, q), q);
        return (static_cast<CharsetMask>(before | before >> RoleTable::LongLead) & continues) != 0;
    };
    std::size_t p = 1;
#ifdef KELMORA_FAMILIES_SSE2
    const __m128i firstLead = _mm_set1_epi8(static_cast<char>(0xC2));
    for (; p + 16 <= n; p += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + p));
        const __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + p - 1));
        // b >= C2, unsigned, after a byte from 80 on.
        const __m128i leads = _mm_cmpeq_epi8(_mm_max_epu8(b, firstLead), b);
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(leads, previous))); mask != 0;
             mask &= mask - 1) {
            if (pairAt(p + static_cast<std::size_t>(std::countr_zero(mask))))
                return true;
        }
    }
#endif
    for (; p < n; ++p) {
        if (s[p] >= 0xC2 && s[p - 1] >= 0x80 && pairAt(p))
            return true;
    }
    return false;
}

FamiliesFound charsetsPresent(std::string_view text, CharsetMask among, CandidatePositions *positions)
{
    const RoleTable &roles = RoleTable::instance();
    const std::size_t n = text.size();
    CharsetMask found = 0;
    std::uint64_t unlikeLatin1 = 0;
    // The families the character before reads a two-byte lead in; those
    // where the one before that reads a longer lead and it a continuation,
    // and where that lead starts.
    std::uint64_t shortLeads = 0;
    std::uint64_t longLeads = 0;
    std::uint64_t longPending = 0;
    std::size_t previousAt = 0;
    std::size_t pendingAt = 0;
    const auto record = [&](CharsetMask hits, std::size_t at) {
        found |= hits;
        for (CharsetMask rest = hits; positions != nullptr && rest != 0; rest &= rest - 1)
            (*positions)[static_cast<std::size_t>(std::countr_zero(rest))].push_back(at);
    };
    bool wellFormed = true;
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = utf8::byteAt(text, i);
        if (b < 0x80) {
            shortLeads = longLeads = longPending = 0;
            ++i;
            // The ASCII before the next byte that is not, eight bytes at a
            // time: text in a Latin script has a few such bytes between runs
            // of ASCII. Looked at only after ASCII, as in other scripts
            // characters that are not ASCII follow each other.
            i = utf8::pastAscii(text, i);
            continue;
        }
        std::uint64_t role = 0;
        std::size_t length = 2;
        if (b >= FirstLead && b < 0xE0 && i + 1 < n && utf8::isContinuation(utf8::byteAt(text, i + 1))) {
            role = roles.ofPair(b, utf8::byteAt(text, i + 1));
        } else {
            length = utf8::sequenceLength(b);
            if (length == 0 || i + length > n || !utf8::allowsSecond(b, utf8::byteAt(text, i + 1))
                || (length > 2 && !utf8::isContinuation(utf8::byteAt(text, i + 2)))
                || (length > 3 && !utf8::isContinuation(utf8::byteAt(text, i + 3)))) {
                // Passed over byte by byte, as the repair leaves such text alone.
                wellFormed = false;
                shortLeads = longLeads = longPending = 0;
                ++i;
                continue;
            }
            if (!roles.mayHaveRole(b)) {
                shortLeads = longLeads = longPending = 0;
                i += length;
                continue;
            }
            role = roles.of(utf8::decode(text, i, length));
        }
        unlikeLatin1 |= role;
        const std::uint64_t continues = role >> RoleTable::Continuation & among;
        // A long lead needs two continuations before it is worth a look.
        if (const CharsetMask hits = static_cast<CharsetMask>((shortLeads | longPending) & continues); hits != 0) {
            record(static_cast<CharsetMask>(shortLeads & continues), previousAt);
            record(static_cast<CharsetMask>(longPending & continues), pendingAt);
            if (positions == nullptr && found == among)
                break;
        }
        longPending = longLeads & continues;
        pendingAt = previousAt;
        shortLeads = role & 0xFFFF;
        longLeads = role >> RoleTable::LongLead & 0xFFFF;
        previousAt = i;
        i += length;
    }
    return {found, static_cast<CharsetMask>(~(unlikeLatin1 >> RoleTable::UnlikeLatin1) & among), wellFormed};
}

} // namespace kelmora
