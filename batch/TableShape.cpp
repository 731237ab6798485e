/*
 * Reads INFORMATION_SCHEMA into one record per base table, picks from it the key that tells the
 * rows apart, and describes what a column job may work on. readCatalog and chooseKey serve both
 * entry points: DescribeColumn throws at the first thing that rules its column out, while
 * ListTextColumns notes reasons and goes on. KeyLiteral later turns key values into SQL by the
 * KeyPart that DescribeColumn built. The chunk limits and RefuseUnsafeWrite rely on the Galera
 * facts stored in the same shape, so DescribeColumn comes first.
 */
#include "TableShape.h"

#include "BatchConnection.h"
#include "ColumnRef.h"
#include "Exception.h"
#include "SystemSchema.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>

namespace kelmora {

namespace {

std::string lower(std::string_view text)
{
    std::string result(text);
    // std::tolower is undefined for negative values other than EOF, and a byte of a non-ASCII name
    // is negative where char is signed; hence the cast.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return result;
}

bool oneOf(std::string_view value, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), value) != names.end();
}

// Names of character sets and collations go into statements as they are:
// only a plain name will do.
bool isPlainName(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

// The server's text of a number, which it reads back as the same number.
bool isNumberText(std::string_view text)
{
    // One digit at least must occur, so "", "-" and "e" are no numbers and KeyLiteral quotes them
    // instead.
    bool digit = false;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)))
            digit = true;
        else if (c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E')
            return false;
    }
    return digit;
}

std::string tableLabel(std::string_view database, std::string_view table)
{
    return "Table `" + std::string(database) + "`.`" + std::string(table) + "`";
}

std::string orEmpty(const RowView &row, unsigned i)
{
    return row.isNull(i) ? std::string() : std::string(row.at(i));
}

// One column as the catalogue describes it.
struct CatalogColumn {
    std::string name, dataType, extra, charset, collation;
    bool nullable = true;
    unsigned precision = 0; // fractional digits of a temporal type
};

// One index that keeps its rows apart: its name and columns, in the
// catalogue's order.
struct UniqueIndex {
    std::string name;
    std::vector<std::string> columns;
    // Set when a column may be NULL or a part is an expression. A UNIQUE index admits several rows
    // with NULL, so such an index cannot tell rows apart.
    bool nullable = false;
};

bool isFloating(const CatalogColumn &column)
{
    return oneOf(lower(column.dataType), {"float", "double", "real"});
}

// Compares without regard to case. The result points into `columns` and is valid only while that
// vector is unchanged; nullptr means no such column.
const CatalogColumn *findColumn(const std::vector<CatalogColumn> &columns, std::string_view name)
{
    const std::string wanted = lower(name);
    const auto it = std::find_if(columns.begin(), columns.end(),
                                 [&](const CatalogColumn &c) { return lower(c.name) == wanted; });
    return it == columns.end() ? nullptr : &*it;
}

// Fills only the fields that the part's kind needs. A datetime with precision 6 gets
// "DATETIME(6)", one with precision 0 plain "DATETIME", and a date just "DATE". A timestamp is
// cast to DATETIME as well, since CAST has no TIMESTAMP type.
KeyPart keyPartOf(const CatalogColumn &column)
{
    KeyPart part;
    part.name = column.name;
    part.kind = KeyKindOf(column.dataType);
    const std::string type = lower(column.dataType);
    if (part.kind == KeyKind::Temporal) {
        const std::string fraction = column.precision > 0 ? "(" + std::to_string(column.precision) + ")" : "";
        part.castType = type == "date" ? "DATE" : type == "time" ? "TIME" + fraction : "DATETIME" + fraction;
    } else if (part.kind == KeyKind::Text && isPlainName(column.charset) && isPlainName(column.collation)) {
        // Set together or not at all: KeyLiteral tests only the character set before it writes
        // both names into the statement.
        part.charset = column.charset;
        part.collation = column.collation;
    }
    return part;
}

