/*
 * Reads a table's engine, sizes, columns, indexes and foreign keys from INFORMATION_SCHEMA into
 * one ConversionCatalog, and derives key descriptions from it. ReadConversionCatalog runs its
 * queries one after another; those for indexes and foreign keys get one row per column and fold
 * neighbouring rows into one entry, so they depend on their ORDER BY. KeyShape then works on the
 * filled catalogue alone, without a connection: it looks up the index and columns of a given key
 * and turns each column into a KeyPart through KeyPartFor.
 */
#include "ConversionCatalog.h"

#include "BatchConnection.h"
#include "ColumnConversion.h"
#include "ColumnRef.h"
#include "Exception.h"
#include "SystemSchema.h"

#include <algorithm>

namespace kelmora {

namespace {

// NULL and an empty string look the same to the callers. Several catalogue fields are NULL as a
// matter of course, such as the charset of a numeric column.
std::string orEmpty(const RowView &row, unsigned i)
{
    return row.isNull(i) ? std::string() : std::string(row.at(i));
}

std::uint64_t number(const RowView &row, unsigned i)
{
    // NULL counts as 0, while text that does not start with a number makes std::stoull throw.
    return row.isNull(i) ? 0 : std::stoull(std::string(row.at(i)));
}

} // namespace

const ConversionCatalog::Column *ConversionCatalog::find(std::string_view name) const
{
    // Both sides are lowered because MySQL compares column names without regard to case. The
    // result points into `columns`, so it is valid only while the catalogue lives and that vector
    // is not changed.
    const std::string wanted = LowerCase(name);
    const auto it = std::find_if(columns.begin(), columns.end(), [&](const Column &c) { return LowerCase(c.name) == wanted; });
    return it == columns.end() ? nullptr : &*it;
}

std::string ConversionCatalog::indexNamed(const std::vector<std::string> &keyColumns) const
{
    // The first match wins, so the order of `indexes` matters: ReadConversionCatalog puts PRIMARY
    // first, ahead of another unique index on the same columns.
    for (const Index &index : indexes) {
        // Equal sizes also keep the parts[i] accesses below in range.
        if (!index.unique || index.parts.size() != keyColumns.size())
            continue;
        bool same = true;
        // A part with a prefix length rules the index out, because it holds only the start of each
        // value and not the whole key column.
        for (std::size_t i = 0; i < keyColumns.size(); ++i)
            same = same && LowerCase(index.parts[i].column) == LowerCase(keyColumns[i]) && index.parts[i].prefix == 0;
        if (same)
            return index.name;
    }
    return {};
}

ConversionCatalog ReadConversionCatalog(BatchConnection &connection, const std::string &database,
                                        const std::string &table)
{
    // The refusal comes before the first query, so nothing is read for a system schema.
    if (IsSystemSchema(database))
        throw EDatabaseError(SystemSchemaRefusal(database) + ".");
    // Both names are quoted as string values, not as identifiers, because the queries compare them
    // with catalogue columns.
    const std::string db = connection.quote(database), name = connection.quote(table);
    const std::string where = " WHERE TABLE_SCHEMA = " + db + " AND TABLE_NAME = " + name;
    ConversionCatalog catalog;
    bool found = false;
    // The LEFT JOIN keeps the table's row even when no engine row matches; TRANSACTIONS is then
    // NULL and the table counts as not transactional. Views are filtered out by TABLE_TYPE and so
    // end in the error below.
    connection.forEachRow("SELECT t.ENGINE, t.ROW_FORMAT, e.TRANSACTIONS, t.TABLE_ROWS, t.AVG_ROW_LENGTH,"
                          " t.DATA_LENGTH + t.INDEX_LENGTH, t.TABLE_COLLATION FROM INFORMATION_SCHEMA.TABLES AS t"
                          " LEFT JOIN INFORMATION_SCHEMA.ENGINES AS e ON e.ENGINE = t.ENGINE"
                          " WHERE t.TABLE_SCHEMA = " + db + " AND t.TABLE_NAME = " + name
                              + " AND t.TABLE_TYPE = 'BASE TABLE'",
                          [&](const RowView &row) {
                              found = true;
                              catalog.engine = orEmpty(row, 0);
                              catalog.rowFormat = orEmpty(row, 1);
                              catalog.transactional = LowerCase(orEmpty(row, 2)) == "yes";
                              catalog.estimatedRows = number(row, 3);
                              catalog.averageRowBytes = number(row, 4);
                              catalog.dataBytes = number(row, 5);
                              catalog.collation = orEmpty(row, 6);
                          });
    if (!found)
        throw EDatabaseError("Table `" + database + "`.`" + table + "` does not exist or is not a base table.");
    connection.forEachRow("SELECT COLUMN_NAME, DATA_TYPE, COLUMN_TYPE, CHARACTER_SET_NAME, COLLATION_NAME, EXTRA,"
                          " CHARACTER_MAXIMUM_LENGTH, CHARACTER_OCTET_LENGTH, DATETIME_PRECISION, IS_NULLABLE"
                          " FROM INFORMATION_SCHEMA.COLUMNS" + where + " ORDER BY ORDINAL_POSITION",
                          [&](const RowView &row) {
                              // The values fill Column by position, so the select list, this list
                              // and the order of the struct's fields must change together. Lengths
                              // and precision are NULL where they don't apply to a type, and
                              // become 0.
                              catalog.columns.push_back({orEmpty(row, 0), LowerCase(orEmpty(row, 1)), LowerCase(orEmpty(row, 2)),
                                                         orEmpty(row, 3), orEmpty(row, 4), orEmpty(row, 5),
                                                         number(row, 6), number(row, 7),
                                                         static_cast<unsigned>(number(row, 8)),
                                                         LowerCase(orEmpty(row, 9)) == "yes"});
                          });
    // The comparison with 'PRIMARY' yields 1 or 0, so descending order puts the primary key first.
    // The name then keeps an index's rows together, and SEQ_IN_INDEX puts its parts in key order.
    connection.forEachRow("SELECT INDEX_NAME, INDEX_TYPE, NON_UNIQUE, COLUMN_NAME, SUB_PART FROM"
                          " INFORMATION_SCHEMA.STATISTICS" + where + " ORDER BY INDEX_NAME = 'PRIMARY' DESC,"
                          " INDEX_NAME, SEQ_IN_INDEX",
                          [&](const RowView &row) {
                              const std::string index = orEmpty(row, 0);
                              // A new name starts a new index. The rows PRIMARY/a, PRIMARY/b, ix/c
                              // give two entries, the first with the parts a and b.
                              if (catalog.indexes.empty() || catalog.indexes.back().name != index)
                                  catalog.indexes.push_back({index, orEmpty(row, 1), row.at(2) == "0", {}});
                              // SUB_PART is NULL when the whole column is indexed, which becomes
                              // the prefix 0 that indexNamed asks for.
                              catalog.indexes.back().parts.push_back({orEmpty(row, 3), number(row, 4)});
                          });
    // The inner join drops primary and unique keys, which KEY_COLUMN_USAGE lists as well. The OR
    // takes in constraints held by this table and those pointing at it; one that refers to its own
    // table meets both sides but is still returned once.
    connection.forEachRow("SELECT k.CONSTRAINT_NAME, k.TABLE_SCHEMA, k.TABLE_NAME, k.COLUMN_NAME,"
                          " k.REFERENCED_TABLE_SCHEMA, k.REFERENCED_TABLE_NAME, k.REFERENCED_COLUMN_NAME,"
                          " r.UPDATE_RULE, r.DELETE_RULE FROM INFORMATION_SCHEMA.KEY_COLUMN_USAGE AS k"
                          " JOIN INFORMATION_SCHEMA.REFERENTIAL_CONSTRAINTS AS r"
                          " ON r.CONSTRAINT_SCHEMA = k.CONSTRAINT_SCHEMA AND r.CONSTRAINT_NAME = k.CONSTRAINT_NAME"
                          " AND r.TABLE_NAME = k.TABLE_NAME"
                          " WHERE (k.TABLE_SCHEMA = " + db + " AND k.TABLE_NAME = " + name + ")"
                          " OR (k.REFERENCED_TABLE_SCHEMA = " + db + " AND k.REFERENCED_TABLE_NAME = " + name + ")"
                          " ORDER BY k.TABLE_SCHEMA, k.TABLE_NAME, k.CONSTRAINT_NAME, k.ORDINAL_POSITION",
                          [&](const RowView &row) {
                              auto &keys = catalog.foreignKeys;
                              // Name, table and database together tell constraints apart, since
                              // the same name can occur in another database. They are also the
                              // first sort columns, so the rows of one constraint are neighbours.
                              if (keys.empty() || keys.back().name != orEmpty(row, 0)
                                  || keys.back().table != orEmpty(row, 2) || keys.back().database != orEmpty(row, 1))
                                  keys.push_back({orEmpty(row, 0), orEmpty(row, 1), orEmpty(row, 2), {},
                                                  orEmpty(row, 4), orEmpty(row, 5), {}, orEmpty(row, 7),
                                                  orEmpty(row, 8)});
                              // Both lists grow by one per row, so columns[i] refers to
                              // parentColumns[i].
                              keys.back().columns.push_back(orEmpty(row, 3));
                              keys.back().parentColumns.push_back(orEmpty(row, 6));
                          });
    connection.forEachRow("SELECT COLLATION_NAME FROM INFORMATION_SCHEMA.COLLATIONS WHERE CHARACTER_SET_NAME = "
                          "'utf8mb4' AND IS_DEFAULT = 'Yes'",
                          [&](const RowView &row) { catalog.defaultUtf8mb4Collation = orEmpty(row, 0); });
    // This fallback applies when the server reports no default collation for utf8mb4.
    if (catalog.defaultUtf8mb4Collation.empty())
        catalog.defaultUtf8mb4Collation = "utf8mb4_general_ci";
    return catalog;
}

KeyPart KeyPartFor(const ConversionCatalog::Column &column)
{
    KeyPart part;
    part.name = column.name;
    part.kind = KeyKindOf(column.dataType);
    if (part.kind == KeyKind::Temporal) {
        // The cast carries the column's fractional digits, so that they are not rounded away: a
        // datetime with precision 3 gives DATETIME(3), one with 0 plain DATETIME. DATE takes no
        // fraction, and temporal types other than date and time are cast as DATETIME.
        const std::string fraction = column.precision > 0 ? "(" + std::to_string(column.precision) + ")" : "";
        part.castType = column.dataType == "date" ? "DATE" : column.dataType == "time" ? "TIME" + fraction
                                                                                        : "DATETIME" + fraction;
    } else if (part.kind == KeyKind::Text) {
        part.charset = column.charset;
        part.collation = column.collation;
    }
    return part;
}

TableShape KeyShape(const ConversionCatalog &catalog, const ColumnRef &ref, const std::vector<std::string> &keyColumns)
{
    TableShape shape;
    // The name stays empty when no unique index covers exactly these columns; that alone is no
    // error here.
    shape.keyName = catalog.indexNamed(keyColumns);
    shape.transactional = catalog.transactional;
    shape.estimatedRows = catalog.estimatedRows;
    shape.averageRowBytes = catalog.averageRowBytes;
    shape.charset = "binary";
    // EXTRA can hold more than this one phrase, hence the search within the lowered text. The
    // columns found are those an update must assign to themselves to keep their values.
    for (const ConversionCatalog::Column &column : catalog.columns)
        if (LowerCase(column.extra).find("on update") != std::string::npos)
            shape.keepColumns.push_back(column.name);
    for (const std::string &name : keyColumns) {
        const ConversionCatalog::Column *column = catalog.find(name);
        if (column == nullptr)
            throw EDatabaseError("Table `" + ref.database + "`.`" + ref.table + "` has no column `" + name
                                 + "`, which the conversion's record names as its key.");
        shape.key.push_back(KeyPartFor(*column));
        // The catalogue's spelling is stored, which may differ in case from the name passed in.
        shape.keyColumns.push_back(column->name);
    }
    return shape;
}

} // namespace kelmora
