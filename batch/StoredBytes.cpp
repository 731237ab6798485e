/*
 * Tells whether stored bytes are ASCII, UTF-8 or single-byte text, and turns single-byte text into
 * UTF-8 through a table of 256 readings. The constructor fills that table from one statement to
 * the server; afterwards `reading` and `shown` work from memory alone. `reading` gives up at the
 * first byte without a character, while `shown` writes whatever the table holds for it. The
 * constructor does not ask whether the set is single-byte; IsSingleByteCharset answers that
 * beforehand.
 */
#include "StoredBytes.h"

#include "BatchConnection.h"
#include "Exception.h"

#include <algorithm>

namespace kelmora {

bool IsWellFormedUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // `code` starts with the payload bits of the lead byte and takes six more from each byte
        // that follows: C3 A9 starts at 3 and becomes 3 * 64 + 0x29 = 0xE9.
        std::size_t length = 0;
        unsigned code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, before the loop below would
        // read past it.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and code points beyond Unicode.
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF
            || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

StoredText ClassifyStored(std::string_view bytes)
{
    std::size_t i = 0;
    // The ASCII before the first other byte needs no decoding.
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
        ++i;
    if (i == bytes.size())
        return StoredText::Ascii;
    // No multi-byte sequence contains a byte below 0x80, so starting at the first other byte
    // splits none. A lone E9 asks for three bytes, finds one and gives SingleByte.
    return IsWellFormedUtf8(bytes.substr(i)) ? StoredText::Utf8 : StoredText::SingleByte;
}

bool StoredBytes::IsSingleByteCharset(BatchConnection &connection, const std::string &charset)
{
    bool single = false;
    connection.forEachRow("SELECT MAXLEN FROM INFORMATION_SCHEMA.CHARACTER_SETS WHERE CHARACTER_SET_NAME = "
                              + connection.quote(charset),
                          [&](const RowView &row) { single = row.at(0) == "1"; });
    return single && charset != "binary";
}

StoredBytes::StoredBytes(BatchConnection &connection, const std::string &charset) : charset_(charset)
{
    // The name goes into the statement unquoted, so it is held to these characters; capitals are
    // refused too.
    if (charset.empty() || charset.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
        throw EDatabaseError("No character set named \"" + charset + "\".");
    // One row: each byte read in the set and sent as UTF-8, and the same
    // byte's round trip, which tells a character from the "?" the server
    // puts for a byte the set lacks.
    std::string sql = "SELECT ";
    for (unsigned byte = 0; byte < 256; ++byte) {
        static constexpr char Hex[] = "0123456789ABCDEF";
        const std::string literal = std::string("X'") + Hex[byte >> 4] + Hex[byte & 15] + "'";
        if (byte > 0)
            sql += ", ";
        // Two result columns a byte: byte 0x41 has its reading in column 130 and its "?" test in
        // column 131.
        sql += "CONVERT(" + literal + " USING " + charset + "), CAST(CONVERT(CONVERT(" + literal + " USING "
            + charset + ") USING utf8mb4) AS BINARY) = CAST('?' AS BINARY)";
    }
    bool read = false;
    connection.forEachRow(sql, [&](const RowView &row) {
        read = true;
        for (unsigned byte = 0; byte < 256; ++byte) {
            const std::string_view reading = row.isNull(2 * byte) ? std::string_view("?") : row.at(2 * byte);
            // A slot of `readings_` has room for four bytes, so the copy below depends on this
            // limit.
            if (reading.empty() || reading.size() > 4)
                throw EDatabaseError("The server read a byte of " + charset_ + " as no single character.");
            std::copy(reading.begin(), reading.end(), readings_[byte].begin());
            lengths_[byte] = static_cast<unsigned char>(reading.size());
            // Byte 3F is a real "?", so it counts as mapped although its test gives 1.
            mapped_[byte] = byte == '?' || row.at(2 * byte + 1) != "1";
        }
    });
    if (!read)
        throw EDatabaseError("The server gave no reading of the character set " + charset + ".");
}

std::optional<std::string> StoredBytes::reading(std::string_view bytes, unsigned char *unmapped) const
{
    // `unmapped` is written only when a byte fails; otherwise the caller's value stays as it was.
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (!mapped_[byte]) {
            if (unmapped != nullptr)
                *unmapped = byte;
            return std::nullopt;
        }
    }
    return shown(bytes);
}

std::string StoredBytes::shown(std::string_view bytes) const
{
    // The lengths are summed first so that the string is sized once and the copies fill it
    // exactly.
    std::size_t length = 0;
    for (const char c : bytes)
        length += lengths_[static_cast<unsigned char>(c)];
    std::string text(length, '\0');
    char *out = text.data();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out = std::copy_n(readings_[byte].data(), lengths_[byte], out);
    }
    return text;
}

} // namespace kelmora
