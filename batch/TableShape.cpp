#include "TableShape.h"

#include "BatchConnection.h"
#include "CodePage.h"
#include "ColumnJob.h"
#include "Exception.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace kelmora {

namespace {

std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return result;
}

bool oneOf(std::string_view value, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), value) != names.end();
}

// The server's text of a number, which it reads back as the same number.
bool isNumberText(std::string_view text)
{
    bool digit = false;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)))
            digit = true;
        else if (c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E')
            return false;
    }
    return digit;
}

std::string tableLabel(const ColumnRef &ref)
{
    return "Table `" + ref.database + "`.`" + ref.table + "`";
}

} // namespace

KeyKind KeyKindOf(std::string_view dataType)
{
    const std::string type = lower(dataType);
    if (oneOf(type, {"tinyint", "smallint", "mediumint", "int", "bigint", "decimal", "float", "double", "year"}))
        return KeyKind::Number;
    if (oneOf(type, {"binary", "varbinary", "tinyblob", "blob", "mediumblob", "longblob", "bit"}))
        return KeyKind::Bytes;
    return KeyKind::Text;
}

bool IsTextType(std::string_view dataType)
{
    return oneOf(lower(dataType), {"char", "varchar", "tinytext", "text", "mediumtext", "longtext", "json"});
}

bool CanHold(std::string_view charset, std::string_view text)
{
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return true;
    const std::string name = lower(charset);
    if (name == "utf8mb3" || name == "utf8")
        return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
    const int codePage = codePageOfCharacterSet(name);
    return isUtf8CodePage(codePage) || toUtf8(fromUtf8(text, codePage), codePage) == text;
}

std::string KeyLiteral(BatchConnection &connection, KeyKind kind, std::string_view value)
{
    switch (kind) {
    case KeyKind::Number:
        if (isNumberText(value))
            return std::string(value);
        break;
    case KeyKind::Bytes: {
        static constexpr std::array<char, 16> Hex{'0', '1', '2', '3', '4', '5', '6', '7',
                                                  '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
        std::string literal = "X'";
        for (const char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            literal += Hex[byte >> 4];
            literal += Hex[byte & 15];
        }
        return literal + '\'';
    }
    case KeyKind::Text:
        break;
    }
    return connection.quote(value);
}

TableShape DescribeColumn(BatchConnection &connection, ColumnRef &ref)
{
    const std::string where = " WHERE TABLE_SCHEMA = " + connection.quote(ref.database)
        + " AND TABLE_NAME = " + connection.quote(ref.table);

    TableShape shape;
    bool exists = false;
    connection.forEachRow("SELECT TABLE_ROWS FROM INFORMATION_SCHEMA.TABLES" + where
                              + " AND TABLE_TYPE = 'BASE TABLE'",
                          [&](const RowView &row) {
                              exists = true;
                              if (!row.isNull(0))
                                  shape.estimatedRows = std::stoull(std::string(row.at(0)));
                          });
    if (!exists)
        throw EDatabaseError(tableLabel(ref) + " does not exist or is not a base table.");

    struct Column {
        std::string name, type;
        bool generated = false;
        std::string charset;
    };
    std::vector<Column> columns;
    std::optional<Column> target;
    const std::string wanted = lower(ref.column);
    connection.forEachRow("SELECT COLUMN_NAME, DATA_TYPE, EXTRA, CHARACTER_SET_NAME FROM INFORMATION_SCHEMA.COLUMNS"
                              + where,
                          [&](const RowView &row) {
                              const std::string extra = lower(row.at(2));
                              Column column{std::string(row.at(0)), std::string(row.at(1)),
                                            extra.find("generated") != std::string::npos,
                                            row.isNull(3) ? std::string() : std::string(row.at(3))};
                              if (extra.find("on update") != std::string::npos)
                                  shape.keepColumns.push_back(column.name);
                              if (lower(column.name) == wanted)
                                  target = column;
                              columns.push_back(std::move(column));
                          });

    connection.forEachRow("SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.STATISTICS" + where
                              + " AND INDEX_NAME = 'PRIMARY' ORDER BY SEQ_IN_INDEX",
                          [&](const RowView &row) { shape.keyColumns.emplace_back(row.at(0)); });
    if (shape.keyColumns.empty())
        throw EDatabaseError(tableLabel(ref)
                             + " has no primary key: its rows cannot be told apart safely, so it is left alone.");
    if (!target)
        throw EDatabaseError(tableLabel(ref) + " has no column `" + ref.column + "`.");
    ref.column = target->name;
    if (!IsTextType(target->type))
        throw EDatabaseError("Column `" + ref.column + "` holds " + target->type + ", not text.");
    if (target->generated)
        throw EDatabaseError("Column `" + ref.column + "` is generated from other columns and cannot be written.");
    // The name goes into statements as it is: only a plain name will do.
    if (target->charset.empty() || !std::all_of(target->charset.begin(), target->charset.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        }))
        throw EDatabaseError("Column `" + ref.column + "` has an unknown character set.");
    shape.charset = target->charset;
    for (const std::string &key : shape.keyColumns) {
        if (lower(key) == wanted)
            throw EDatabaseError("Column `" + ref.column + "` is part of the primary key and is left alone.");
        const auto it = std::find_if(columns.begin(), columns.end(), [&](const Column &c) { return c.name == key; });
        shape.keyKinds.push_back(KeyKindOf(it == columns.end() ? std::string_view() : std::string_view(it->type)));
    }
    return shape;
}

} // namespace kelmora