// The key a job walks the table by: the primary key, or else the UNIQUE
// index of NOT NULL columns, none FLOAT or DOUBLE, with the fewest columns.
// A floating-point column cannot be written back exactly from its text, so a
// row keyed by one could never be found again. Empty with `why` set when
// there is none.
std::optional<UniqueIndex> chooseKey(const std::vector<UniqueIndex> &indexes,
                                     const std::vector<CatalogColumn> &columns, std::string &why)
{
    // The first floating-point column of the index, or nullptr; the message below names it for a
    // primary key.
    const auto floating = [&](const UniqueIndex &index) -> const CatalogColumn * {
        for (const std::string &name : index.columns)
            if (const CatalogColumn *column = findColumn(columns, name); column != nullptr && isFloating(*column))
                return column;
        return nullptr;
    };
    const CatalogColumn *floatingPrimary = nullptr;
    const UniqueIndex *best = nullptr;
    // A usable primary key wins at once, wherever it stands in the list and however many columns
    // it has. One with a floating-point column is only remembered for the message, and the search
    // goes on among the other indexes.
    for (const UniqueIndex &index : indexes) {
        const CatalogColumn *floats = floating(index);
        if (index.name == "PRIMARY") {
            if (floats == nullptr)
                return index;
            floatingPrimary = floats;
            continue;
        }
        // The strict comparison keeps the earlier index on a tie: with a(2 columns), b(1) and
        // c(1), b replaces a and c does not replace b.
        if (!index.nullable && floats == nullptr && (best == nullptr || index.columns.size() < best->columns.size()))
            best = &index;
    }
    if (best != nullptr)
        return *best;
    // Either reads after the table's name, and as the reason a scan skips it.
    why = floatingPrimary != nullptr
        ? "has a primary key on the floating-point column `" + floatingPrimary->name
            + "`, whose values cannot be matched exactly, and no UNIQUE index of NOT NULL columns to use instead"
        : "has no primary key and no UNIQUE index of NOT NULL columns: its rows cannot be told apart safely";
    return std::nullopt;
}

// What the catalogue says of the base tables of one database (or of one
// table of it): enough to choose a key and the columns to repair.
struct CatalogTable {
    std::uint64_t estimatedRows = 0, averageRowBytes = 0;
    bool transactional = false;
    std::string engine;
    std::vector<CatalogColumn> columns;
    std::vector<UniqueIndex> indexes;
};

std::map<std::string, CatalogTable> readCatalog(BatchConnection &connection, const std::string &database,
                                                const std::string *table)
{
    // One condition serves all three statements. Its names carry no table alias, which works in
    // the join too because ENGINES has neither a TABLE_SCHEMA nor a TABLE_NAME column.
    std::string where = " WHERE TABLE_SCHEMA = " + connection.quote(database);
    if (table != nullptr)
        where += " AND TABLE_NAME = " + connection.quote(*table);

    // The map keeps the tables sorted by name, and ListTextColumns returns them in that order.
    std::map<std::string, CatalogTable> tables;
    // An engine the server does not list as transactional is taken as one
    // that cannot roll back: its backup lines go to the disk first.
    connection.forEachRow("SELECT t.TABLE_NAME, t.TABLE_ROWS, t.AVG_ROW_LENGTH, e.TRANSACTIONS, t.ENGINE"
                          " FROM INFORMATION_SCHEMA.TABLES AS t LEFT JOIN INFORMATION_SCHEMA.ENGINES AS e"
                          " ON e.ENGINE = t.ENGINE"
                              + where + " AND t.TABLE_TYPE = 'BASE TABLE'",
                          [&](const RowView &row) {
                              // Only this statement creates entries. The two below look their
                              // table up and drop rows without one, so the columns of views never
                              // get in.
                              CatalogTable &found = tables[std::string(row.at(0))];
                              // The estimates may be NULL, which std::stoull could not parse; they
                              // become 0, the same as an empty table.
                              found.estimatedRows = row.isNull(1) ? 0 : std::stoull(std::string(row.at(1)));
                              found.averageRowBytes = row.isNull(2) ? 0 : std::stoull(std::string(row.at(2)));
                              found.transactional = !row.isNull(3) && lower(row.at(3)) == "yes";
                              found.engine = orEmpty(row, 4);
                          });
    connection.forEachRow("SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE, EXTRA, CHARACTER_SET_NAME, COLLATION_NAME,"
                          " IS_NULLABLE, DATETIME_PRECISION FROM INFORMATION_SCHEMA.COLUMNS"
                              + where + " ORDER BY TABLE_NAME, ORDINAL_POSITION",
                          [&](const RowView &row) {
                              const auto it = tables.find(std::string(row.at(0)));
                              if (it == tables.end())
                                  return;
                              // The values are matched to the fields of CatalogColumn by position,
                              // so a field added or moved there must be added or moved here.
                              it->second.columns.push_back(
                                  {std::string(row.at(1)), std::string(row.at(2)), orEmpty(row, 3),
                                   orEmpty(row, 4), orEmpty(row, 5), lower(orEmpty(row, 6)) == "yes",
                                   row.isNull(7) ? 0u : static_cast<unsigned>(std::stoul(std::string(row.at(7))))});
                          });
    // In the catalogue's order, which is the order SHOW INDEX lists them in.
    connection.forEachRow("SELECT TABLE_NAME, INDEX_NAME, COLUMN_NAME, NULLABLE FROM INFORMATION_SCHEMA.STATISTICS"
                              + where + " AND NON_UNIQUE = 0",
                          [&](const RowView &row) {
                              const auto it = tables.find(std::string(row.at(0)));
                              if (it == tables.end())
                                  return;
                              std::vector<UniqueIndex> &indexes = it->second.indexes;
                              const std::string name(row.at(1));
                              // The catalogue gives one row per index part. The first row of a
                              // name makes the entry and later ones extend it, so an index on (a,
                              // b) ends as one entry with two columns.
                              auto index = std::find_if(indexes.begin(), indexes.end(),
                                                        [&](const UniqueIndex &i) { return i.name == name; });
                              if (index == indexes.end())
                                  index = indexes.insert(indexes.end(), UniqueIndex{name, {}, false});
                              // A part on an expression (MySQL's functional
                              // index) names no column: no key to walk by.
                              if (row.isNull(2))
                                  index->nullable = true;
                              else
                                  index->columns.emplace_back(row.at(2));
                              // One nullable part marks the whole index, and a later NOT NULL part
                              // must not clear the mark.
                              index->nullable = index->nullable || lower(orEmpty(row, 3)) == "yes";
                          });
    return tables;
}

