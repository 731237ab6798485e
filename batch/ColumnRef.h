#pragma once

#include <string>

namespace kelmora {

// A column of a table of a database, as the user names it.
struct ColumnRef {
    std::string database, table, column;
};

} // namespace kelmora
