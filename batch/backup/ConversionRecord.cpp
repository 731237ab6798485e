/*
 * Writes the records of a column conversion as JSON lines and reads them back into one variant.
 * Cell bytes and key values go through a small encoding, a string for UTF-8 and an object with hex
 * digits otherwise, which the parser undoes. Parsing first settles kind and version, since these
 * decide which fields to expect, and then reads the fields. Both versions of a start record end in
 * the same structure and pass the same checks on names that go into SQL.
 */
#include "ConversionRecord.h"

#include "Exception.h"
#include "StoredBytes.h"

#include <nlohmann/json.hpp>

namespace kelmora {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view StartKind = "conversion";
constexpr std::string_view RowKind = "conversion-row";

// Writes two lower-case digits a byte, the high half first: byte 0xE9 gives 14 and 9, so "e9".
Json hexValue(std::string_view bytes)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // char may be signed; without the cast a byte from 0x80 up would be negative and index
        // outside the digits.
        const auto byte = static_cast<unsigned char>(c);
        hex += Hex[byte >> 4];
        hex += Hex[byte & 15];
    }
    return Json{{"hex", hex}};
}

// Text as a string, bytes that are no UTF-8 as {"hex":"…"}.
Json value(std::string_view bytes)
{
    return IsWellFormedUtf8(bytes) ? Json(std::string(bytes)) : hexValue(bytes);
}

// Undoes value() and hexValue(): a string is taken as its own bytes, anything else must be an
// object with "hex". Empty hex gives empty bytes.
std::string bytesOf(const Json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    const std::string hex = value.at("hex").get<std::string>();
    // stoi alone is too lenient: it would read "1g" as 1 and accept a sign or a leading space. An
    // odd length would leave half a byte at the end.
    if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw std::invalid_argument("bad hex");
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

} // namespace

std::string ConversionStartLine(const ConversionStart &start)
{
    // Made an array explicitly, so that no columns would give [] and not null.
    Json columns = Json::array();
    for (const ConvertedColumn &column : start.columns)
        columns.push_back({{"column", column.original.name},
                           {"type", column.original.type},
                           {"charset", column.original.charset},
                           {"collation", column.original.collation},
                           {"not_null", column.original.notNull},
                           {"default", column.original.defaultValue},
                           {"on_update", column.original.onUpdate},
                           {"comment", column.original.comment},
                           {"invisible", column.original.invisible},
                           {"binary", column.binaryType},
                           {"to_collation", column.collation}});
    const Json line{{"kind", std::string(StartKind)},     {"version", ConversionRecordVersion}, {"database", start.database},
                    {"table", start.table},  {"key", start.keyColumns},           {"to", start.charset},
                    {"columns", columns}};
    // Without an error handler dump throws on a string that is not UTF-8, so no name is written in
    // altered form.
    return line.dump() + "\n";
}

std::string ConversionRowLine(const ConversionRow &row)
{
    Json key = Json::object();
    // Key names and values are paired by index, so change.key must hold a value for each key
    // column. The ordered object keeps the key's order in the line.
    for (std::size_t i = 0; i < row.keyColumns.size(); ++i)
        key[row.keyColumns[i]] = value(row.change.key[i]);
    // The old bytes are written as hex even when they are readable text, the new ones as a string
    // when they are UTF-8. An é held as the single byte E9 gives {"hex":"e9"} for "old" and "é"
    // for "new".
    const Json line{{"kind", std::string(RowKind)},
                    {"version", ConversionRecordVersion},
                    {"database", row.ref.database},
                    {"table", row.ref.table},
                    {"column", row.ref.column},
                    {"key", key},
                    {"old", hexValue(row.change.before)},
                    {"new", value(row.change.after)}};
    return line.dump() + "\n";
}

// Returns true or throws, never false, so a caller may ignore the result.
bool IsKnownRecordKind(std::string_view kind, int version, const std::string &where)
{
    if (kind != StartKind && kind != RowKind)
        throw EInOutError(where + " is a record of kind \"" + std::string(kind)
                          + "\", which this version of Kelmora does not know: the backup is refused as a whole.");
    // Version 1 is named beside the constant; raising the constant would make version 2 refused
    // here until it is named too.
    if (version != 1 && version != ConversionRecordVersion)
        throw EInOutError(where + " is a " + std::string(kind) + " record of version " + std::to_string(version)
                          + ", which this version of Kelmora does not know: the backup is refused as a whole.");
    return true;
}

