#include "ColumnScanner.h"

#include "BatchConnection.h"
#include "ColumnStatements.h"

namespace kelmora {

ColumnScanner::ColumnScanner(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape,
                             RepairMethod method, std::size_t pageSize)
    : connection_(connection), ref_(ref), shape_(shape), method_(method), pageSize_(pageSize)
{
}

bool ColumnScanner::next(std::vector<PlannedChange> &changes)
{
    if (finished_)
        return false;
    const auto keys = static_cast<unsigned>(shape_.keyColumns.size());
    std::vector<std::string> last(keys);
    std::size_t read = 0;
    connection_.forEachRow(PageStatement(ref_, shape_.keyColumns, after_, pageSize_), [&](const RowView &row) {
        ++read;
        for (unsigned i = 0; i < keys; ++i)
            last[i].assign(row.at(i));
        if (row.isNull(keys) || row.lengths[keys] == 0)
            return;
        const std::string_view value = row.at(keys);
        std::string repaired = Repaired(method_, value);
        if (repaired != value && CanHold(shape_.charset, repaired))
            changes.push_back(PlannedChange{last, std::string(value), std::move(repaired)});
    });
    rowsRead_ += read;
    // A short page was the last one.
    finished_ = read < pageSize_;
    if (read == 0)
        return false;
    after_.clear();
    for (unsigned i = 0; i < keys; ++i)
        after_.push_back(KeyLiteral(connection_, shape_.keyKinds[i], last[i]));
    return true;
}

} // namespace kelmora
