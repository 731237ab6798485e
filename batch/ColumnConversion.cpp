#include "ColumnConversion.h"

#include "Exception.h"
#include "SqlText.h"

#include <algorithm>
#include <cctype>

namespace kelmora {

std::string LowerCase(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return result;
}

namespace {

// The type's name without its length: "varchar" of "varchar(20)".
std::string baseType(std::string_view type)
{
    return LowerCase(type.substr(0, type.find('(')));
}

// Takes `word NAME` off the front of `rest` (after a blank), as SHOW CREATE
// TABLE writes a character set or a collation; the name, or empty.
std::string takeClause(std::string_view &rest, std::string_view word)
{
    const std::string prefix = " " + std::string(word) + " ";
    if (LowerCase(rest.substr(0, prefix.size())) != LowerCase(prefix))
        return {};
    rest.remove_prefix(prefix.size());
    const std::size_t end = std::min(rest.find(' '), rest.size());
    std::string name(rest.substr(0, end));
    rest.remove_prefix(end);
    return name;
}

} // namespace

ColumnDefinition FindColumnDefinition(std::string_view createTable, std::string_view column)
{
    const std::string wanted = "\n  " + LowerCase(QuoteIdentifier(column)) + " ";
    const std::string text = LowerCase(createTable);
    const std::size_t at = text.find(wanted);
    if (at == std::string::npos)
        throw EDatabaseError("The table has no column `" + std::string(column) + "`.");
    const std::size_t start = at + 3; // past the line break and the indent
    std::size_t end = createTable.find('\n', start);
    if (end == std::string_view::npos)
        end = createTable.size();
    std::string_view line = createTable.substr(start, end - start);
    if (line.ends_with(','))
        line.remove_suffix(1);

    ColumnDefinition definition;
    definition.line = std::string(line);
    const std::size_t nameLength = QuoteIdentifier(column).size();
    // The name as the server spells it, its backticks undoubled.
    for (std::size_t i = 1; i + 1 < nameLength; ++i) {
        definition.name += line[i];
        if (line[i] == '`')
            ++i;
    }
    std::string_view rest = line.substr(nameLength + 1);
    const std::size_t typeEnd = std::min(rest.find(' '), rest.size());
    definition.type = std::string(rest.substr(0, typeEnd));
    rest.remove_prefix(typeEnd);
    definition.charset = takeClause(rest, "CHARACTER SET");
    definition.collation = takeClause(rest, "COLLATE");
    definition.attributes = std::string(rest);
    return definition;
}

bool IsConvertibleType(std::string_view type)
{
    const std::string base = baseType(type);
    return base == "char" || base == "varchar" || base == "tinytext" || base == "text" || base == "mediumtext"
        || base == "longtext";
}

std::uint64_t CharLengthOf(std::string_view type)
{
    const std::string base = baseType(type);
    const std::size_t open = type.find('(');
    if ((base != "char" && base != "varchar") || open == std::string_view::npos)
        return base == "char" ? 1 : 0;
    return std::stoull(std::string(type.substr(open + 1)));
}

std::uint64_t ByteLimitOf(std::string_view type)
{
    const std::string base = baseType(type);
    if (base == "tinytext")
        return 255;
    if (base == "text")
        return 65535;
    if (base == "mediumtext")
        return 16777215;
    if (base == "longtext")
        return 4294967295;
    return 0;
}

std::string BinaryTypeFor(std::string_view type)
{
    // The longest VARBINARY a row may hold, its two length bytes left out.
    constexpr std::uint64_t LongestVarbinary = 65533;
    const std::uint64_t characters = CharLengthOf(type);
    if (characters > 0 && 4 * characters <= LongestVarbinary)
        return "varbinary(" + std::to_string(4 * characters) + ")";
    const std::uint64_t bytes = characters > 0 ? 4 * characters : 4 * ByteLimitOf(type);
    if (bytes <= 65535)
        return "blob";
    if (bytes <= 16777215)
        return "mediumblob";
    return "longblob";
}

std::string TargetCollation(std::string_view collation, std::string_view serverDefault)
{
    const std::string name = LowerCase(collation);
    if (name == "latin1_swedish_ci" || name == "latin1_general_ci")
        return "utf8mb4_general_ci";
    if (name.ends_with("_bin"))
        return "utf8mb4_bin";
    return std::string(serverDefault);
}

std::string BinaryDefinition(const ColumnDefinition &column, std::string_view binaryType)
{
    return QuoteIdentifier(column.name) + " " + std::string(binaryType) + column.attributes;
}

std::string TextDefinition(const ColumnDefinition &column, std::string_view charset, std::string_view collation)
{
    return QuoteIdentifier(column.name) + " " + column.type + " CHARACTER SET " + std::string(charset) + " COLLATE "
        + std::string(collation) + column.attributes;
}

std::string ModifyStatement(std::string_view database, std::string_view table,
                            const std::vector<std::string> &definitions)
{
    std::string sql = "ALTER TABLE " + QuoteIdentifier(database) + "." + QuoteIdentifier(table);
    for (std::size_t i = 0; i < definitions.size(); ++i)
        sql += (i == 0 ? " MODIFY " : ", MODIFY ") + definitions[i];
    return sql;
}

std::string TableDefaultClause(std::string_view charset, std::string_view collation)
{
    return ", DEFAULT CHARACTER SET " + std::string(charset) + " COLLATE " + std::string(collation);
}

std::string DatabaseDefaultStatement(std::string_view database, std::string_view charset, std::string_view collation)
{
    return "ALTER DATABASE " + QuoteIdentifier(database) + " DEFAULT CHARACTER SET " + std::string(charset)
        + " COLLATE " + std::string(collation);
}

std::string BytesPageStatement(std::string_view database, std::string_view table, const std::vector<KeyPart> &key,
                               const std::vector<std::string> &columns, const std::vector<std::string> &after,
                               std::size_t limit)
{
    std::string selected, order, condition;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const std::string name = QuoteIdentifier(key[i].name);
        selected += (i == 0 ? "" : ", ") + name + (key[i].kind == KeyKind::Ordinal ? "+0" : "");
        order += (i == 0 ? "" : ", ") + name;
    }
    for (const std::string &column : columns)
        selected += ", CAST(" + QuoteIdentifier(column) + " AS BINARY)";
    // (k1 > a) OR (k1 = a AND k2 > b) OR ...: the server answers it from the index.
    for (std::size_t i = 0; i < after.size(); ++i) {
        condition += i == 0 ? "(" : " OR (";
        for (std::size_t j = 0; j < i; ++j)
            condition += QuoteIdentifier(key[j].name) + " = " + after[j] + " AND ";
        condition += QuoteIdentifier(key[i].name) + " > " + after[i] + ')';
    }
    std::string sql = "SELECT " + selected + " FROM " + QuoteIdentifier(database) + "." + QuoteIdentifier(table);
    if (!condition.empty())
        sql += " WHERE " + condition;
    return sql + " ORDER BY " + order + " LIMIT " + std::to_string(limit);
}

} // namespace kelmora