ConversionRecord ParseConversionRecord(std::string_view line, const std::string &where)
{
    Json json;
    try {
        json = Json::parse(line);
    } catch (const std::exception &) {
        throw EInOutError(where + ": not a line of a Kelmora backup.");
    }
    // A missing version counts as 0, which is refused.
    IsKnownRecordKind(json.value("kind", std::string()), json.value("version", 0), where);
    try {
        if (json.at("kind") == StartKind) {
            ConversionStart start;
            start.database = json.at("database").get<std::string>();
            start.table = json.at("table").get<std::string>();
            start.keyColumns = json.at("key").get<std::vector<std::string>>();
            start.charset = json.at("to").get<std::string>();
            // Version 1 holds a definition as SQL text, version 2 as separate fields; the rest of
            // the record is read alike.
            const bool asText = json.at("version").get<int>() == 1;
            for (const Json &column : json.at("columns")) {
                ConvertedColumn converted;
                ColumnDefinition &original = converted.original;
                if (asText) {
                    original = ParseColumnDefinition(column.at("definition").get<std::string>(), where);
                    // The name stands twice in a version 1 record, as a field and inside the text,
                    // and the two must agree.
                    if (original.name != column.at("column").get<std::string>())
                        throw EInOutError(where + ": a definition of another column than the record names.");
                    // The catalogue's character set and collation, where the text left them out.
                    original.charset = column.at("charset").get<std::string>();
                    original.collation = column.at("collation").get<std::string>();
                } else {
                    // Each part is read with at(), so a missing one refuses the record and does
                    // not leave a default in the definition.
                    original.name = column.at("column").get<std::string>();
                    original.type = column.at("type").get<std::string>();
                    original.charset = column.at("charset").get<std::string>();
                    original.collation = column.at("collation").get<std::string>();
                    original.notNull = column.at("not_null").get<bool>();
                    original.defaultValue = column.at("default").get<std::string>();
                    original.onUpdate = column.at("on_update").get<std::string>();
                    original.comment = column.at("comment").get<std::string>();
                    original.invisible = column.at("invisible").get<bool>();
                }
                converted.binaryType = column.at("binary").get<std::string>();
                converted.collation = column.at("to_collation").get<std::string>();
                // Names that become SQL are names, and nothing more.
                if (!IsPlainColumnType(original.type) || !IsPlainColumnType(converted.binaryType)
                    || !IsPlainCharsetName(original.charset) || !IsPlainCharsetName(original.collation)
                    || !IsPlainCharsetName(converted.collation))
                    throw EInOutError(where + ": a type, character set or collation that is no plain name.");
                start.columns.push_back(std::move(converted));
            }
            if (!IsPlainCharsetName(start.charset))
                throw std::invalid_argument("charset");
            // A start record needs at least one column to put back and one key column.
            if (start.columns.empty() || start.keyColumns.empty())
                throw std::invalid_argument("empty");
            return start;
        }
        // The kind was checked above, so what is no start record is a row.
        ConversionRow row;
        row.ref = {json.at("database").get<std::string>(), json.at("table").get<std::string>(),
                   json.at("column").get<std::string>()};
        // Both lists grow together, so name i belongs to value i, in the order the line has them.
        for (const auto &[column, part] : json.at("key").items()) {
            row.keyColumns.push_back(column);
            row.change.key.push_back(bytesOf(part));
        }
        if (row.keyColumns.empty())
            throw std::invalid_argument("no key");
        row.change.before = bytesOf(json.at("old"));
        row.change.after = bytesOf(json.at("new"));
        return row;
    } catch (const EConvertError &error) {
        // A conversion error keeps its text and only changes type. The program's own exceptions
        // pass on with their more exact messages; JSON errors and the invalid_argument throws
        // above get the general one.
        throw EInOutError(error.message());
    } catch (const Exception &) {
        throw;
    } catch (const std::exception &) {
        throw EInOutError(where + ": not a whole conversion record.");
    }
}

} // namespace kelmora
