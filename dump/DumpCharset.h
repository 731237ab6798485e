#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelmora::dump {

// The character sets a dump names (in SET NAMES, and for its tables and
// columns), as far as they can be told without a server: the UTF-8 sets,
// and the single-byte sets whose bytes the repair knows as the server reads
// them (latin1 as Windows-1252, cp1251, koi8r, ...).
class DumpCharset {
public:
    enum class Kind { Utf8mb4, Utf8mb3, SingleByte, Unknown };

    // A name as SQL writes it, in any case ("utf8" is utf8mb3).
    explicit DumpCharset(std::string_view name);

    const std::string &name() const noexcept { return name_; }
    Kind kind() const noexcept { return kind_; }
    bool isUtf8() const noexcept { return kind_ == Kind::Utf8mb4 || kind_ == Kind::Utf8mb3; }

    // The text (UTF-8) that bytes of this set stand for; nullopt for a byte
    // the server stores as "?", or bytes of a UTF-8 set that are not UTF-8.
    std::optional<std::string> toUtf8(std::string_view bytes) const;
    // The bytes of this set for a text; nullopt where the set has no byte for
    // one of its characters.
    std::optional<std::string> fromUtf8(std::string_view text) const;
    // Whether a column of this set keeps the text as it is: false where it
    // would store "?" for a character, or where that cannot be told here.
    bool holds(std::string_view text) const;

private:
    std::string name_;
    Kind kind_ = Kind::Unknown;
    int family_ = -1; // the index of a single-byte set among ClientCharset::all()
};

} // namespace kelmora::dump
