/*
 * Repairs one column over several connections by cutting the table's key order into neighbouring
 * parts, one for each worker. What must happen once runs first on the calling connection:
 * describing the table, finding where the parts meet, checking the update right, planning the
 * family and opening the backup. The workers then share the shape, the method and the backup,
 * while each counts into a tally of its own. Those tallies are added up after the crew has ended,
 * and only then is a worker's error thrown on.
 */
#include "AccessFacts.h"
#include "BackupFile.h"
#include "BatchConnection.h"
#include "ColumnJob.h"
#include "ColumnStatements.h"
#include "Exception.h"
#include "FixRange.h"
#include "TableShape.h"
#include "Throttle.h"
#include "WorkerCrew.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

namespace kelmora {

namespace {

// Rows read per page, as a single fix reads them.
constexpr std::size_t PageSize = 10000;
// Below this many rows a table is not worth a second worker.
constexpr std::uint64_t RowsPerWorker = 5000;

// Where the workers' parts meet: the keys `rows / jobs`, `2 rows / jobs`, ...
// rows into the table, as literals. Fewer when the table holds fewer rows
// than its estimate.
std::vector<KeyLiterals> partEnds(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape,
                                  unsigned jobs)
{
    std::vector<KeyLiterals> ends;
    for (unsigned i = 1; i < jobs; ++i) {
        std::optional<KeyLiterals> end;
        // Multiplied before it is divided, so the parts stay even: 20,000 rows and 4 jobs ask for
        // the keys at 5,000, 10,000 and 15,000.
        connection.forEachRow(KeyAtStatement(ref, shape.key, shape.estimatedRows * i / jobs), [&](const RowView &row) {
            end.emplace();
            for (unsigned k = 0; k < shape.key.size(); ++k)
                end->push_back(KeyLiteral(connection, shape.key[k], row.at(k)));
        });
        // No row means the offset lies past the real end of the table, and later offsets lie
        // further still. A repeated key would bound a part with nothing in it.
        if (!end || (!ends.empty() && ends.back() == *end))
            break;
        ends.push_back(std::move(*end));
    }
    return ends;
}

} // namespace

void FixColumnInParallel(BatchConnection &connection, const ConnectionSettings &login, const ColumnRef &ref,
                         RepairMethod method, const WriteOptions &options, const ThrottleSettings *throttle,
                         unsigned jobs, ProgressSink *sink, const std::atomic<bool> *cancel, FixTally &tally)
{
    ColumnRef column = ref;
    const TableShape shape = DescribeColumn(connection, column);
    // With 8 jobs asked for, 12,000 estimated rows give 12,000 / 5,000 = 2 workers, and 3,000 rows
    // give 0, raised to 1.
    jobs = static_cast<unsigned>(
        std::clamp<std::uint64_t>(std::min<std::uint64_t>(jobs, shape.estimatedRows / RowsPerWorker), 1, jobs));
    const std::vector<KeyLiterals> ends = partEnds(connection, column, shape, jobs);
    // One job, or a first boundary that was not found, leaves a single part, which needs no crew.
    if (ends.empty()) {
        FixColumn(connection, ref, method, options, sink, cancel, tally);
        return;
    }
    AccessFacts(connection).requireUpdate(column, "the repair");
    // The whole column's family, before any worker writes.
    method = PlanColumnFamily(connection, column, shape, method, sink, cancel, tally);
    const JobBackup backup = OpenFixBackup(connection, column, shape, options);

    WorkerCrew crew(sink, shape.estimatedRows, ends.size() + 1);
    std::vector<FixTally> tallies(crew.size());
    const std::exception_ptr error = crew.run(login, [&](WorkerCrew::Worker &worker) {
        const std::size_t i = worker.index;
        std::optional<Throttle> gate;
        WriteOptions part = options;
        // The copied pointer is the caller's throttle, so it is cleared. `gate` is declared
        // outside the condition because `part` points into it until FixRange returns.
        part.throttle = nullptr;
        if (throttle != nullptr)
            part.throttle = &gate.emplace(worker.connection, login, *throttle, static_cast<unsigned>(crew.size()));
        ChunkWriter writer(worker.connection, column, shape, backup.get(), true);
        // With ends {a, b}, worker 0 gets {} to a, worker 1 a to b and worker 2 b to {}; an empty
        // list marks the table's own start or end.
        ColumnScanner scanner(worker.connection, column, shape, method,
                              std::max<std::size_t>(PageSize, options.chunkSize), ColumnScanner::DefaultPageBytes,
                              {i == 0 ? KeyLiterals{} : ends[i - 1], i < ends.size() ? ends[i] : KeyLiterals{}});
        FixRange(worker.connection, shape, writer, scanner, part, &worker.sink, &worker.stop, tallies[i]);
    }, cancel);

    // Runs after a failure too, so that the caller's tally still has the chunks that were
    // committed.
    for (const FixTally &part : tallies) {
        tally.rows += part.rows;
        tally.changed += part.changed;
        tally.chunksCommitted += part.chunksCommitted;
        tally.chunkSeconds.insert(tally.chunkSeconds.end(), part.chunkSeconds.begin(), part.chunkSeconds.end());
        tally.outcome.add(part.outcome);
        tally.serialized.add(part.serialized);
        tally.lostBytes.add(part.lostBytes);
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace kelmora
