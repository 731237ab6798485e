/*
 * Repairs one column with several threads, each on its own connection and its own range of the
 * key. The caller's connection describes the table and finds the keys where the ranges meet; with
 * no such key the work goes to FixColumn instead. Workers share the backup writer and a Crew,
 * which sums progress, keeps the first error and carries the stop flag. After all threads have
 * joined, their tallies are added up and the kept error is thrown on the caller's thread.
 */
#include "BackupFile.h"
#include "BatchConnection.h"
#include "ColumnJob.h"
#include "ColumnStatements.h"
#include "Exception.h"
#include "FixRange.h"
#include "TableShape.h"
#include "Throttle.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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
    // One job needs no meeting point, so the list stays empty. With 20000 estimated rows and 4
    // jobs the offsets are 5000, 10000 and 15000: three keys for four parts.
    for (unsigned i = 1; i < jobs; ++i) {
        std::optional<KeyLiterals> end;
        connection.forEachRow(KeyAtStatement(ref, shape.key, shape.estimatedRows * i / jobs), [&](const RowView &row) {
            end.emplace();
            for (unsigned k = 0; k < shape.key.size(); ++k)
                end->push_back(KeyLiteral(connection, shape.key[k], row.at(k)));
        });
        // `end` stays unset when the offset lies past the last row, and later offsets would lie
        // further still. A key equal to the previous one would make an empty part.
        if (!end || (!ends.empty() && ends.back() == *end))
            break;
        ends.push_back(std::move(*end));
    }
    return ends;
}

// What the workers share: the summed progress, the first error, and the
// flag that stops them all.
class Crew {
public:
    Crew(ProgressSink *sink, std::uint64_t total, std::size_t workers)
        : sink_(sink), total_(total), done_(workers, 0)
    {
    }

    // Atomic because the workers, the watcher and failed() use it without the mutex.
    std::atomic<bool> stop{false};

    void progress(std::size_t worker, std::uint64_t done)
    {
        const std::lock_guard lock(mutex_);
        // A worker reports its running count, not an increment, so its slot is replaced. With
        // slots 3000 and 2000, a report of 4000 from the first gives 6000.
        done_[worker] = done;
        std::uint64_t sum = 0;
        for (const std::uint64_t rows : done_)
            sum += rows;
        // The sink is called with the lock held, so calls from different workers never overlap. It
        // must not call back into the crew, as the mutex is not recursive.
        if (sink_ != nullptr)
            sink_->progress(sum, std::max(sum, total_));
    }
    void paused(const std::string &reason)
    {
        const std::lock_guard lock(mutex_);
        if (sink_ != nullptr)
            sink_->paused(reason);
    }
    // Keeps the first error (the one that stopped the others) and stops them.
    void failed(std::exception_ptr error)
    {
        {
            const std::lock_guard lock(mutex_);
            if (!error_)
                error_ = std::move(error);
        }
        stop = true;
    }
    // Reads without the lock, so call it only once the workers have been joined.
    std::exception_ptr error() const { return error_; }

private:
    std::mutex mutex_;
    ProgressSink *sink_;
    std::uint64_t total_;
    std::vector<std::uint64_t> done_;
    std::exception_ptr error_;
};

// One worker's progress, passed on to the crew.
class WorkerSink final : public ProgressSink {
public:
    WorkerSink(Crew &crew, std::size_t worker) : crew_(crew), worker_(worker) {}
    // The worker's own total is dropped; the crew measures against the estimate for the whole
    // table.
    void progress(std::uint64_t done, std::uint64_t) override { crew_.progress(worker_, done); }
    void paused(const std::string &reason) override { crew_.paused(reason); }

private:
    Crew &crew_;
    std::size_t worker_;
};

} // namespace

