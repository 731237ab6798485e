#pragma once

#include "ColumnJob.h"
#include "TableShape.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelmora {

// Walks a column in key order, a page of rows per query (the query names the
// last key read, never an offset), and finds the rows a method changes.
class ColumnScanner {
public:
    ColumnScanner(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape, RepairMethod method,
                  std::size_t pageSize);

    // Reads the next page and appends its changes; false when no row was left.
    bool next(std::vector<PlannedChange> &changes);
    std::uint64_t rowsRead() const noexcept { return rowsRead_; }

private:
    BatchConnection &connection_;
    const ColumnRef &ref_;
    const TableShape &shape_;
    RepairMethod method_;
    std::size_t pageSize_;
    std::vector<std::string> after_; // key literals of the last row read
    std::uint64_t rowsRead_ = 0;
    bool finished_ = false;
};

} // namespace kelmora
