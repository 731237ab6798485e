/*
 * Repairs one text column in either of two ways. PlanColumn gathers all changes in memory for
 * WriteChanges to write later, in one transaction or chunk by chunk; FixColumn reads and writes by
 * turns, so that it holds few changes at a time. Both ways check the right to update and open the
 * backup before the first write, cut chunks by rows and bytes, and feed each chunk's time back to
 * a ChunkSizer. Counts go into the caller's result as the work proceeds, so they remain when a job
 * throws.
 */
#include "ColumnJob.h"

#include "AccessFacts.h"
#include "BackupFile.h"
#include "BatchConnection.h"
#include "ChunkSizer.h"
#include "ChunkWriter.h"
#include "FixRange.h"
#include "ColumnScanner.h"
#include "Exception.h"
#include "TableShape.h"
#include "Throttle.h"

#include <algorithm>
#include <chrono>

namespace kelmora {

namespace {

// Rows read per page while planning.
constexpr std::size_t PageSize = 10000;

void checkCancel(const std::atomic<bool> *cancel)
{
    if (cancel != nullptr && cancel->load())
        throw EAbort("Operation aborted");
}

void report(ProgressSink *sink, std::uint64_t done, std::uint64_t total)
{
    // The total can be an estimate that falls short: 120 rows read of an estimated 100 are
    // reported as 120 of 120.
    if (sink != nullptr)
        sink->progress(done, std::max(done, total));
}

void waitForServer(const WriteOptions &options, ProgressSink *sink, const std::atomic<bool> *cancel)
{
    if (options.throttle != nullptr)
        options.throttle->wait(sink, cancel);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Rolls back a transaction that the job leaves open when it throws.
class RollbackOnExit {
public:
    explicit RollbackOnExit(BatchConnection &connection) : connection_(connection) {}
    // A copy would roll back the same connection a second time.
    RollbackOnExit(const RollbackOnExit &) = delete;
    RollbackOnExit &operator=(const RollbackOnExit &) = delete;
    ~RollbackOnExit() { connection_.rollback(); }

private:
    BatchConnection &connection_;
};

} // namespace

JobBackup OpenFixBackup(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape,
                        const WriteOptions &options)
{
    return JobBackup(options.backupWriter, options.backupPath, [&] {
        return MakeBackupHeader(connection, BackupKind::Fix, ref.database, ref.table, {ref.column}, shape);
    });
}

ColumnPlan PlanColumn(BatchConnection &connection, const ColumnRef &ref, const RepairMethod &method, ProgressSink *sink,
                      const std::atomic<bool> *cancel)
{
    ColumnRef column = ref;
    const TableShape shape = DescribeColumn(connection, column);
    ColumnPlan plan;
    plan.keyColumns = shape.keyColumns;
    plan.keyName = shape.keyName;
    ColumnScanner scanner(connection, column, shape, method, PageSize);
    report(sink, 0, shape.estimatedRows);
    for (;;) {
        checkCancel(cancel);
        if (!scanner.next(plan.changes))
            break;
        report(sink, scanner.rowsRead(), shape.estimatedRows);
    }
    plan.rows = scanner.rowsRead();
    plan.serialized = scanner.serializedNotRepaired();
    plan.lostBytes = scanner.lostBytes();
    // The family is judged from the counts of the whole column, so the changes were planned before
    // it was known; `prefer` goes over them afterwards. An empty family leaves them as they are.
    if (method.detectsFamily()) {
        plan.columnFamily = ColumnFamily(scanner.layerCounts());
        if (!plan.columnFamily.empty())
            scanner.prefer(plan.columnFamily, plan.changes);
    }
    return plan;
}

void WriteChanges(BatchConnection &connection, const ColumnRef &ref, const std::vector<std::string> &keyColumns,
                  const std::vector<PlannedChange> &changes, const WriteOptions &options, ProgressSink *sink,
                  const std::atomic<bool> *cancel, WriteResult &result)
{
    ColumnRef column = ref;
    const TableShape shape = DescribeColumn(connection, column);
    // A planned key is a list of values without column names, so under another key it could point
    // at other rows. This is checked before the backup is opened.
    if (shape.keyColumns != keyColumns)
        throw EDatabaseError("The key of `" + ref.database + "`.`" + ref.table
                             + "` has changed since the rows were read; nothing was written.");
    AccessFacts(connection).requireUpdate(column, "the repair");
    const JobBackup backup = OpenFixBackup(connection, column, shape, options);
    ChunkWriter writer(connection, column, shape, backup.get());
    ChunkSizer sizer(options.chunkTime, options.chunkSize);

    // In one transaction, the rows count as written when it commits; a
    // table that cannot roll back keeps each row as it is written.
    WriteResult pending;
    // Declared after the backup and the writer, so that on an exception the rollback runs before
    // they are destroyed.
    const RollbackOnExit rollback(connection);
    report(sink, 0, changes.size());
    // The loop moves on by the chunk's length, so it needs ChunkLength to give at least one row.
    for (std::size_t done = 0; done < changes.size();) {
        checkCancel(cancel);
        waitForServer(options, sink, cancel);
        const std::span<const PlannedChange> rest = std::span(changes).subspan(done);
        const std::span<const PlannedChange> chunk = rest.first(
            ChunkLength(rest, ChunkRowsFor(shape, sizer.rows()), ChunkBytesFor(shape, options.chunkBytes)));
        const auto started = std::chrono::steady_clock::now();
        if (options.commitEachChunk) {
            WriteChunk(connection, writer, chunk, result, options.retryTimeout);
        } else {
            // Begun with the first chunk and kept open for the others; without changes no
            // transaction is begun.
            if (!connection.inTransaction())
                connection.begin();
            // If the job throws, `pending` is lost along with the rows rolled back, while rows
            // that cannot be rolled back are already in `result`.
            writer.write(chunk, shape.transactional ? pending : result);
        }
        sizer.record(chunk.size(), secondsSince(started));
        done += chunk.size();
        report(sink, done, changes.size());
    }
    // The last point at which a cancel can still undo the single transaction.
    checkCancel(cancel);
    if (connection.inTransaction())
        CommitCounting(connection, pending, result);
    else
        result.add(pending);
}

RepairMethod PlanColumnFamily(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape,
                              const RepairMethod &method, ProgressSink *sink, const std::atomic<bool> *cancel,
                              FixTally &tally)
{
    // Detection reads the whole column before anything is written, so the progress runs from 0
    // twice; a method that does not detect is spared this pass.
    if (!method.detectsFamily())
        return method;
    ColumnScanner scanner(connection, ref, shape, method, PageSize);
    std::vector<PlannedChange> changes;
    report(sink, 0, shape.estimatedRows);
    for (;;) {
        checkCancel(cancel);
        if (!scanner.next(changes))
            break;
        // Only the scanner's counts are wanted here; dropping each page's changes keeps memory
        // bounded.
        changes.clear();
        report(sink, scanner.rowsRead(), shape.estimatedRows);
    }
    tally.columnFamily = ColumnFamily(scanner.layerCounts());
    return tally.columnFamily.empty() ? method : method.preferring(tally.columnFamily);
}

void FixRange(BatchConnection &connection, const TableShape &shape, ChunkWriter &writer, ColumnScanner &scanner,
              const WriteOptions &options, ProgressSink *sink, const std::atomic<bool> *cancel, FixTally &tally)
{
    ChunkSizer sizer(options.chunkTime, options.chunkSize);
    std::vector<PlannedChange> pending;
    report(sink, 0, shape.estimatedRows);
    for (bool more = true; more;) {
        checkCancel(cancel);
        const std::size_t before = pending.size();
        more = scanner.next(pending);
        tally.rows = scanner.rowsRead();
        // Counted when found, before they are written, so after an error `changed` can be higher
        // than the rows in `outcome`.
        tally.changed += pending.size() - before;
        // Whole chunks go as soon as they are there; the last one when the
        // range has been read to its end.
        std::size_t start = 0;
        while (start < pending.size()) {
            const std::span<const PlannedChange> rest = std::span(pending).subspan(start);
            // Asked again for each chunk, since the times recorded below can change the answer.
            const std::size_t rows = ChunkRowsFor(shape, sizer.rows());
            const std::size_t count = ChunkLength(rest, rows, ChunkBytesFor(shape, options.chunkBytes));
            // A rest that reaches neither limit waits for the next page. With chunks of 400 rows
            // and 1000 changes, two chunks go and 200 changes stay; if the next page adds 300, one
            // more chunk goes and 100 stay. After the last page the rest is written whatever its
            // size.
            if (more && count == rest.size() && count < rows)
                break;
            checkCancel(cancel);
            waitForServer(options, sink, cancel);
            // The clock starts after the wait, so that a pause for the server is not taken for a
            // slow chunk.
            const auto started = std::chrono::steady_clock::now();
            WriteChunk(connection, writer, rest.first(count), tally.outcome, options.retryTimeout);
            const double seconds = secondsSince(started);
            sizer.record(count, seconds);
            tally.chunkSeconds.push_back(seconds);
            ++tally.chunksCommitted;
            start += count;
        }
        // `rest` points into `pending`, so the written changes are removed only when the inner
        // loop is over.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(start));
        report(sink, scanner.rowsRead(), shape.estimatedRows);
    }
    // Set only once the range is read to its end; a job that throws leaves these two as they were.
    tally.serialized = scanner.serializedNotRepaired();
    tally.lostBytes = scanner.lostBytes();
}

void FixColumn(BatchConnection &connection, const ColumnRef &ref, const RepairMethod &method, const WriteOptions &options,
               ProgressSink *sink, const std::atomic<bool> *cancel, FixTally &tally)
{
    ColumnRef column = ref;
    const TableShape shape = DescribeColumn(connection, column);
    AccessFacts(connection).requireUpdate(column, "the repair");
    // Comes after the access check, so that a missing right shows before the column is read
    // through.
    const RepairMethod decided = PlanColumnFamily(connection, column, shape, method, sink, cancel, tally);
    const JobBackup backup = OpenFixBackup(connection, column, shape, options);
    ChunkWriter writer(connection, column, shape, backup.get());
    // A new scanner, since the family's pass has used its own up. A page holds at least the
    // configured chunk: a chunkSize of 25000 gives pages of 25000 rows, one of 500 gives 10000.
    ColumnScanner scanner(connection, column, shape, decided, std::max<std::size_t>(PageSize, options.chunkSize));
    FixRange(connection, shape, writer, scanner, options, sink, cancel, tally);
}

} // namespace kelmora
