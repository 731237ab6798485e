/*
 * Judges from a parsed CREATE TABLE whether its single-byte columns can become utf8mb4, and
 * rewrites the statement. The flags from ConvertedColumns, one per column in the table's order,
 * feed both the check for a refusal and the rewriting, so all three must be given the same table.
 * Sizes are worst cases: declared characters times the most bytes one can take.
 */
#include "TableConversion.h"

#include "DumpCharset.h"
#include "SqlTokens.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace kelmora::dump {

namespace {

// The collation a converted column takes, as the conversion job chooses it.
std::string targetCollation(std::string_view collation)
{
    // Only the binary property survives: latin1_bin becomes utf8mb4_bin, latin1_swedish_ci becomes
    // utf8mb4_general_ci.
    return LowerCase(collation).ends_with("_bin") ? "utf8mb4_bin" : "utf8mb4_general_ci";
}

// Bytes an index takes for a column that is not text (an estimate for the
// types of no fixed size).
std::uint64_t fixedBytes(std::string_view type)
{
    static const std::map<std::string_view, std::uint64_t> sizes{
        {"tinyint", 1}, {"smallint", 2}, {"mediumint", 3}, {"int", 4}, {"integer", 4}, {"bigint", 8},
        {"float", 4},   {"double", 8},   {"date", 3},      {"time", 3}, {"datetime", 8}, {"timestamp", 4},
        {"year", 1},    {"bit", 8},      {"enum", 2},      {"set", 8}};
    const auto found = sizes.find(type);
    // A type not listed counts as 8 bytes.
    return found == sizes.end() ? 8 : found->second;
}

std::uint64_t maxBytesPerCharacter(const DumpCharset &charset)
{
    switch (charset.kind()) {
    case DumpCharset::Kind::Utf8mb3: return 3;
    case DumpCharset::Kind::SingleByte: return 1;
    case DumpCharset::Kind::Utf8mb4:
    case DumpCharset::Kind::Unknown: break;
    }
    // An unknown set is taken at the widest, 4 bytes, so its size is not underestimated.
    return 4;
}

} // namespace

std::vector<bool> ConvertedColumns(const DumpTable &table)
{
    std::vector<bool> converted;
    for (const DumpColumn &column : table.columns)
        converted.push_back(column.kind != DumpColumn::Kind::Other
                            && DumpCharset(column.charset).kind() == DumpCharset::Kind::SingleByte);
    return converted;
}

std::string ConversionRefusal(const DumpTable &table, const std::vector<bool> &converted)
{
    const std::string engine = table.engine.empty() ? "innodb" : table.engine;
    const bool large = table.rowFormat != "compact" && table.rowFormat != "redundant";
    // An engine not named here gets 0, which turns the index size check below off.
    const std::uint64_t total = engine == "innodb" ? 3072 : engine == "myisam" ? 1000 : engine == "aria" ? 2000 : 0;
    // InnoDB limits each column of an index too: 767 bytes in the compact and redundant row
    // formats, where varchar(191) fits with 764 and varchar(192) does not with 768.
    const std::uint64_t perColumn = engine == "innodb" ? (large ? 3072 : 767) : total;
    const auto bytesOf = [&](std::size_t i, std::uint64_t characters) {
        return characters * (converted[i] ? 4 : maxBytesPerCharacter(DumpCharset(table.columns[i].charset)));
    };
    std::uint64_t rowBytes = 0;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const std::string &type = table.columns[i].type;
        // A varchar adds 2 bytes for its length: varchar(16383) takes 65534 and fits,
        // varchar(16384) takes 65538 and does not.
        if (type == "varchar" || type == "char")
            rowBytes += bytesOf(i, table.columns[i].length) + (type == "varchar" ? 2 : 0);
    }
    if (rowBytes > 65535)
        return "a row would take up to " + std::to_string(rowBytes)
            + " bytes in utf8mb4, more than the 65535 a row may take";
    for (const DumpIndex &index : table.indexes) {
        std::uint64_t bytes = 0, widest = 0;
        bool touches = false;
        for (const DumpIndex::Part &part : index.parts) {
            const int at = table.columnNamed(part.column);
            if (at < 0)
                continue;
            const auto i = static_cast<std::size_t>(at);
            touches = touches || converted[i];
            const DumpColumn &column = table.columns[i];
            // An index on a prefix stores only that many characters; a prefix of 0 means the whole
            // column.
            const std::uint64_t partBytes = column.kind == DumpColumn::Kind::Other
                ? fixedBytes(column.type)
                : bytesOf(i, part.prefix != 0 ? part.prefix : column.length);
            bytes += partBytes;
            widest = std::max(widest, partBytes);
        }
        // An index without a converted column keeps its size, so it is no reason to refuse.
        if (!touches)
            continue;
        const std::string name = index.name.empty() ? std::string("PRIMARY") : index.name;
        if (index.kind == DumpIndex::Kind::Fulltext)
            return "the FULLTEXT index " + name + " would have to be rebuilt on converted columns";
        if (index.kind == DumpIndex::Kind::Foreign)
            return "the foreign key " + name + " takes a converted column, and the columns it refers to must change "
                   "with it";
        // The message names the limit for one column where that is exceeded, else the one for the
        // whole index.
        if (total != 0 && (bytes > total || widest > perColumn))
            return "the index " + name + " would take " + std::to_string(bytes) + " bytes in utf8mb4, more than "
                + engine + " allows (" + std::to_string(widest > perColumn ? perColumn : total) + ")";
    }
    return {};
}

std::string ConvertedCreateTable(const DumpTable &table, const std::vector<bool> &converted,
                                 std::string_view statement)
{
    std::vector<CharsetMention> mentions = table.mentions;
    // The copying below only moves forward through the statement, so the mentions must come in the
    // order of their place.
    std::sort(mentions.begin(), mentions.end(), [](const auto &a, const auto &b) { return a.at < b.at; });
    const bool tableDefault = DumpCharset(table.charset).kind() == DumpCharset::Kind::SingleByte;
    std::string text;
    std::size_t from = 0;
    for (const CharsetMention &mention : mentions) {
        // A negative column marks the table's default, which must be told apart before the number
        // is used as an index.
        if (!(mention.column < 0 ? tableDefault : converted[static_cast<std::size_t>(mention.column)]))
            continue;
        const std::string_view name = statement.substr(mention.at, mention.size);
        // The text since the last replaced name goes in unchanged. For a name at 20 of size 6,
        // bytes up to 20 are copied and the next copy starts at 26. The places must therefore be
        // those of this very statement.
        text += statement.substr(from, mention.at - from);
        text += mention.collation ? targetCollation(name) : std::string("utf8mb4");
        from = mention.at + mention.size;
    }
    // The rest after the last replacement, or the whole statement where nothing was replaced.
    text += statement.substr(from);
    return text;
}

} // namespace kelmora::dump
