/*
 * Converts text between UTF-8 and the character set a dump names. The constructor settles the name
 * into a kind, and for a single-byte set into an index of the client character set tables; the
 * conversions and holds() branch on that kind. UTF-8 sets are checked and copied, single-byte sets
 * go through their table, and an unknown set converts nothing. A failure gives up the whole value,
 * so no caller sees half a text.
 */
#include "DumpCharset.h"

#include "ClientCharset.h"
#include "Utf8.h"

#include <algorithm>

namespace kelmora::dump {

namespace {

void appendUtf8(std::string &text, char32_t c)
{
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        // Two bytes carry 5 and 6 bits: U+0416 gives 0xC0 | 0x10 = 0xD0, then 0x80 | 0x16 = 0x96.
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

DumpCharset::DumpCharset(std::string_view name) : name_(name)
{
    // ASCII letters are lowered by hand, so the lookup does not depend on the locale.
    std::transform(name_.begin(), name_.end(), name_.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (name_ == "utf8mb4") {
        kind_ = Kind::Utf8mb4;
    } else if (name_ == "utf8" || name_ == "utf8mb3") {
        kind_ = Kind::Utf8mb3;
    } else if ((family_ = ClientCharset::indexOf(name_)) >= 0) {
        kind_ = Kind::SingleByte;
    }
}

std::optional<std::string> DumpCharset::toUtf8(std::string_view bytes) const
{
    if (isUtf8())
        return utf8::isValid(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    if (kind_ != Kind::SingleByte)
        return std::nullopt;
    const auto &high = ClientCharsetTables[static_cast<std::size_t>(family_)].high;
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 8);
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        if (b < 0x80) {
            text += byte;
            continue;
        }
        const char32_t c = high[b - 0x80u];
        // A zero in the table marks a byte with no character.
        if (c == 0)
            return std::nullopt;
        appendUtf8(text, c);
    }
    return text;
}

std::optional<std::string> DumpCharset::fromUtf8(std::string_view text) const
{
    if (isUtf8())
        return holds(text) ? std::optional<std::string>(text) : std::nullopt;
    // Validity is checked before the loop, which trusts decode() to find whole characters and step
    // over them.
    if (kind_ != Kind::SingleByte || !utf8::isValid(text))
        return std::nullopt;
    const ClientCharset &set = ClientCharset::all()[static_cast<std::size_t>(family_)];
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const char32_t c = utf8::decode(text, at, length);
        at += length;
        if (c < 0x80) {
            bytes += static_cast<char>(c);
            continue;
        }
        const int byte = set.byteOf(c);
        if (byte < 0)
            return std::nullopt;
        bytes += static_cast<char>(byte);
    }
    return bytes;
}

bool DumpCharset::holds(std::string_view text) const
{
    switch (kind_) {
    case Kind::Utf8mb4:
        return utf8::isValid(text);
    case Kind::Utf8mb3:
        // In valid UTF-8 a byte of 0xF0 or above starts a four-byte character, beyond U+FFFF,
        // which utf8mb3 cannot store. The continuation bytes end at 0xBF and cannot be mistaken
        // for one.
        return utf8::isValid(text)
            && std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
    case Kind::SingleByte:
        // No endless recursion: fromUtf8() turns to holds() for the UTF-8 kinds alone.
        return fromUtf8(text).has_value();
    case Kind::Unknown:
        break;
    }
    return false;
}

} // namespace kelmora::dump
