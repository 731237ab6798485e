/*
 * Plans a repair over many columns, then carries it out one column at a time. PlanDatabaseFix
 * sorts the scan of the chosen tables into columns to fix and columns that hold UTF-8 bytes, which
 * are listed for conversion and not written here. Lines of an earlier backup keep finished columns
 * in the plan and tell how many of their rows are done. ExecuteDatabaseFix works on that same
 * plan, passes over columns without changes, and stores each column's tally and error in it.
 */
#include "DatabaseFix.h"

#include "BackupFile.h"
#include "BatchConnection.h"
#include "ColumnStatements.h"
#include "Exception.h"
#include "PartProgress.h"
#include "TableShape.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

namespace kelmora {

namespace {

// Rows looked up per statement when a backup's lines are checked.
constexpr std::size_t KeysPerLookup = 500;

// The new values a backup's lines wrote into one column, row by row.
struct WrittenLines {
    // keys[i] and values[i] belong to the same backup line, so the two have to grow together.
    std::vector<std::vector<std::string>> keys;
    std::vector<std::string> values;
};
using WrittenColumns = std::map<std::pair<std::string, std::string>, WrittenLines>;

WrittenColumns linesOfBackup(const std::string &path, const std::string &database)
{
    WrittenColumns written;
    if (path.empty() || !std::filesystem::exists(path))
        return written;
    BackupReader reader(path);
    BackupRecord record;
    while (reader.previous(record)) {
        const BackupEntry &entry = record.entry;
        // The map's key is table and column alone, so lines of another database would be taken for
        // a column of the same name here.
        if (entry.ref.database != database)
            continue;
        WrittenLines &lines = written[{entry.ref.table, entry.ref.column}];
        lines.keys.push_back(entry.change.key);
        lines.values.push_back(entry.change.after);
    }
    return written;
}

// How many of the lines find their row holding their new value, looked up
// by key (only those rows are read).
std::uint64_t linesDone(BatchConnection &connection, ColumnRef ref, const WrittenLines &lines)
{
    const TableShape shape = DescribeColumn(connection, ref);
    const auto keys = static_cast<unsigned>(shape.key.size());
    std::map<std::vector<std::string>, std::string> current;
    // 1200 lines make three lookups, of 500, 500 and 200 keys.
    for (std::size_t start = 0; start < lines.keys.size(); start += KeysPerLookup) {
        std::vector<KeyLiterals> literals;
        for (std::size_t i = start; i < std::min(lines.keys.size(), start + KeysPerLookup); ++i) {
            // A line whose key has another number of parts than the table's cannot be looked up;
            // it is not found below and counts as not done.
            if (lines.keys[i].size() != keys)
                continue;
            KeyLiterals key;
            for (unsigned k = 0; k < keys; ++k)
                key.push_back(KeyLiteral(connection, shape.key[k], lines.keys[i][k]));
            literals.push_back(std::move(key));
        }
        // When every line of a batch was passed over, there is no key to ask for.
        if (literals.empty())
            continue;
        connection.forEachRow(RowsStatement(ref, shape.key, literals, false), [&](const RowView &row) {
            // The value follows the key's columns: with a key of two parts, 0 and 1 are the key
            // and 2 is the value. A row that holds NULL now counts as not done.
            if (row.isNull(keys))
                return;
            std::vector<std::string> key;
            for (unsigned k = 0; k < keys; ++k)
                key.emplace_back(row.at(k));
            current.emplace(std::move(key), std::string(row.at(keys)));
        });
    }
    std::uint64_t done = 0;
    // Each line is judged on its own: if a key stands in the backup with two different new values,
    // only the line that matches the row's present value counts.
    for (std::size_t i = 0; i < lines.keys.size(); ++i) {
        const auto found = current.find(lines.keys[i]);
        if (found != current.end() && found->second == lines.values[i])
            ++done;
    }
    return done;
}

bool holdsUtf8Bytes(const ColumnScan &column)
{
    return column.stored && column.stored->utf8Bytes > 0;
}

} // namespace

DatabaseFix PlanDatabaseFix(BatchConnection &connection, const ConnectionSettings &login, const RepairMethod &method,
                            const TableChoice &choice, const std::string &backupPath, std::size_t examples,
                            unsigned jobs, ProgressSink *sink, const std::atomic<bool> *cancel)
{
    DatabaseFix fix;
    fix.database = connection.database();
    const std::vector<std::string> tables = ChooseTables(connection, choice);
    if (tables.empty())
        return fix;
    const WrittenColumns written = linesOfBackup(backupPath, fix.database);
    DatabaseScan scan = ScanDatabaseInParallel(connection, login, method, tables, examples, jobs, sink, cancel);
    fix.skipped = std::move(scan.skipped);
    for (ColumnScan &column : scan.columns) {
        if (!IsColumnChosen(choice, column.table, column.column))
            continue;
        // Tested before the changes are: such a column goes to conversion even when the method
        // would change its rows or the backup has lines for it.
        if (holdsUtf8Bytes(column)) {
            fix.toConvert.push_back(std::move(column));
            continue;
        }
        // Looked up while `column` still has its names; after the move below they are in
        // entry.scan.
        const auto lines = written.find({column.table, column.column});
        if (column.changed == 0 && lines == written.end())
            continue;
        ColumnFix entry;
        entry.scan = std::move(column);
        if (lines != written.end())
            entry.alreadyDone =
                linesDone(connection, {fix.database, entry.scan.table, entry.scan.column}, lines->second);
        fix.columns.push_back(std::move(entry));
    }
    return fix;
}

void ExecuteDatabaseFix(BatchConnection &connection, const ConnectionSettings &login, const RepairMethod &method,
                        const WriteOptions &options, const ThrottleSettings *throttle, unsigned jobs,
                        ProgressSink *sink, const std::atomic<bool> *cancel, DatabaseFix &fix)
{
    std::uint64_t total = 0, before = 0;
    // Columns without changes are skipped below, so their rows stay out of the total: columns of
    // 100 rows to fix, 50 without changes and 200 to fix give 300, and the two jobs start at 0 and
    // 100.
    for (const ColumnFix &column : fix.columns)
        total += column.scan.changed > 0 ? column.scan.rows : 0;
    // One file for the run, a section per column, each with its own header.
    std::optional<BackupWriter> backup;
    WriteOptions each = options;
    // `backup` outlives every column's job, which only borrows this pointer. No writer is made
    // without a path or when there are no rows to go through.
    if (!options.backupPath.empty() && total > 0)
        each.backupWriter = &backup.emplace(options.backupPath, BackupScope::Database);
    for (ColumnFix &column : fix.columns) {
        if (column.scan.changed == 0)
            continue;
        if (cancel != nullptr && cancel->load())
            throw EAbort("Operation aborted");
        const ColumnRef ref{fix.database, column.scan.table, column.scan.column};
        PartProgress part(sink, before, total);
        try {
            if (jobs > 1)
                FixColumnInParallel(connection, login, ref, method, each, throttle, jobs, &part, cancel, column.tally);
            else
                FixColumn(connection, ref, method, each, &part, cancel, column.tally);
        } catch (const EAbort &) {
            // A cancel has to leave the loop; kept as the column's error, it would let the next
            // column start.
            throw;
        } catch (const Exception &) {
            column.error = std::current_exception();
        }
        // A failed column's rows count as passed too, so that the next column's progress starts at
        // its own place in the total.
        before += column.scan.rows;
    }
}

} // namespace kelmora