void FixColumnInParallel(BatchConnection &connection, const ConnectionSettings &login, const ColumnRef &ref,
                         RepairMethod method, const WriteOptions &options, const ThrottleSettings *throttle,
                         unsigned jobs, ProgressSink *sink, const std::atomic<bool> *cancel, FixTally &tally)
{
    ColumnRef column = ref;
    const TableShape shape = DescribeColumn(connection, column);
    // Each worker should have at least RowsPerWorker rows: 12000 estimated rows with 8 jobs asked
    // for give 2 workers, and 3000 rows give 1. `jobs` must be at least 1, since std::clamp needs
    // a lower bound no greater than the upper.
    jobs = static_cast<unsigned>(
        std::clamp<std::uint64_t>(std::min<std::uint64_t>(jobs, shape.estimatedRows / RowsPerWorker), 1, jobs));
    const std::vector<KeyLiterals> ends = partEnds(connection, column, shape, jobs);
    if (ends.empty()) {
        FixColumn(connection, ref, method, options, sink, cancel, tally);
        return;
    }
    const std::size_t workers = ends.size() + 1;
    const std::unique_ptr<BackupWriter> backup =
        options.backupPath.empty() ? nullptr : std::make_unique<BackupWriter>(options.backupPath);

    Crew crew(sink, shape.estimatedRows, workers);
    // Sized before the threads start and not resized, so each worker can write to its own element
    // without a lock.
    std::vector<FixTally> tallies(workers);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < workers; ++i) {
        // Two ends K1 and K2 give three ranges: up to K1, after K1 up to K2, and after K2. An
        // empty bound leaves that side open, and a row that is itself an end belongs to the range
        // before it.
        ColumnScanner::Range range{i == 0 ? KeyLiterals{} : ends[i - 1], i < ends.size() ? ends[i] : KeyLiterals{}};
        // The index and the range are captured by value because they change or end with each turn
        // of the loop. All else is captured by reference and must outlive the joins below.
        threads.emplace_back([&, i, range = std::move(range)]() mutable {
            try {
                // Declared first so that it is destroyed last, after the connection and all that
                // uses it.
                const ClientThreadScope scope(ClientLibrary::load(ClientLibrary::DefaultFileName));
                BatchConnection own(login);
                std::optional<Throttle> gate;
                WriteOptions part = options;
                // The caller's throttle is not shared. When throttling is asked for, each worker
                // gets one on its own connection, told how many workers there are; `gate` holds it
                // until FixRange returns.
                part.throttle = nullptr;
                if (throttle != nullptr)
                    part.throttle = &gate.emplace(own, login, *throttle, static_cast<unsigned>(workers));
                ChunkWriter writer(own, column, shape, backup.get(), true);
                // A page holds at least one full chunk, even when the chunk size exceeds PageSize.
                ColumnScanner scanner(own, column, shape, method, std::max<std::size_t>(PageSize, options.chunkSize),
                                      ColumnScanner::DefaultPageBytes, std::move(range));
                WorkerSink workerSink(crew, i);
                FixRange(own, shape, writer, scanner, part, &workerSink, &crew.stop, tallies[i]);
            } catch (...) {
                // An exception that left the thread's function would end the program, so it is
                // handed to the crew, which also stops the others.
                crew.failed(std::current_exception());
            }
        });
    }
    // The caller's cancel reaches the workers through the crew's flag.
    std::thread watcher;
    std::atomic<bool> finished{false};
    if (cancel != nullptr)
        watcher = std::thread([&] {
            // The watcher polls every 20 milliseconds, and ends only when `finished` is set after
            // the last worker has joined.
            while (!finished) {
                if (cancel->load())
                    crew.stop = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    finished = true;
    if (watcher.joinable())
        watcher.join();

    // The tallies are added before any error is thrown, so the caller learns what was done even
    // when a worker failed.
    for (const FixTally &part : tallies) {
        tally.rows += part.rows;
        tally.changed += part.changed;
        tally.chunksCommitted += part.chunksCommitted;
        tally.chunkSeconds.insert(tally.chunkSeconds.end(), part.chunkSeconds.begin(), part.chunkSeconds.end());
        tally.outcome.add(part.outcome);
        tally.serialized.add(part.serialized);
    }
    if (crew.error())
        std::rethrow_exception(crew.error());
}

} // namespace kelmora
