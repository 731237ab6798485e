/*
 * Scans the text columns of a database for values the repair method would change, and reports
 * counts, examples and skipped items without writing anything. ListTextColumns supplies the tables
 * and their columns; each column then gets its own ColumnScanner, which is drained page by page
 * before its tallies are read. Progress runs across all columns as one count, and the readings of
 * single-byte character sets are shared between columns.
 */
#include "DatabaseScan.h"

#include "BatchConnection.h"
#include "ColumnScanner.h"
#include "Exception.h"
#include "StoredBytes.h"
#include "TableShape.h"

#include <algorithm>
#include <map>

namespace kelmora {

namespace {

constexpr std::size_t PageSize = 10000;

// The map yields its entries sorted by layer text, and the stable sort keeps that order among
// equal counts, so the result is the same from run to run.
std::vector<LayerCount> mostFrequentFirst(const std::map<std::string, std::uint64_t> &counts)
{
    std::vector<LayerCount> families;
    for (const auto &[layers, values] : counts)
        families.push_back({layers, values});
    std::stable_sort(families.begin(), families.end(),
                     [](const LayerCount &a, const LayerCount &b) { return a.values > b.values; });
    return families;
}

} // namespace

DatabaseScan ScanDatabase(BatchConnection &connection, const RepairMethod &method, const std::vector<std::string> &tables,
                          std::size_t examples, ProgressSink *sink, const std::atomic<bool> *cancel)
{
    const std::vector<TableColumns> found = ListTextColumns(connection);
    std::vector<std::string> names = tables;
    // An empty list of tables means every table that ListTextColumns found.
    if (names.empty())
        for (const TableColumns &table : found)
            names.push_back(table.table);
    const auto lookUp = [&](const std::string &name) {
        return std::find_if(found.begin(), found.end(), [&](const TableColumns &t) { return t.table == name; });
    };

    DatabaseScan scan;
    std::uint64_t total = 0;
    // Each column is a separate pass over the table, so a table of 1000 rows with 3 text columns
    // adds 3000. Names that were not found add nothing here and are reported as skipped below.
    for (const std::string &name : names)
        if (const auto it = lookUp(name); it != found.end())
            total += it->estimatedRows * it->columns.size();
    std::uint64_t done = 0;
    // The reading of each single-byte set met, asked once; nullopt for the others.
    std::map<std::string, std::optional<StoredBytes>> sets;
    for (const std::string &name : names) {
        const auto it = lookUp(name);
        if (it == found.end()) {
            scan.skipped.push_back({name, {}, "no such base table"});
            continue;
        }
        if (!it->skipReason.empty()) {
            scan.skipped.push_back({name, {}, it->skipReason});
            continue;
        }
        for (const TableColumns::Skipped &column : it->skippedColumns)
            scan.skipped.push_back({name, column.column, column.reason});
        for (const std::string &column : it->columns) {
            ColumnRef ref{connection.database(), name, column};
            const TableShape shape = DescribeColumn(connection, ref);
            ColumnScanner scanner(connection, ref, shape, method, PageSize);
            ColumnScan result{name, ref.column, 0, 0, {}, {}, {}, shape.keyName, shape.keyColumns, shape.charset, {}};
            auto set = sets.find(shape.charset);
            if (set == sets.end()) {
                // An empty optional is stored too, so a charset that is not single-byte is also
                // asked about only once.
                std::optional<StoredBytes> reading;
                if (StoredBytes::IsSingleByteCharset(connection, shape.charset))
                    reading.emplace(connection, shape.charset);
                set = sets.emplace(shape.charset, std::move(reading)).first;
            }
            // Counting is switched on before the first page is read, so that the tally covers the
            // whole column. The scanner can be handed the map's element because std::map does not
            // move its elements when others are added.
            if (set->second)
                scanner.countStoredBytes(*set->second, examples);
            std::vector<PlannedChange> changes;
            for (;;) {
                // Cancelling is checked before each page. The exception discards the whole scan,
                // including columns already finished.
                if (cancel != nullptr && cancel->load())
                    throw EAbort("Operation aborted");
                if (!scanner.next(changes))
                    break;
                // The count includes every change, while only the first `examples` of them are
                // kept.
                result.changed += changes.size();
                for (PlannedChange &change : changes) {
                    if (result.examples.size() < examples)
                        result.examples.push_back(std::move(change));
                }
                changes.clear();
                // The total rests on estimates, so it is raised when more rows turn up: with 1000
                // estimated and 1200 read, the sink gets 1200 of 1200 and not a count beyond its
                // total.
                if (sink != nullptr)
                    sink->progress(done + scanner.rowsRead(), std::max(total, done + scanner.rowsRead()));
            }
            result.rows = scanner.rowsRead();
            result.families = mostFrequentFirst(scanner.layerCounts());
            result.serialized = scanner.serializedNotRepaired();
            if (set->second)
                result.stored = scanner.storedTally();
            // The rows actually read are added, not the estimate, so the next column continues
            // from the count last shown.
            done += result.rows;
            scan.columns.push_back(std::move(result));
        }
    }
    return scan;
}

} // namespace kelmora
