#include "DatabaseScan.h"

#include "BatchConnection.h"
#include "ColumnScanner.h"
#include "Exception.h"
#include "TableShape.h"

#include <algorithm>
#include <map>
#include <set>

namespace kelmora {

namespace {

constexpr std::size_t PageSize = 10000;

} // namespace

DatabaseScan ScanDatabase(BatchConnection &connection, RepairMethod method, const std::vector<std::string> &tables,
                          std::size_t examples, ProgressSink *sink, const std::atomic<bool> *cancel)
{
    const std::string schema = connection.quote(connection.database());
    // Every base table, with its text columns (in the table's order) and
    // whether it has a primary key.
    struct Table {
        std::vector<std::string> textColumns;
        std::set<std::string> keyColumns;
        std::uint64_t estimatedRows = 0;
    };
    std::map<std::string, Table> found;
    connection.forEachRow("SELECT TABLE_NAME, TABLE_ROWS FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = " + schema
                              + " AND TABLE_TYPE = 'BASE TABLE'",
                          [&](const RowView &row) {
                              found[std::string(row.at(0))].estimatedRows =
                                  row.isNull(1) ? 0 : std::stoull(std::string(row.at(1)));
                          });
    connection.forEachRow("SELECT TABLE_NAME, COLUMN_NAME FROM INFORMATION_SCHEMA.STATISTICS WHERE TABLE_SCHEMA = "
                              + schema + " AND INDEX_NAME = 'PRIMARY'",
                          [&](const RowView &row) {
                              if (const auto it = found.find(std::string(row.at(0))); it != found.end())
                                  it->second.keyColumns.emplace(row.at(1));
                          });
    connection.forEachRow("SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE, EXTRA FROM INFORMATION_SCHEMA.COLUMNS"
                          " WHERE TABLE_SCHEMA = " + schema + " ORDER BY TABLE_NAME, ORDINAL_POSITION",
                          [&](const RowView &row) {
                              const auto it = found.find(std::string(row.at(0)));
                              if (it == found.end() || it->second.keyColumns.contains(std::string(row.at(1))))
                                  return;
                              if (IsTextType(row.at(2)) && row.at(3).find("GENERATED") == std::string_view::npos)
                                  it->second.textColumns.emplace_back(row.at(1));
                          });

    std::vector<std::string> names;
    if (tables.empty()) {
        for (const auto &[name, table] : found)
            names.push_back(name);
    } else {
        names = tables;
    }

    DatabaseScan scan;
    std::uint64_t total = 0;
    for (const std::string &name : names) {
        const auto it = found.find(name);
        if (it != found.end() && !it->second.keyColumns.empty())
            total += it->second.estimatedRows * it->second.textColumns.size();
    }
    std::uint64_t done = 0;
    for (const std::string &name : names) {
        const auto it = found.find(name);
        if (it == found.end()) {
            scan.skipped.push_back({name, "no such base table"});
            continue;
        }
        if (it->second.keyColumns.empty()) {
            scan.skipped.push_back({name, "no primary key"});
            continue;
        }
        for (const std::string &column : it->second.textColumns) {
            ColumnRef ref{connection.database(), name, column};
            const TableShape shape = DescribeColumn(connection, ref);
            ColumnScanner scanner(connection, ref, shape, method, PageSize);
            ColumnScan result{name, ref.column, 0, 0, {}, shape.keyColumns};
            std::vector<PlannedChange> changes;
            for (;;) {
                if (cancel != nullptr && cancel->load())
                    throw EAbort("Operation aborted");
                if (!scanner.next(changes))
                    break;
                result.changed += changes.size();
                for (PlannedChange &change : changes) {
                    if (result.examples.size() < examples)
                        result.examples.push_back(std::move(change));
                }
                changes.clear();
                if (sink != nullptr)
                    sink->progress(done + scanner.rowsRead(), std::max(total, done + scanner.rowsRead()));
            }
            result.rows = scanner.rowsRead();
            done += result.rows;
            scan.columns.push_back(std::move(result));
        }
    }
    return scan;
}

} // namespace kelmora
