/*
 * Turns the names a user gives into the tables and columns a job works on. ChooseTables checks
 * every named table against the catalogue's list, then filters that list, so its order is kept and
 * a table named twice comes once; IsColumnChosen narrows the columns of those tables. Names are
 * compared exactly, letter case included.
 */
#include "TableChoice.h"

#include "BatchConnection.h"
#include "Exception.h"
#include "TableShape.h"

#include <algorithm>

namespace kelmora {

namespace {

bool contains(const std::vector<std::string> &names, const std::string &name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The table of "table.column": up to the last dot, since a column's name
// may not hold one while a table's may.
std::string tableOf(const std::string &column)
{
    const std::size_t dot = column.rfind('.');
    // "shop.orders.note" gives the table "shop.orders"; "note", ".note" and "orders." are refused.
    if (dot == std::string::npos || dot == 0 || dot + 1 == column.size())
        throw EDatabaseError("\"" + column + "\" names no column: give it as TABLE.COLUMN.");
    return column.substr(0, dot);
}

} // namespace

std::vector<std::string> ChooseTables(BatchConnection &connection, const TableChoice &choice)
{
    std::vector<std::string> found;
    for (const TableColumns &table : ListTextColumns(connection))
        found.push_back(table.table);
    // Excluded tables are checked as well: a misspelt one would otherwise leave its table in the
    // job unnoticed.
    std::vector<std::string> named = choice.tables;
    named.insert(named.end(), choice.excludeTables.begin(), choice.excludeTables.end());
    for (const std::string &column : choice.columns)
        named.push_back(tableOf(column));
    for (const std::string &name : named)
        if (!contains(found, name))
            throw EDatabaseError("Database `" + connection.database() + "` has no base table `" + name
                                 + "`; nothing was read.");
    std::vector<std::string> chosen;
    for (const std::string &name : found) {
        // A table has to pass all three filters: with tables a and b, b excluded and only a column
        // of b named, nothing is chosen.
        if (!choice.tables.empty() && !contains(choice.tables, name))
            continue;
        if (contains(choice.excludeTables, name))
            continue;
        // Columns named: only their tables are read.
        if (!choice.columns.empty()
            && std::none_of(choice.columns.begin(), choice.columns.end(),
                            [&](const std::string &column) { return tableOf(column) == name; }))
            continue;
        chosen.push_back(name);
    }
    return chosen;
}

bool IsColumnChosen(const TableChoice &choice, const std::string &table, const std::string &column)
{
    return choice.columns.empty() || contains(choice.columns, table + "." + column);
}

} // namespace kelmora
