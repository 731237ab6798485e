#include "ColumnStatements.h"

#include "ColumnJob.h"
#include "SqlText.h"

namespace kelmora {

namespace {

std::string tableName(const ColumnRef &ref)
{
    return QuoteIdentifier(ref.database) + '.' + QuoteIdentifier(ref.table);
}

std::string keyList(const std::vector<std::string> &keyColumns)
{
    std::string list;
    for (const std::string &column : keyColumns) {
        if (!list.empty())
            list += ", ";
        list += QuoteIdentifier(column);
    }
    return list;
}

// (k1 > a) OR (k1 = a AND k2 > b) OR ...
std::string afterCondition(const std::vector<std::string> &keyColumns, const KeyLiterals &after)
{
    std::string condition;
    for (std::size_t i = 0; i < keyColumns.size(); ++i) {
        if (i > 0)
            condition += " OR ";
        condition += '(';
        for (std::size_t j = 0; j < i; ++j)
            condition += QuoteIdentifier(keyColumns[j]) + " = " + after[j] + " AND ";
        condition += QuoteIdentifier(keyColumns[i]) + " > " + after[i] + ')';
    }
    return condition;
}

std::string tuple(const KeyLiterals &key)
{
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

std::string PageStatement(const ColumnRef &ref, const std::vector<std::string> &keyColumns,
                          const KeyLiterals &after, std::size_t limit)
{
    const std::string keys = keyList(keyColumns);
    std::string sql = "SELECT " + keys + ", " + QuoteIdentifier(ref.column) + " FROM " + tableName(ref);
    if (!after.empty())
        sql += " WHERE " + afterCondition(keyColumns, after);
    return sql + " ORDER BY " + keys + " LIMIT " + std::to_string(limit);
}

std::string RowsStatement(const ColumnRef &ref, const std::vector<std::string> &keyColumns,
                          const std::vector<KeyLiterals> &keys, bool lock)
{
    const std::string names = keyList(keyColumns);
    std::string sql = "SELECT " + names + ", " + QuoteIdentifier(ref.column) + " FROM " + tableName(ref) + " WHERE "
        + (keyColumns.size() == 1 ? names : '(' + names + ')') + " IN (";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0)
            sql += ", ";
        sql += tuple(keys[i]);
    }
    return sql + (lock ? ") FOR UPDATE" : ")");
}

std::string UpdateStatement(const ColumnRef &ref, const std::vector<std::string> &keyColumns,
                            const std::vector<std::string> &keepColumns, const std::vector<NewValue> &rows,
                            const std::string &guardCharset)
{
    const bool guarded = !guardCharset.empty();
    // The chunk is a derived table: its first row names the columns (k0, k1,
    // ..., o, v), the others follow as a table value constructor.
    std::string chunk = "SELECT ";
    for (std::size_t i = 0; i < keyColumns.size(); ++i)
        chunk += rows.front().key[i] + " AS k" + std::to_string(i) + ", ";
    if (guarded)
        chunk += rows.front().old + " AS o, ";
    chunk += rows.front().value + " AS v";
    for (std::size_t r = 1; r < rows.size(); ++r) {
        chunk += r == 1 ? " UNION ALL VALUES (" : ", (";
        for (const std::string &literal : rows[r].key)
            chunk += literal + ", ";
        if (guarded)
            chunk += rows[r].old + ", ";
        chunk += rows[r].value + ')';
    }

    std::string sql = "UPDATE " + tableName(ref) + " AS target JOIN (" + chunk + ") AS chunk ON ";
    for (std::size_t i = 0; i < keyColumns.size(); ++i) {
        if (i > 0)
            sql += " AND ";
        sql += "target." + QuoteIdentifier(keyColumns[i]) + " = chunk.k" + std::to_string(i);
    }
    const std::string column = QuoteIdentifier(ref.column);
    if (guarded)
        sql += " AND CAST(target." + column + " AS BINARY) = CAST(CONVERT(chunk.o USING " + guardCharset
            + ") AS BINARY)";
    sql += " SET target." + column + " = chunk.v";
    for (const std::string &keep : keepColumns) {
        const std::string name = QuoteIdentifier(keep);
        sql += ", target." + name + " = target." + name;
    }
    return sql;
}

} // namespace kelmora
