/*
 * Cuts a text at its ASCII bytes and sums up what charsetsPresent finds in the runs between them.
 * The walk in RunFacts::of hands each run to add, which merges the run's facts from a table of
 * two-slot sets or, on a miss, scans the run and stores the result. A miss writes to the table and
 * to the position lists the object reuses, so two threads must not use one object at once.
 */
#include "RunFacts.h"

#include "ByteHash.h"
#include "MixedUpSequence.h"
#include "Utf8.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelmora {

namespace {

std::uint64_t hashOf(std::string_view key, CharsetMask among)
{
    return hashBytes(key, among);
}

} // namespace

RunFacts::RunFacts(std::size_t slots)
{
    // A power of two lets setMask_ pick the set from the low bits of the hash: 100 slots give 64
    // sets of two, and 0 still gives one set.
    const std::size_t sets = std::bit_ceil(std::max<std::size_t>(slots / 2, 1));
    slots_ = std::make_unique<Slot[]>(2 * sets);
    newer_ = std::make_unique<std::uint8_t[]>(sets);
    setMask_ = sets - 1;
}

void RunFacts::add(std::string_view bytes, CharsetMask among, Facts &facts)
{
    // A family is present if one run shows it, but reads as latin1 only if it does so in every
    // run, hence the OR and the AND.
    const auto addFound = [&](const FamiliesFound &found) {
        facts.found.present |= found.present;
        facts.found.asLatin1 &= found.asLatin1;
        facts.found.wellFormed = facts.found.wellFormed && found.wellFormed;
    };
    const bool kept = bytes.size() <= MaxKey;
    const std::uint64_t hash = hashOf(bytes, among);
    const std::size_t set = hash & setMask_;
    if (kept) {
        for (std::size_t slot = set * 2; slot < set * 2 + 2; ++slot) {
            const Slot &s = slots_[slot];
            // Equal hashes prove nothing, so the families, the length and the bytes are compared
            // too.
            if (s.hash == hash && s.among == among && s.length == bytes.size()
                && std::memcmp(s.bytes, bytes.data(), bytes.size()) == 0) {
                addFound({s.present, s.asLatin1, s.wellFormed});
                for (CharsetMask rest = s.present; rest != 0; rest &= rest - 1) {
                    const auto family = static_cast<std::size_t>(std::countr_zero(rest));
                    facts.reach[family] += s.reach[family];
                }
                return;
            }
        }
    }
    for (auto &list : positions_)
        list.clear();
    const FamiliesFound found = charsetsPresent(bytes, among, &positions_);
    addFound(found);
    std::array<std::uint16_t, ClientCharsetCount> reach{};
    for (CharsetMask rest = found.present; rest != 0; rest &= rest - 1) {
        const auto family = static_cast<std::size_t>(std::countr_zero(rest));
        const ClientCharset &charset = ClientCharset::all()[family];
        std::size_t bytesReached = 0;
        for (const std::size_t at : positions_[family]) {
            MixedUpSequence sequence;
            bytesReached += sequence.read(bytes, at, charset) - at;
        }
        // The sum for the caller is full width; the 16-bit copy matters only for a kept run, as a
        // longer one returns before anything is stored.
        facts.reach[family] += bytesReached;
        // A kept run is short: a dozen bytes at most per position.
        reach[family] = static_cast<std::uint16_t>(bytesReached);
    }
    if (!kept)
        return;
    // An empty slot is taken first, else the one filled longer ago. A hit does not update newer_,
    // so a run in frequent use is replaced in its turn as well.
    std::size_t slot = set * 2;
    if (slots_[slot].hash != 0)
        slot += slots_[slot + 1].hash == 0 || newer_[set] == 0 ? 1u : 0u;
    newer_[set] = static_cast<std::uint8_t>(slot - set * 2);
    Slot &s = slots_[slot];
    s.hash = hash;
    s.among = among;
    s.present = static_cast<std::uint16_t>(found.present);
    s.asLatin1 = static_cast<std::uint16_t>(found.asLatin1);
    s.reach = reach;
    s.wellFormed = found.wellFormed;
    s.length = static_cast<std::uint8_t>(bytes.size());
    std::memcpy(s.bytes, bytes.data(), bytes.size());
}

RunFacts::Facts RunFacts::of(std::string_view text, CharsetMask among)
{
    constexpr std::uint64_t High = 0x8080808080808080ull;
    Facts facts;
    // Starts with all the families asked about, since add only takes bits away; text without a run
    // returns them unchanged.
    facts.found.asLatin1 = among;
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (;;) {
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & High) != 0) {
                // On little-endian machines the lowest marked bit belongs to the first byte beyond
                // ASCII: bit 23 gives 23 / 8 = 2, so i moves on by two. Elsewhere the byte loop
                // below finds it.
                if constexpr (std::endian::native == std::endian::little)
                    i += static_cast<std::size_t>(std::countr_zero(word & High)) / 8;
                break;
            }
            i += 8;
        }
        while (i < n && utf8::byteAt(text, i) < 0x80)
            ++i;
        if (i == n)
            return facts;
        const std::size_t start = i;
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & High) != High) {
                if constexpr (std::endian::native == std::endian::little)
                    i += static_cast<std::size_t>(std::countr_zero(~word & High)) / 8;
                break;
            }
            i += 8;
        }
        while (i < n && utf8::byteAt(text, i) >= 0x80)
            ++i;
        add(text.substr(start, i - start), among, facts);
    }
}

} // namespace kelmora