bool hasColumn(const std::vector<std::string> &names, std::string_view name)
{
    const std::string wanted = lower(name);
    return std::any_of(names.begin(), names.end(), [&](const std::string &n) { return lower(n) == wanted; });
}

} // namespace

// Types not listed here, such as char and varchar, fall through to Text, where the character set
// and collation decide how values compare.
KeyKind KeyKindOf(std::string_view dataType)
{
    const std::string type = lower(dataType);
    if (oneOf(type, {"tinyint", "smallint", "mediumint", "int", "bigint", "decimal", "float", "double", "year"}))
        return KeyKind::Number;
    if (oneOf(type, {"enum", "set", "bit"}))
        return KeyKind::Ordinal;
    if (oneOf(type, {"date", "datetime", "timestamp", "time"}))
        return KeyKind::Temporal;
    if (oneOf(type, {"binary", "varbinary", "tinyblob", "blob", "mediumblob", "longblob"}))
        return KeyKind::Bytes;
    return KeyKind::Text;
}

bool IsTextType(std::string_view dataType)
{
    return oneOf(lower(dataType), {"char", "varchar", "tinytext", "text", "mediumtext", "longtext", "json"});
}

bool IsGeneratedExtra(std::string_view extra)
{
    // The two words are sought together because "generated" alone also occurs in
    // DEFAULT_GENERATED.
    const std::string text = lower(extra);
    return text.find("virtual generated") != std::string::npos || text.find("stored generated") != std::string::npos
        || text.find("persistent generated") != std::string::npos;
}

