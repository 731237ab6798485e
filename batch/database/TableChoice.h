#pragma once

#include <string>
#include <vector>

namespace kelmora {

class BatchConnection;

// The part of a database a whole-database job works on, as the user names it.
struct TableChoice {
    std::vector<std::string> tables;        // empty: every base table
    std::vector<std::string> excludeTables; // left out of those
    std::vector<std::string> columns;       // "table.column"; empty: every column of the tables
};

// The base tables chosen (those of `columns` only, when it names any), in
// name order, from the catalogue alone: nothing of a table is read. Throws EDatabaseError naming a table of `tables`,
// `excludeTables` or `columns` that is no base table of the database, so that
// a misspelt name stops the job before it starts.
std::vector<std::string> ChooseTables(BatchConnection &connection, const TableChoice &choice);

// Whether `columns` leaves the column in (every column, when it is empty).
bool IsColumnChosen(const TableChoice &choice, const std::string &table, const std::string &column);

} // namespace kelmora
