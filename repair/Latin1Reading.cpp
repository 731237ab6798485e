#include "Latin1Reading.h"

#include "CharacterTraits.h"
#include "ClientCharset.h"
#include "Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kelmora {

namespace {

// The bytes a sequence cut at either end leaves: at most three.
constexpr std::size_t MostCut = 3;
constexpr std::uint64_t HighBits = 0x8080808080808080ull;
// The reading's first room: a value's whole, a long text's beginning.
constexpr std::size_t FirstRoom = 4096;

} // namespace

std::string wholeLatin1Reading(std::string_view text)
{
    const ClientCharset &latin1 = ClientCharset::latin1();
    const CharacterTraits &traits = CharacterTraits::instance();
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    // Each character gives one byte, so the reading never needs more room
    // than the text, and its cut ends fill that out again at the end. The
    // room grows as the reading goes: a long text that proves early to be no
    // reading costs no buffer its size.
    std::string read(std::min(size, FirstRoom), '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(read.data());
    const auto room = [&](std::size_t needed) {
        if (needed > read.size()) {
            read.resize(std::min(size, std::max(needed, 2 * read.size())));
            bytes = reinterpret_cast<unsigned char *>(read.data());
        }
    };
    // The bytes are checked as they come: UTF-8 but for continuation bytes
    // they start with (a cut head) and a sequence they end in unfinished (a
    // cut tail), with two sequences or more between those, none of a
    // character a repair may not give. The state is held in locals: a store
    // through the byte pointer could otherwise change any of it, as far as
    // the compiler knows, and have it read again for every byte.
    std::size_t count = 0;
    std::size_t head = 0;      // bytes of the cut head
    std::size_t leadAt = 0;    // where the sequence begun starts
    std::size_t pending = 0;   // continuation bytes it still needs
    bool second = false;       // the next byte is its second
    unsigned char lead = 0;
    char32_t code = 0;
    int sequences = 0;
    for (std::size_t at = 0; at < size;) {
        unsigned char b = s[at];
        if (b < 0x80) {
            // ASCII stands for itself, and continues no sequence.
            if (pending != 0)
                return {};
            room(count + 1);
            bytes[count++] = b;
            ++at;
            // The ASCII after it eight bytes at a time.
            while (at + 8 <= size) {
                std::uint64_t word;
                std::memcpy(&word, s + at, sizeof word);
                if ((word & HighBits) != 0)
                    break;
                room(count + sizeof word);
                std::memcpy(bytes + count, &word, sizeof word);
                count += 8;
                at += 8;
            }
            continue;
        }
        if ((b == 0xC2 || b == 0xC3) && at + 1 < size && utf8::isContinuation(s[at + 1])) {
            // latin1 reads U+0080 to U+00FF (C2 80 to C3 BF) as the byte of
            // the same value: most of what it mixes up.
            b = static_cast<unsigned char>(0x80 | (b & 1u) << 6 | (s[at + 1] & 0x3Fu));
            at += 2;
        } else {
            const std::size_t length = utf8::sequenceLength(b);
            if (length == 0 || at + length > size || !utf8::allowsSecond(b, s[at + 1])
                || (length > 2 && !utf8::isContinuation(s[at + 2]))
                || (length > 3 && !utf8::isContinuation(s[at + 3])))
                return {};
            std::size_t decoded = 0;
            const int reading = latin1.byteOf(utf8::decode(text, at, decoded));
            if (reading < 0)
                return {};
            b = static_cast<unsigned char>(reading);
            at += length;
        }
        if (pending != 0) {
            if (second ? !utf8::allowsSecond(lead, b) : !utf8::isContinuation(b))
                return {};
            second = false;
            code = code << 6 | (b & 0x3Fu);
            if (--pending == 0) {
                if (traits.of(code).has(CharacterTraits::Forbidden))
                    return {};
                ++sequences;
            }
        } else if (utf8::isContinuation(b)) {
            if (count != head || head == MostCut)
                return {};
            ++head;
        } else {
            const std::size_t length = utf8::sequenceLength(b);
            if (length == 0)
                return {};
            lead = b;
            leadAt = count;
            pending = length - 1;
            second = true;
            code = b & (0x7Fu >> length);
        }
        room(count + 1);
        bytes[count++] = b;
    }
    if (sequences < 2)
        return {};
    // The cut ends as they stand, a character of the text for each byte.
    const std::size_t first = head;
    const std::size_t last = pending != 0 ? leadAt : count;
    std::size_t from = 0;
    for (std::size_t k = 0; k < first; ++k)
        from += utf8::sequenceLength(s[from]);
    std::size_t to = size;
    for (std::size_t k = last; k < count; ++k)
        to = utf8::previousStart(text, to);
    room(size);
    std::memmove(bytes + from, bytes + first, last - first);
    std::memcpy(bytes, s, from);
    std::memcpy(bytes + from + (last - first), s + to, size - to);
    read.resize(from + (last - first) + (size - to));
    return read;
}

} // namespace kelmora