std::string KeyLiteral(BatchConnection &connection, const KeyPart &part, std::string_view value)
{
    // The kinds that cannot be written in their own form leave the switch and end as a plain
    // quoted string: a number or ordinal that is not number text, and a text part without a
    // character set.
    switch (part.kind) {
    case KeyKind::Number:
    case KeyKind::Ordinal:
        if (isNumberText(value))
            return std::string(value);
        break;
    case KeyKind::Temporal:
        // The type carries the column's precision, so a value ending in .123456 cast to
        // DATETIME(6) keeps its fraction; plain DATETIME would round it away and the row would not
        // match.
        return "CAST(" + connection.quote(value) + " AS " + part.castType + ')';
    case KeyKind::Bytes: {
        static constexpr std::array<char, 16> Hex{'0', '1', '2', '3', '4', '5', '6', '7',
                                                  '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
        std::string literal = "X'";
        for (const char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            // High half first: byte 0x0A adds "0A". An empty value gives X'', the empty binary
            // string.
            literal += Hex[byte >> 4];
            literal += Hex[byte & 15];
        }
        return literal + '\'';
    }
    case KeyKind::Text:
        // In the key's own character set and collation, so that the server
        // compares it as the index does (and can use the index in a join).
        if (!part.charset.empty())
            return "CONVERT(" + connection.quote(value) + " USING " + part.charset + ") COLLATE " + part.collation;
        break;
    }
    return connection.quote(value);
}

TableShape DescribeColumn(BatchConnection &connection, ColumnRef &ref)
{
    // Asked before any statement is sent, so a system schema is refused whether or not the table
    // exists.
    if (IsSystemSchema(ref.database))
        throw EDatabaseError(SystemSchemaRefusal(ref.database) + ".");
    std::map<std::string, CatalogTable> tables = readCatalog(connection, ref.database, &ref.table);
    const auto found = tables.find(ref.table);
    if (found == tables.end())
        throw EDatabaseError(tableLabel(ref.database, ref.table) + " does not exist or is not a base table.");
    const CatalogTable &table = found->second;

    TableShape shape;
    shape.estimatedRows = table.estimatedRows;
    shape.averageRowBytes = table.averageRowBytes;
    shape.transactional = table.transactional;
    shape.engine = table.engine;
    shape.cluster = ReadGaleraState(connection);
    // Columns with an ON UPDATE clause change by themselves when a row is written; they are listed
    // so that a job can keep their values.
    for (const CatalogColumn &column : table.columns)
        if (lower(column.extra).find("on update") != std::string::npos)
            shape.keepColumns.push_back(column.name);

    std::string why;
    const std::optional<UniqueIndex> key = chooseKey(table.indexes, table.columns, why);
    if (!key)
        throw EDatabaseError(tableLabel(ref.database, ref.table) + " " + why + ", so it is left alone.");
    const CatalogColumn *target = findColumn(table.columns, ref.column);
    if (target == nullptr)
        throw EDatabaseError(tableLabel(ref.database, ref.table) + " has no column `" + ref.column + "`.");
    // From here on the caller's `ref` and the messages below carry the catalogue's spelling: a
    // request for `TITLE` becomes `title` if the column is named so.
    ref.column = target->name;
    if (!IsTextType(target->dataType))
        throw EDatabaseError("Column `" + ref.column + "` holds " + target->dataType + ", not text.");
    if (IsGeneratedExtra(target->extra))
        throw EDatabaseError("Column `" + ref.column + "` is generated from other columns and cannot be written.");
    // A NULL character set was read as an empty string, which is no plain name. The check also
    // covers the name that goes on into `shape.charset`.
    if (!isPlainName(target->charset))
        throw EDatabaseError("Column `" + ref.column + "` has no character set of its own (binary JSON) and is left alone.");
    // The job finds its rows by these values, so changing one would lose the row it belongs to.
    // Only the chosen key counts; a column of another UNIQUE index passes.
    if (hasColumn(key->columns, ref.column))
        throw EDatabaseError("Column `" + ref.column + "` is part of the key " + key->name + " and is left alone.");
    shape.charset = target->charset;
    shape.keyName = key->name;
    for (const std::string &name : key->columns) {
        const CatalogColumn *column = findColumn(table.columns, name);
        // Indexes and columns come from separate statements, so a table altered between them can
        // leave an index naming a column that was not read.
        if (column == nullptr)
            throw EDatabaseError(tableLabel(ref.database, ref.table) + " has no column `" + name + "`.");
        // `key` and `keyColumns` grow together: the same position in both means the same column.
        shape.key.push_back(keyPartOf(*column));
        shape.keyColumns.push_back(column->name);
    }
    return shape;
}

std::size_t ChunkRowsFor(const TableShape &shape, std::size_t rows)
{
    // A limit of 0 means none. Asked for 5000 rows, a limit of 1000 gives 1000, a limit of 8000
    // gives 5000, and 0 gives 5000 as well.
    const std::size_t limit = shape.cluster.chunkRowLimit(shape.averageRowBytes);
    return limit == 0 ? rows : std::min(rows, limit);
}

std::size_t ChunkBytesFor(const TableShape &shape, std::size_t bytes)
{
    // The same rule as for rows, but this limit does not depend on the table's average row size.
    const std::size_t limit = shape.cluster.chunkByteLimit();
    return limit == 0 ? bytes : std::min(bytes, limit);
}

void RefuseUnsafeWrite(const TableShape &shape, const ColumnRef &ref)
{
    // The node is asked first, since its state rules out a write to whichever table. Its refusal
    // is thrown as it stands, while the engine's continues a sentence that starts with the table's
    // name.
    if (const std::optional<std::string> node = shape.cluster.nodeRefusal())
        throw EDatabaseError(*node);
    if (const std::optional<std::string> engine = shape.cluster.engineRefusal(shape.engine))
        throw EDatabaseError(tableLabel(ref.database, ref.table) + " " + *engine);
}

std::vector<TableColumns> ListTextColumns(BatchConnection &connection)
{
    std::vector<TableColumns> result;
    for (auto &[name, table] : readCatalog(connection, connection.database(), nullptr)) {
        TableColumns listed;
        listed.table = name;
        listed.estimatedRows = table.estimatedRows;
        // chooseKey writes the reason only when it finds no key, so `skipReason` stays empty for a
        // table that can be worked on.
        const std::optional<UniqueIndex> key = chooseKey(table.indexes, table.columns, listed.skipReason);
        for (const CatalogColumn &column : table.columns) {
            // These columns are left out without a reason. Key columns can be recognised only when
            // a key was found.
            if (!IsTextType(column.dataType) || IsGeneratedExtra(column.extra) || (key && hasColumn(key->columns, column.name)))
                continue;
            if (!isPlainName(column.charset))
                listed.skippedColumns.push_back({column.name, "no character set (binary JSON)"});
            else
                listed.columns.push_back(column.name);
        }
        // Without a key nothing in the table can be repaired, but it stays in the result with its
        // `skipReason`, so that the caller can report it.
        if (!key)
            listed.columns.clear();
        result.push_back(std::move(listed));
    }
    return result;
}

} // namespace kelmora
