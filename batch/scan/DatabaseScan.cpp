/*
 * Scans text columns for values a repair method would change, without writing. The list of columns
 * is settled first, with missing tables raising an error and unusable ones noted as skipped; each
 * column is then read page by page through a ColumnScanner whose counts become one ColumnScan. The
 * sequential scan walks the list on the caller's connection, while the parallel one lets workers
 * draw indexes from a shared counter and fill the slot of that index, so the report keeps the
 * list's order however the workers finish.
 */
#include "DatabaseScan.h"

#include "BatchConnection.h"
#include "ColumnScanner.h"
#include "Exception.h"
#include "StoredBytes.h"
#include "SystemSchema.h"
#include "TableShape.h"
#include "WorkerCrew.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>

namespace kelmora {

namespace {

// Cancel is looked at and progress told once per page, so a larger value makes both coarser.
constexpr std::size_t PageSize = 10000;

std::vector<LayerCount> mostFrequentFirst(const std::map<std::string, std::uint64_t> &counts)
{
    std::vector<LayerCount> families;
    for (const auto &[layers, values] : counts)
        families.push_back({layers, values});
    // The map yields its keys in sorted order and the stable sort keeps that order among equals,
    // so ties come out the same on each run: cp1251 5, latin1 9, utf8 5 becomes latin1, cp1251,
    // utf8.
    std::stable_sort(families.begin(), families.end(),
                     [](const LayerCount &a, const LayerCount &b) { return a.values > b.values; });
    return families;
}

// The reading of each single-byte set met on a connection, asked once;
// nullopt for the others.
using StoredSets = std::map<std::string, std::optional<StoredBytes>>;

// The columns to scan, in the order of the report, with the estimate of
// their rows; the tables and columns left alone go to `scan.skipped`.
std::vector<ColumnRef> columnsToScan(BatchConnection &connection, const std::vector<std::string> &tables,
                                     DatabaseScan &scan, std::uint64_t &total)
{
    const std::vector<TableColumns> found = ListTextColumns(connection);
    const auto listed = [&](const std::string &name) {
        return std::find_if(found.begin(), found.end(), [&](const TableColumns &t) { return t.table == name; });
    };
    std::vector<std::string> names = tables;
    if (names.empty())
        for (const TableColumns &table : found)
            names.push_back(table.table);
    // A table named that is not there is a mistake in the command: nothing is
    // read, so that a typing error cannot pass for a clean table.
    std::string missing;
    // All the missing names are gathered before throwing, so that one run reports them all. Past
    // this check listed() finds each name, which is why its result is dereferenced below without a
    // test.
    for (const std::string &name : names)
        if (listed(name) == found.end())
            missing += (missing.empty() ? "" : ", ") + name;
    if (!missing.empty())
        throw EDatabaseError("no such base table in " + connection.database() + ": " + missing);
    std::vector<ColumnRef> columns;
    total = 0;
    // Comes after the check for missing names, so a mistyped table is an error here too. The list
    // stays empty and the total 0, and the scan then has nothing to read.
    if (IsSystemSchema(connection.database())) {
        for (const std::string &name : names)
            scan.skipped.push_back({name, {}, "in a system schema of the server, which Kelmora leaves alone"});
        return columns;
    }
    for (const std::string &name : names) {
        const auto it = listed(name);
        if (!it->skipReason.empty()) {
            scan.skipped.push_back({name, {}, it->skipReason});
            continue;
        }
        // Only these columns are left out; the table's other columns are still scanned.
        for (const TableColumns::Skipped &column : it->skippedColumns)
            scan.skipped.push_back({name, column.column, column.reason});
        for (const std::string &column : it->columns)
            columns.push_back({connection.database(), name, column});
        // Each column is read in a pass of its own, so a table's rows count once per column: 1000
        // estimated rows with 3 columns add 3000.
        total += it->estimatedRows * it->columns.size();
    }
    return columns;
}

// Counts one column; `rowsRead` hears how far it got after each page.
ColumnScan scanColumn(BatchConnection &connection, ColumnRef ref, const RepairMethod &method, std::size_t examples,
                      StoredSets &sets, const std::function<void(std::uint64_t)> &rowsRead,
                      const std::atomic<bool> *cancel)
{
    const std::string name = ref.table;
    const TableShape shape = DescribeColumn(connection, ref);
    ColumnScanner scanner(connection, ref, shape, method, PageSize);
    ColumnScan result{name, ref.column, 0, 0, {}, {}, {}, {}, shape.keyName, shape.keyColumns, shape.charset, {}};
    // An empty reading is stored as well, so a set that is not single-byte is not asked about
    // again for the next column.
    auto set = sets.find(shape.charset);
    if (set == sets.end()) {
        std::optional<StoredBytes> reading;
        if (StoredBytes::IsSingleByteCharset(connection, shape.charset))
            reading.emplace(connection, shape.charset);
        set = sets.emplace(shape.charset, std::move(reading)).first;
    }
    // Has to be switched on before the first page is read, or that page's rows would be missing
    // from the tally.
    if (set->second)
        scanner.countStoredBytes(*set->second, examples);
    std::vector<PlannedChange> changes;
    for (;;) {
        // Throwing drops the unfinished column's result, so its partial counts cannot be taken for
        // whole ones.
        if (cancel != nullptr && cancel->load())
            throw EAbort("Operation aborted");
        if (!scanner.next(changes))
            break;
        // Counts the whole page before the examples are picked: with 5 examples wanted and 12
        // changes on the first page, this grows by 12 and five are kept.
        result.changed += changes.size();
        for (PlannedChange &change : changes) {
            if (result.examples.size() < examples)
                result.examples.push_back(std::move(change));
        }
        // These entries are counted already and some have been moved from, so none may linger into
        // the next page.
        changes.clear();
        rowsRead(scanner.rowsRead());
    }
    // The scanner adds up over all its pages, so its totals are taken once the last one is read.
    result.rows = scanner.rowsRead();
    result.families = mostFrequentFirst(scanner.layerCounts());
    result.serialized = scanner.serializedNotRepaired();
    result.lostBytes = scanner.lostBytes();
    if (set->second)
        result.stored = scanner.storedTally();
    return result;
}

// Counts the columns one after the other, on one connection.
void scanInTurn(BatchConnection &connection, const std::vector<ColumnRef> &columns, std::uint64_t total,
                const RepairMethod &method, std::size_t examples, ProgressSink *sink, const std::atomic<bool> *cancel,
                DatabaseScan &scan)
{
    std::uint64_t done = 0;
    StoredSets sets;
    for (const ColumnRef &ref : columns) {
        ColumnScan result = scanColumn(connection, ref, method, examples, sets, [&](std::uint64_t rows) {
            // The total is only an estimate and is raised when the rows outrun it: 1200 rows read
            // against an estimate of 1000 are shown as 1200 of 1200.
            if (sink != nullptr)
                sink->progress(done + rows, std::max(total, done + rows));
        }, cancel);
        done += result.rows;
        scan.columns.push_back(std::move(result));
    }
}

} // namespace

DatabaseScan ScanDatabase(BatchConnection &connection, const RepairMethod &method, const std::vector<std::string> &tables,
                          std::size_t examples, ProgressSink *sink, const std::atomic<bool> *cancel)
{
    DatabaseScan scan;
    std::uint64_t total = 0;
    const std::vector<ColumnRef> columns = columnsToScan(connection, tables, scan, total);
    scanInTurn(connection, columns, total, method, examples, sink, cancel, scan);
    return scan;
}

DatabaseScan ScanDatabaseInParallel(BatchConnection &connection, const ConnectionSettings &login, const RepairMethod &method,
                                    const std::vector<std::string> &tables, std::size_t examples, unsigned jobs,
                                    ProgressSink *sink, const std::atomic<bool> *cancel)
{
    DatabaseScan scan;
    std::uint64_t total = 0;
    const std::vector<ColumnRef> columns = columnsToScan(connection, tables, scan, total);
    // Never more workers than columns, and at least one: 3 columns with 8 jobs give 3, no columns
    // or 0 jobs give 1. The inner max keeps the upper bound from falling below the lower, which
    // std::clamp requires.
    const std::size_t workers = std::clamp<std::size_t>(columns.size(), 1, std::max(jobs, 1U));
    if (workers < 2) {
        scanInTurn(connection, columns, total, method, examples, sink, cancel, scan);
        return scan;
    }

    // Each column's result has its place in the report before any is scanned.
    std::vector<ColumnScan> results(columns.size());
    // Each fetch-and-add hands out an index once, so no two workers write the same slot, and the
    // vector is not resized while they run; the slots need no lock.
    std::atomic<std::size_t> next{0};
    WorkerCrew crew(sink, total, workers);
    const std::exception_ptr error = crew.run(login, [&](WorkerCrew::Worker &worker) {
        // One cache per worker, filled over that worker's own connection and shared with no other
        // thread.
        StoredSets sets;
        std::uint64_t done = 0;
        for (std::size_t i = next++; i < columns.size(); i = next++) {
            // Here `done` covers this worker's columns only; the estimate for the whole scan went
            // to the crew. The worker's stop flag is watched instead of `cancel`, so that an error
            // in another worker ends this column too.
            results[i] = scanColumn(worker.connection, columns[i], method, examples, sets, [&](std::uint64_t rows) {
                worker.sink.progress(done + rows, 0);
            }, &worker.stop);
            done += results[i].rows;
        }
    }, cancel);
    // Rethrown on the calling thread before the results are handed over, so a report with unfilled
    // slots is never returned.
    if (error)
        std::rethrow_exception(error);
    scan.columns = std::move(results);
    return scan;
}

} // namespace kelmora
