#pragma once

#include <string>
#include <string_view>

namespace kelmora {

// What a statement tells about the table it reads.
struct StatementTable {
    bool isSelect = false;
    // The table named after FROM exactly as written (quotes kept); empty
    // when the statement does not read exactly one table.
    std::string identifier;
    bool updatable() const { return !identifier.empty(); }
};

// Scans a statement as words separated by white space, commas and
// semicolons, skipping parenthesised groups and keeping quoted sections
// whole. A JOIN, a comma or a parenthesised group after the table (before
// WHERE, GROUP, ORDER, LIMIT, ROWS or the end), or a UNION, drops it.
StatementTable FindStatementTable(std::string_view sql);

} // namespace kelmora
