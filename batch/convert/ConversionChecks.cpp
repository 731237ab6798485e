/*
 * Finds what would make a conversion to utf8mb4 fail or lose data, and words each finding with a
 * statement that helps where there is one. CheckConversion runs the checks in turn, and each
 * appends to one shared list: the first three work from the plan and the catalogue alone, the last
 * two query the server. An entry that starts with true is a refusal, one with false a warning.
 * UnmappedByteCheck and TooLongCheck stand apart: they only word a finding about a single row that
 * their caller has already made. The plan must hold at least one column and one key column.
 */
#include "ConversionChecks.h"

#include "BatchConnection.h"
#include "ColumnConversion.h"
#include "SqlText.h"

#include <algorithm>

namespace kelmora {

namespace {

std::string tableName(const ConversionPlan &plan)
{
    return QuoteIdentifier(plan.database) + "." + QuoteIdentifier(plan.table);
}

// Pairs names and values by position, so key needs at least as many entries as keyColumns: id and
// region with 7 and eu give "id=7, region=eu".
std::string keyText(const std::vector<std::string> &keyColumns, const std::vector<std::string> &key)
{
    std::string text;
    for (std::size_t i = 0; i < keyColumns.size(); ++i)
        text += (i == 0 ? "" : ", ") + keyColumns[i] + "=" + key[i];
    return text;
}

std::string columnList(const std::vector<std::string> &columns)
{
    std::string text;
    for (const std::string &column : columns)
        text += (text.empty() ? "" : ", ") + QuoteIdentifier(column);
    return text;
}

// Writes the parts as an index definition does, with a prefix length only where there is one, so
// the text can go both into a message and into an ADD INDEX statement.
std::string partList(const ConversionCatalog::Index &index)
{
    std::string text;
    for (const ConversionCatalog::IndexPart &part : index.parts)
        text += (text.empty() ? "" : ", ") + QuoteIdentifier(part.column)
            + (part.prefix > 0 ? "(" + std::to_string(part.prefix) + ")" : "");
    return text;
}

// Returns the plan's entry for a column, or nullptr when the column is not being converted; the
// other checks use this as their test for "does this column change". Case is ignored, as MySQL
// ignores it in column names. The pointer leads into the plan and is good only as long as the
// plan's columns stay in place.
const ColumnConversionPlan *converted(const ConversionPlan &plan, std::string_view name)
{
    const std::string wanted = LowerCase(name);
    for (const ColumnConversionPlan &column : plan.columns)
        if (LowerCase(column.column.original.name) == wanted)
            return &column;
    return nullptr;
}

bool touches(const ConversionPlan &plan, const ConversionCatalog::Index &index)
{
    return std::any_of(index.parts.begin(), index.parts.end(),
                       [&](const ConversionCatalog::IndexPart &part) { return converted(plan, part.column) != nullptr; });
}

// Bytes a value of a column other than text takes in a key or a row.
std::uint64_t fixedBytes(const ConversionCatalog::Column &column)
{
    const std::string &type = column.dataType;
    if (type == "tinyint" || type == "year")
        return 1;
    if (type == "smallint" || type == "enum")
        return 2;
    if (type == "mediumint" || type == "date" || type == "time")
        return 3;
    if (type == "int" || type == "integer" || type == "float" || type == "timestamp")
        return 4;
    return 8; // bigint, double, datetime, set, decimal (most), bit
}

// The bytes of one index part in utf8mb4 (the converted columns) or as it is.
std::uint64_t partBytes(const ConversionPlan &plan, const ConversionCatalog &catalog,
                        const ConversionCatalog::IndexPart &part)
{
    const ConversionCatalog::Column *column = catalog.find(part.column);
    // A part whose column the catalogue does not list adds nothing to the key, so the sum is then
    // a lower bound.
    if (column == nullptr)
        return 0;
    if (const ColumnConversionPlan *c = converted(plan, part.column); c != nullptr) {
        // Prefixes of text columns count characters, and utf8mb4 needs up to 4 bytes for each: a
        // whole varchar(255) takes 1020 bytes, a prefix of 100 takes 400.
        const std::uint64_t characters = part.prefix > 0 ? part.prefix : column->charLength;
        return 4 * characters;
    }
    // Without a character set the column is binary or not a string at all. A binary prefix already
    // counts bytes, so nothing is multiplied; types without an octet length fall to fixedBytes.
    if (column->charset.empty())
        return column->octetLength > 0 ? (part.prefix > 0 ? part.prefix : column->octetLength) : fixedBytes(*column);
    // Text that stays as it is keeps its own width: 300 octets for 100 characters give 3 bytes
    // each, so a prefix of 20 takes 60. The test for 0 avoids a division by zero.
    const std::uint64_t perCharacter = column->charLength > 0 ? column->octetLength / column->charLength : 1;
    return (part.prefix > 0 ? part.prefix : column->charLength) * perCharacter;
}

// Compares each index that holds a converted column with two limits, one for the whole key and one
// for a single column. Indexes without a converted column keep their size and are passed over.
void checkIndexes(const ConversionPlan &plan, const ConversionCatalog &catalog, std::vector<ConversionCheck> &checks)
{
    const std::string engine = LowerCase(catalog.engine);
    const bool large = LowerCase(catalog.rowFormat) == "dynamic" || LowerCase(catalog.rowFormat) == "compressed";
    // InnoDB's limit for one column depends on the row format, 3072 bytes or 767, while the other
    // two engines use the same figure for both limits. A total of 0 marks an engine whose limits
    // are not known here.
    const std::uint64_t total = engine == "innodb" ? 3072 : engine == "myisam" ? 1000 : engine == "aria" ? 2000 : 0;
    const std::uint64_t perColumn = engine == "innodb" ? (large ? 3072 : 767) : total;
    for (const ConversionCatalog::Index &index : catalog.indexes) {
        if (!touches(plan, index))
            continue;
        const std::string name = QuoteIdentifier(index.name);
        // This comes before the test of total, so a FULLTEXT index is refused whatever the engine.
        if (LowerCase(index.type) == "fulltext") {
            checks.push_back({true,
                              "FULLTEXT index " + name + " (" + partList(index)
                                  + "): a binary column cannot hold one, and the conversion passes through its binary "
                                    "type. Drop it, convert, and add it again:",
                              "ALTER TABLE " + tableName(plan) + " DROP INDEX " + name + ";\nkelmora-cli convert …;\n"
                                  + "ALTER TABLE " + tableName(plan) + " ADD FULLTEXT INDEX " + name + " ("
                                  + partList(index) + ");"});
            continue;
        }
        if (total == 0)
            continue;
        std::uint64_t bytes = 0, others = 0;
        std::string widest;
        std::uint64_t widestBytes = 0;
        for (const ConversionCatalog::IndexPart &part : index.parts) {
            const std::uint64_t b = partBytes(plan, catalog, part);
            bytes += b;
            // Only converted columns compete for widest, because they are the ones that grow; of
            // two equally wide ones the first stays. The bytes of the rest are kept in others, to
            // work out how much room is left.
            if (converted(plan, part.column) != nullptr) {
                if (b > widestBytes) {
                    widestBytes = b;
                    widest = part.column;
                }
            } else {
                others += b;
            }
        }
        if (bytes <= total && widestBytes <= perColumn)
            continue;
        const std::string limit = widestBytes > perColumn
            ? std::to_string(perColumn) + " bytes a column with ROW_FORMAT=" + catalog.rowFormat
            : std::to_string(total) + " bytes a key";
        std::string statement;
        // Here the whole key fits and only the 767 bytes for one column are exceeded, so a change
        // of row format is enough and the index can stay whole. A varchar(255) at 1020 bytes is
        // such a case.
        if (engine == "innodb" && !large && bytes <= 3072) {
            statement = "ALTER TABLE " + tableName(plan) + " ROW_FORMAT=DYNAMIC;";
        } else {
            // The space left beside the unconverted parts, in characters of 4 bytes. For a
            // varchar(1000) next to an int in a dynamic InnoDB table the key would take 4004
            // bytes; the room is (3072 - 4) / 4 = 767 characters. The comparison with others keeps
            // the unsigned subtraction from wrapping below zero.
            const std::uint64_t room = std::min(perColumn, total > others ? total - others : 0) / 4;
            std::string parts;
            for (const ConversionCatalog::IndexPart &part : index.parts)
                parts += (parts.empty() ? "" : ", ") + QuoteIdentifier(part.column)
                    + (part.column == widest ? "(" + std::to_string(room) + ")"
                                             : part.prefix > 0 ? "(" + std::to_string(part.prefix) + ")" : "");
            statement = "ALTER TABLE " + tableName(plan) + " DROP INDEX " + name + ", ADD "
                + (index.unique ? "UNIQUE " : "") + "INDEX " + name + " (" + parts + ");"
                + (index.unique ? "  (a prefix keeps only the prefix unique)" : "");
        }
        checks.push_back({true,
                          "Index " + name + " (" + partList(index) + ") would take " + std::to_string(bytes)
                              + " bytes a key in utf8mb4 (" + QuoteIdentifier(widest) + " alone "
                              + std::to_string(widestBytes) + "), more than " + catalog.engine + " allows: " + limit
                              + ". Shorten or change it first:",
                          statement});
    }
}

// Adds up the largest size each column can take in a row after the conversion, and refuses when
// the sum passes the row limit. All columns count, not just the converted ones, since they share
// the same 65,535 bytes.
void checkRowSize(const ConversionPlan &plan, const ConversionCatalog &catalog, std::vector<ConversionCheck> &checks)
{
    constexpr std::uint64_t Limit = 65535;
    std::uint64_t bytes = 0, nullable = 0;
    std::string grown;
    for (const ConversionCatalog::Column &column : catalog.columns) {
        nullable += column.nullable ? 1 : 0;
        const std::string &type = column.dataType;
        std::uint64_t size = 0;
        if (type.ends_with("text") || type.ends_with("blob") || type == "json") {
            // TEXT, BLOB and JSON values are stored apart, so only their length bytes and a
            // pointer of 8 count, however long the value: 1 + 8 for the tiny types up to 4 + 8 for
            // the long ones. Conversion therefore does not change their share.
            size = type.starts_with("tiny") ? 9 : type.starts_with("medium") ? 11 : type.starts_with("long") || type == "json" ? 12 : 10;
        } else if (column.octetLength > 0) {
            const ColumnConversionPlan *c = converted(plan, column.name);
            size = c != nullptr ? 4 * column.charLength : column.octetLength;
            // Variable-length types also store their length, in 1 byte up to 255 and in 2 above: a
            // converted varchar(255) counts 1020 + 2 = 1022.
            if (type == "varchar" || type == "varbinary")
                size += size > 255 ? 2 : 1;
            // Remembers a converted column that takes more than half the row by itself, such as a
            // varchar(10000) at 40,002 bytes; it is the best one to move out of the row.
            if (c != nullptr && size > Limit / 2)
                grown = column.name;
        } else {
            size = fixedBytes(column);
        }
        bytes += size;
    }
    // One bit for each nullable column, rounded up to whole bytes: 9 nullable columns take 2.
    bytes += (nullable + 7) / 8;
    if (bytes <= Limit)
        return;
    // With no such large column the advice names the plan's first column. Either way the name
    // belongs to a converted column, so the lookup below finds an entry and c can be used without
    // a test.
    const std::string column = grown.empty() ? plan.columns.front().column.original.name : grown;
    const ColumnConversionPlan *c = converted(plan, column);
    checks.push_back({true,
                      "A row of " + tableName(plan) + " would take up to " + std::to_string(bytes)
                          + " bytes in utf8mb4, more than the 65,535 a row may hold. Make " + QuoteIdentifier(column)
                          + " a TEXT column (stored apart from the row) first, for instance:",
                      "ALTER TABLE " + tableName(plan) + " MODIFY " + QuoteIdentifier(column) + " TEXT CHARACTER SET "
                          + c->column.original.charset + AttributesText(c->column.original) + ";"});
}

// Looks at the table from both ends, because a key can stand in this table or in another one that
// refers to it. InnoDB wants the text columns on both sides to have the same character set and
// collation, so neither side can be converted while the key exists.
void checkForeignKeys(const ConversionPlan &plan, const ConversionCatalog &catalog, std::vector<ConversionCheck> &checks)
{
    for (const ConversionCatalog::ForeignKey &key : catalog.foreignKeys) {
        const bool child = key.database == plan.database && key.table == plan.table;
        const bool parent = key.parentDatabase == plan.database && key.parentTable == plan.table;
        const auto names = [&](const std::vector<std::string> &columns) {
            return std::any_of(columns.begin(), columns.end(),
                               [&](const std::string &c) { return converted(plan, c) != nullptr; });
        };
        if (!(child && names(key.columns)) && !(parent && names(key.parentColumns)))
            continue;
        // The key belongs to the child table, so both ALTER statements go there, even when the
        // plan's table is the parent.
        const std::string holder = QuoteIdentifier(key.database) + "." + QuoteIdentifier(key.table);
        const std::string referenced = QuoteIdentifier(key.parentDatabase) + "." + QuoteIdentifier(key.parentTable);
        checks.push_back({true,
                          "Foreign key " + QuoteIdentifier(key.name) + " of " + holder + " (" + columnList(key.columns)
                              + ") references " + referenced + " (" + columnList(key.parentColumns)
                              + "): both sides must change together. Drop it, convert the columns of both tables, and "
                                "add it again:",
                          "ALTER TABLE " + holder + " DROP FOREIGN KEY " + QuoteIdentifier(key.name)
                              + ";\nkelmora-cli convert … (each side);\nALTER TABLE " + holder + " ADD CONSTRAINT "
                              + QuoteIdentifier(key.name) + " FOREIGN KEY (" + columnList(key.columns)
                              + ") REFERENCES " + referenced + " (" + columnList(key.parentColumns) + ") ON DELETE "
                              + key.onDelete + " ON UPDATE " + key.onUpdate + ";"});
    }
}

// The value a converted column will hold, as an expression over its stored
// bytes: UTF-8 where the bytes are well-formed UTF-8, else their reading in
// the column's set; in the collation it ends in.
std::string convertedExpression(const ColumnConversionPlan &column, std::uint64_t prefix)
{
    const std::string bytes = "CAST(" + QuoteIdentifier(column.column.original.name) + " AS BINARY)";
    const std::string utf8 = "CONVERT(" + bytes + " USING utf8mb4)";
    // The test converts the bytes to utf8mb4 and back: malformed UTF-8 does not return unchanged,
    // so IF takes the other reading. In a latin1 column, the bytes C3 A9 are well-formed and give
    // "é", while a lone E9 is not and is read as latin1, also "é". Two rows that differ today can
    // so become equal. The collation is part of the expression because it decides what counts as
    // equal, for instance "a" and "A".
    std::string expression = "IF(CAST(" + utf8 + " AS BINARY) = " + bytes + ", " + utf8 + ", CONVERT(CONVERT(" + bytes
        + " USING " + column.column.original.charset + ") USING utf8mb4)) COLLATE " + column.column.collation;
    // LEFT counts characters, as the prefix of a text index does.
    if (prefix > 0)
        expression = "LEFT(" + expression + ", " + std::to_string(prefix) + ")";
    return expression;
}

// Lets the server group the rows by the values they will hold, and reports each group of more than
// one row. This reads the table's rows, unlike the checks before it, and changes nothing.
void checkUnique(BatchConnection &connection, const ConversionPlan &plan, const ConversionCatalog &catalog,
                 std::vector<ConversionCheck> &checks)
{
    constexpr int GroupsNamed = 5;
    for (const ConversionCatalog::Index &index : catalog.indexes) {
        if (!index.unique || LowerCase(index.type) == "fulltext" || !touches(plan, index))
            continue;
        std::string groups, notNull, keys;
        for (std::size_t i = 0; i < index.parts.size(); ++i) {
            const ConversionCatalog::IndexPart &part = index.parts[i];
            const ColumnConversionPlan *c = converted(plan, part.column);
            groups += (i == 0 ? "" : ", ") + (c != nullptr ? convertedExpression(*c, part.prefix)
                                                           : QuoteIdentifier(part.column));
            // A UNIQUE index accepts any number of rows with NULL in a part, so such rows cannot
            // collide and are left out.
            notNull += (i == 0 ? "" : " AND ") + QuoteIdentifier(part.column) + " IS NOT NULL";
        }
        // Builds the arguments of CONCAT so that a row with the key id 7 and region eu reads
        // "id=7, region=eu"; GROUP_CONCAT then joins the rows of a group with "; ".
        for (std::size_t i = 0; i < plan.keyColumns.size(); ++i)
            keys += (i == 0 ? "" : ", ', ', ") + connection.quote(plan.keyColumns[i] + "=") + ", "
                + QuoteIdentifier(plan.keyColumns[i]);
        std::string order;
        for (const std::string &column : plan.keyColumns)
            order += (order.empty() ? "" : ", ") + QuoteIdentifier(column);
        // The third result column is a sample for the message: the smallest converted value of the
        // index's first part, in full length. The limit holds for each index, so a table with many
        // collisions yields at most five findings per index.
        const std::string sql = "SELECT GROUP_CONCAT(CONCAT(" + keys + ") ORDER BY " + order
            + " SEPARATOR '; '), COUNT(*), MIN(" + (converted(plan, index.parts.front().column) != nullptr
                                                        ? convertedExpression(*converted(plan, index.parts.front().column), 0)
                                                        : QuoteIdentifier(index.parts.front().column))
            + ") FROM " + tableName(plan) + " WHERE " + notNull + " GROUP BY " + groups
            + " HAVING COUNT(*) > 1 LIMIT " + std::to_string(GroupsNamed);
        connection.forEachRow(sql, [&](const RowView &row) {
            checks.push_back({true,
                              "UNIQUE index " + QuoteIdentifier(index.name) + " (" + partList(index)
                                  + "): the rows " + std::string(row.at(0)) + " would hold the same value \""
                                  + std::string(row.isNull(2) ? "" : row.at(2))
                                  + "\" once converted. Change or delete all but one of them first.",
                              {}});
        });
    }
}

// Gathers what the conversion cannot judge by itself. These entries do not refuse anything, so a
// loose text search is enough to find triggers and views worth a look.
void warnings(BatchConnection &connection, const ConversionPlan &plan, std::vector<ConversionCheck> &checks)
{
    for (const ColumnConversionPlan &column : plan.columns) {
        // The search is for a piece of text in lower case on both sides, so a column "name" also
        // matches a trigger that mentions only "username".
        const std::string name = connection.quote(LowerCase(column.column.original.name));
        connection.forEachRow("SELECT TRIGGER_NAME FROM INFORMATION_SCHEMA.TRIGGERS WHERE TRIGGER_SCHEMA = "
                                  + connection.quote(plan.database) + " AND EVENT_OBJECT_TABLE = "
                                  + connection.quote(plan.table) + " AND LOCATE(" + name
                                  + ", LOWER(ACTION_STATEMENT)) > 0",
                              [&](const RowView &row) {
                                  checks.push_back({false,
                                                    "Trigger " + QuoteIdentifier(row.at(0)) + " names "
                                                        + QuoteIdentifier(column.column.original.name)
                                                        + ": what it compares or copies turns utf8mb4 with the "
                                                          "column; check that it still does what it should.",
                                                    {}});
                              });
        // A view must mention both the quoted table name and the column, which keeps out views
        // that use a column of the same name from elsewhere. Only views in the table's own
        // database are searched.
        connection.forEachRow("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.VIEWS WHERE TABLE_SCHEMA = "
                                  + connection.quote(plan.database) + " AND LOCATE("
                                  + connection.quote(LowerCase(QuoteIdentifier(plan.table)))
                                  + ", LOWER(VIEW_DEFINITION)) > 0 AND LOCATE(" + name + ", LOWER(VIEW_DEFINITION)) > 0",
                              [&](const RowView &row) {
                                  checks.push_back({false,
                                                    "View " + QuoteIdentifier(row.at(0)) + " names "
                                                        + QuoteIdentifier(column.column.original.name)
                                                        + ": its column turns utf8mb4 too.",
                                                    {}});
                              });
    }
    // Added on every run, whatever the catalogue holds, so the list of findings is never empty.
    checks.push_back({false,
                      "The application's connection must change to utf8mb4 when the conversion ends (SET NAMES "
                      "utf8mb4, or its driver's charset setting): over a " + plan.columns.front().column.original.charset
                          + " connection, the UTF-8 it sends would be stored double-encoded from then on.",
                      {}});
}

} // namespace

// No check stops the others: after a refusal the rest still run, so the user sees all obstacles at
// once. Refusals come before warnings because of this order of calls.
std::vector<ConversionCheck> CheckConversion(BatchConnection &connection, const ConversionPlan &plan,
                                             const ConversionCatalog &catalog)
{
    std::vector<ConversionCheck> checks;
    checkIndexes(plan, catalog, checks);
    checkRowSize(plan, catalog, checks);
    checkForeignKeys(plan, catalog, checks);
    checkUnique(connection, plan, catalog, checks);
    warnings(connection, plan, checks);
    return checks;
}

ConversionCheck UnmappedByteCheck(const ConversionPlan &plan, const ColumnConversionPlan &column,
                                  const std::vector<std::string> &keyColumns, const std::vector<std::string> &key,
                                  unsigned char byte)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    // The upper and lower four bits each pick one digit: 0x81 gives 8 and 1.
    const std::string hex = std::string("0x") + Hex[byte >> 4] + Hex[byte & 15];
    return {true,
            "Row " + keyText(keyColumns, key) + " of " + QuoteIdentifier(column.column.original.name)
                + " holds the byte " + hex + ", which " + column.column.original.charset
                + " has no character for: it would turn into \"?\". Correct the value first, for instance:",
            "UPDATE " + tableName(plan) + " SET " + QuoteIdentifier(column.column.original.name) + " = … WHERE "
                + keyText(keyColumns, key) + ";"};
}

ConversionCheck TooLongCheck(const ConversionPlan &plan, const ColumnConversionPlan &column,
                             const std::vector<std::string> &keyColumns, const std::vector<std::string> &key,
                             std::uint64_t bytes, std::uint64_t limit)
{
    return {true,
            "Row " + keyText(keyColumns, key) + ": its value of " + QuoteIdentifier(column.column.original.name)
                + " takes " + std::to_string(bytes) + " bytes in UTF-8, more than the " + std::to_string(limit)
                + " a " + column.column.original.type + " holds. Make the column larger first, for instance:",
            "ALTER TABLE " + tableName(plan) + " MODIFY " + QuoteIdentifier(column.column.original.name) + " "
                + (limit <= 255 ? "TEXT" : "MEDIUMTEXT") + " CHARACTER SET " + column.column.original.charset
                + AttributesText(column.column.original) + ";"};
}

} // namespace kelmora
