/*
 * Builds the SQL text that pages through a table in key order, reads chosen rows again and writes
 * new column values by joining a chunk of rows to the table. Nothing here talks to a server: names
 * are quoted here, while key and value literals, charset and engine enter the text as given. Page
 * and row reads share one select list, so a result row holds the key parts in order and then the
 * column. Both update routes, the inline derived table and the temporary table (Create, then Fill,
 * then Update), end in joinAndSet, so both must supply columns k0, k1, ..., o and v.
 */
#include "ColumnStatements.h"

#include "ColumnRef.h"
#include "SqlText.h"

namespace kelmora {

namespace {

std::string tableName(const ColumnRef &ref)
{
    return QuoteIdentifier(ref.database) + '.' + QuoteIdentifier(ref.table);
}

std::string keyList(const std::vector<KeyPart> &key)
{
    std::string list;
    for (const KeyPart &part : key) {
        if (!list.empty())
            list += ", ";
        list += QuoteIdentifier(part.name);
    }
    return list;
}

// The key as it is read: an Ordinal part as its number, which is how the
// index orders it and how it is written back.
std::string selectedKey(const std::vector<KeyPart> &key)
{
    std::string list;
    for (const KeyPart &part : key) {
        if (!list.empty())
            list += ", ";
        list += QuoteIdentifier(part.name);
        // Adding 0 makes the server return the number instead of the text. Only the select list
        // does this: ORDER BY and the comparisons use the bare column, since an expression there
        // would keep the server from using the index.
        if (part.kind == KeyKind::Ordinal)
            list += "+0";
    }
    return list;
}

// (k1 > a) OR (k1 = a AND k2 > b) OR ... for the rows after a key; with
// "<" and "<=" for the last part, the rows up to one.
std::string keyCondition(const std::vector<KeyPart> &key, const KeyLiterals &bound, const char *compare,
                         const char *lastCompare)
{
    // For the key (a, b) and the bound (1, 2) with " > " twice, the text becomes (a > 1) OR (a = 1
    // AND b > 2). The bound needs one literal for each key part.
    std::string condition;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (i > 0)
            condition += " OR ";
        condition += '(';
        for (std::size_t j = 0; j < i; ++j)
            condition += QuoteIdentifier(key[j].name) + " = " + bound[j] + " AND ";
        // Only the last part takes lastCompare. With " <= " on an earlier part, the bound (1, 2)
        // would also let in (1, 3), which lies past it.
        condition += QuoteIdentifier(key[i].name) + (i + 1 == key.size() ? lastCompare : compare) + bound[i] + ')';
    }
    return condition;
}

std::string tuple(const KeyLiterals &key)
{
    // A key of one part stays bare, to match the bare name that RowsStatement puts before IN.
    if (key.size() == 1)
        return key.front();
    std::string text = "(";
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += key[i];
    }
    return text + ')';
}

} // namespace

std::string PageStatement(const ColumnRef &ref, const std::vector<KeyPart> &key, const KeyLiterals &after,
                          std::size_t limit, const KeyLiterals &upTo)
{
    std::string sql = "SELECT " + selectedKey(key) + ", " + QuoteIdentifier(ref.column) + " FROM " + tableName(ref);
    // The lower bound is exclusive, so passing the last key of one page as `after` does not read
    // that row twice. The upper bound is inclusive, so ranges that meet at a key neither share nor
    // lose its row.
    const std::string from = after.empty() ? std::string() : keyCondition(key, after, " > ", " > ");
    const std::string to = upTo.empty() ? std::string() : keyCondition(key, upTo, " < ", " <= ");
    // The parentheses are needed because AND binds tighter than OR, and both conditions are chains
    // of OR.
    if (!from.empty() && !to.empty())
        sql += " WHERE (" + from + ") AND (" + to + ')';
    else if (!from.empty() || !to.empty())
        sql += " WHERE " + from + to;
    // The order must be the one keyCondition compares by; otherwise the last row of a page would
    // not mark where the next one starts.
    return sql + " ORDER BY " + keyList(key) + " LIMIT " + std::to_string(limit);
}

std::string KeyAtStatement(const ColumnRef &ref, const std::vector<KeyPart> &key, std::uint64_t offset)
{
    // The offset counts from zero: 6000 asks for the 6001st row, and a table with fewer rows gives
    // no row at all.
    return "SELECT " + selectedKey(key) + " FROM " + tableName(ref) + " ORDER BY " + keyList(key) + " LIMIT 1 OFFSET "
        + std::to_string(offset);
}

