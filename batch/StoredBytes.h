#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

class BatchConnection;

// What the bytes stored in a column of a single-byte character set hold:
// plain ASCII, well-formed UTF-8 with at least one multi-byte sequence (text
// an application sent as UTF-8 over a connection of that set), or text of
// the set itself (bytes that are no UTF-8).
enum class StoredText { Ascii, Utf8, SingleByte };
StoredText ClassifyStored(std::string_view bytes);
bool IsWellFormedUtf8(std::string_view bytes);

// The server's own reading of the 256 bytes of a single-byte character set,
// as UTF-8, asked once; a byte the set has no character for reads as
// nothing. Converting here gives what the server would give, for any such
// set, without a statement per value.
class StoredBytes {
public:
    // Whether the server's set is one byte a character (latin1, cp1251, ...),
    // and not binary.
    static bool IsSingleByteCharset(BatchConnection &connection, const std::string &charset);

    StoredBytes(BatchConnection &connection, const std::string &charset);

    // The text the bytes stand for in the set, as UTF-8; nullopt when one of
    // them has no character in the set (its first such byte in `unmapped`).
    std::optional<std::string> reading(std::string_view bytes, unsigned char *unmapped = nullptr) const;
    // The reading where every byte has a character: the value as the
    // connection shows it.
    std::string shown(std::string_view bytes) const;
    const std::string &charset() const noexcept { return charset_; }

private:
    std::string charset_;
    // Each byte's reading, at most four bytes of UTF-8, and its length.
    std::array<std::array<char, 4>, 256> readings_{};
    std::array<unsigned char, 256> lengths_{};
    std::array<bool, 256> mapped_{};
};

} // namespace kelmora