std::string RowsStatement(const ColumnRef &ref, const std::vector<KeyPart> &key, const std::vector<KeyLiterals> &keys,
                          bool lock)
{
    const std::string names = keyList(key);
    std::string sql = "SELECT " + selectedKey(key) + ", " + QuoteIdentifier(ref.column) + " FROM " + tableName(ref)
        + " WHERE " + (key.size() == 1 ? names : '(' + names + ')') + " IN (";
    // `keys` must hold at least one key, as an empty IN list is not valid SQL.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0)
            sql += ", ";
        sql += tuple(keys[i]);
    }
    return sql + (lock ? ") FOR UPDATE" : ")");
}

namespace {

// target.k1 = chunk.k0 AND ... AND the guard, then the assignments.
std::string joinAndSet(const ColumnRef &ref, const std::vector<KeyPart> &key,
                       const std::vector<std::string> &keepColumns, const std::string &charset)
{
    std::string sql;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (i > 0)
            sql += " AND ";
        sql += "target." + QuoteIdentifier(key[i].name) + " = chunk.k" + std::to_string(i);
    }
    const std::string column = QuoteIdentifier(ref.column);
    // The guard compares bytes, not text, because a collation may treat different strings as
    // equal, such as 'a' and 'A'. The old value is first converted to the column's charset, so
    // that both sides are in the same encoding.
    sql += " AND CAST(target." + column + " AS BINARY) = CAST(CONVERT(chunk.o USING " + charset + ") AS BINARY)";
    sql += " SET target." + column + " = chunk.v";
    // Assigning such a column to itself counts as setting it, which keeps ON UPDATE
    // CURRENT_TIMESTAMP from firing.
    for (const std::string &keep : keepColumns) {
        const std::string name = QuoteIdentifier(keep);
        sql += ", target." + name + " = target." + name;
    }
    return sql;
}

} // namespace

std::string UpdateStatement(const ColumnRef &ref, const std::vector<KeyPart> &key,
                            const std::vector<std::string> &keepColumns, const std::vector<NewValue> &rows,
                            const std::string &charset)
{
    // The chunk is a derived table: its first SELECT names the columns (k0,
    // k1, ..., o, v), the others follow it.
    std::string chunk = "SELECT ";
    // `rows` must not be empty: the first row is read without a check and gives the chunk its
    // column names.
    for (std::size_t i = 0; i < key.size(); ++i)
        chunk += rows.front().key[i] + " AS k" + std::to_string(i) + ", ";
    chunk += rows.front().old + " AS o, " + rows.front().value + " AS v";
    for (std::size_t r = 1; r < rows.size(); ++r) {
        chunk += " UNION ALL SELECT ";
        for (const std::string &literal : rows[r].key)
            chunk += literal + ", ";
        chunk += rows[r].old + ", " + rows[r].value;
    }

    return "UPDATE " + tableName(ref) + " AS target JOIN (" + chunk + ") AS chunk ON "
        + joinAndSet(ref, key, keepColumns, charset);
}

namespace ChunkTable {

std::string Create(const ColumnRef &ref, const std::vector<KeyPart> &key, const std::string &engine)
{
    // CREATE ... SELECT takes the key columns' types from the table itself, and LIMIT 0 copies no
    // rows. As o and v are declared but not selected, they come before k0, k1, ... in the new
    // table.
    std::string sql = "CREATE TEMPORARY TABLE " + QuoteIdentifier(Name)
        + " (o LONGTEXT CHARACTER SET utf8mb4, v LONGTEXT CHARACTER SET utf8mb4)";
    if (!engine.empty())
        sql += " ENGINE=" + engine;
    sql += " SELECT ";
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (i > 0)
            sql += ", ";
        sql += QuoteIdentifier(key[i].name) + " AS k" + std::to_string(i);
    }
    return sql + " FROM " + tableName(ref) + " LIMIT 0";
}

std::string Fill(const std::vector<KeyPart> &key, const std::vector<NewValue> &rows)
{
    // The columns are named because their order here, key first, differs from the order in the
    // table. As in UpdateStatement, `rows` must not be empty.
    std::string sql = "INSERT INTO " + QuoteIdentifier(Name) + " (";
    for (std::size_t i = 0; i < key.size(); ++i)
        sql += "k" + std::to_string(i) + ", ";
    sql += "o, v) VALUES ";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        sql += r == 0 ? "(" : ", (";
        for (const std::string &literal : rows[r].key)
            sql += literal + ", ";
        sql += rows[r].old + ", " + rows[r].value + ')';
    }
    return sql;
}

std::string Update(const ColumnRef &ref, const std::vector<KeyPart> &key, const std::vector<std::string> &keepColumns,
                   const std::string &charset)
{
    // This joins whatever rows the temporary table holds at that moment, and must run on the
    // session that created it, since no other session sees it.
    return "UPDATE " + tableName(ref) + " AS target JOIN " + QuoteIdentifier(Name) + " AS chunk ON "
        + joinAndSet(ref, key, keepColumns, charset);
}

} // namespace ChunkTable

} // namespace kelmora
