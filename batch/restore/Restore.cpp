#include "Restore.h"

#include "AccessFacts.h"
#include "BatchConnection.h"
#include "ChunkSizer.h"
#include "ChunkWriter.h"
#include "ConversionRestore.h"
#include "Exception.h"
#include "SystemSchema.h"
#include "TableShape.h"
#include "Throttle.h"
#include "WorkerCrew.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

namespace kelmora {

namespace {

using ColumnKey = std::tuple<std::string, std::string, std::string>;
using RowState = ChunkWriter::RowState;

// Below this many lines a backup for each worker, a restore is not worth a
// second connection.
constexpr std::uint64_t LinesPerWorker = 1000;

// Where one column's rows go back.
struct Target {
    ColumnRef ref; // as the server spells it
    TableShape shape;
};

// What one line did to its row.
enum class Outcome { NotWritten, Restored, Conflict, Failed };

// How a row stands after another of its lines: as that line left it, but a
// row put back by a later line that then needs nothing more is restored, and
// a refused row stays refused (its earlier lines find it unchanged).
Outcome combined(Outcome before, Outcome line)
{
    if (before == Outcome::Failed || (before == Outcome::Restored && line == Outcome::NotWritten))
        return before;
    return line;
}

// A row that more than one line may name, as it stands after its lines so far.
struct RepeatedRow {
    Outcome outcome = Outcome::NotWritten;
    std::optional<std::string> value; // dry run: the value a line would have put back
};

std::string names(const std::vector<std::string> &columns)
{
    std::string text;
    for (const std::string &column : columns)
        text += (text.empty() ? "`" : ", `") + column + '`';
    return text;
}

ColumnKey targetKey(const RestoreSettings &settings, const ColumnRef &ref)
{
    return {settings.database.empty() ? ref.database : settings.database, ref.table, ref.column};
}

// Where the rows of every column a backup names go back, each table checked
// (it exists, its key is the one the lines name) before anything is written.
// Read only once made: the workers of a parallel restore share it.
using Targets = std::map<ColumnKey, Target>;

Targets describeTargets(BatchConnection &connection, const RestoreSettings &settings,
                        const std::vector<BackupColumn> &columns, RestoreTally &tally)
{
    Targets targets;
    std::optional<AccessFacts> access;
    if (settings.execute)
        access.emplace(connection);
    for (const BackupColumn &column : columns) {
        const ColumnKey key = targetKey(settings, column.ref);
        auto found = targets.find(key);
        if (found == targets.end()) {
            Target target{{std::get<0>(key), std::get<1>(key), std::get<2>(key)}, {}};
            target.shape = DescribeColumn(connection, target.ref);
            if (access)
                access->requireUpdate(target.ref, "the restore");
            found = targets.emplace(key, std::move(target)).first;
            const ColumnRef &ref = found->second.ref;
            if (std::none_of(tally.tables.begin(), tally.tables.end(), [&](const TableRef &table) {
                    return table.database == ref.database && table.table == ref.table;
                }))
                tally.tables.push_back({ref.database, ref.table});
        }
        const Target &target = found->second;
        if (target.shape.keyColumns != column.keyColumns)
            throw EDatabaseError("The key of `" + target.ref.database + "`.`" + target.ref.table + "` ("
                                 + names(target.shape.keyColumns) + ") is not the one the backup names ("
                                 + names(column.keyColumns) + ").");
    }
    return targets;
}

class Restorer {
public:
    Restorer(BatchConnection &connection, const RestoreSettings &settings, const Targets &targets, ProgressSink *sink,
             const std::atomic<bool> *cancel, std::uint64_t entries, RestoreTally &tally)
        : connection_(connection), settings_(settings), targets_(targets), sink_(sink), cancel_(cancel),
          entries_(entries), tally_(tally), sizer_(settings.chunkTime, settings.chunkSize)
    {
    }

    // Adds a line to the chunk, writing the chunk first when the line cannot join it.
    void add(BackupRecord &record);
    // Writes (in a dry run: compares) the chunk gathered so far.
    void writeChunk();

private:
    ChunkWriter &writerFor(const Target &target);
    std::vector<RowState> statesNow(ChunkWriter &writer);
    void write(ChunkWriter &writer, const std::vector<std::size_t> &rows);
    void keepFailures(const WriteResult &result);
    void count(const PlannedChange &change, Outcome outcome);
    std::uint64_t &tallied(Outcome outcome);

    BatchConnection &connection_;
    const RestoreSettings &settings_;
    const Targets &targets_;
    ProgressSink *sink_;
    const std::atomic<bool> *cancel_;
    const std::uint64_t entries_; // in the whole backup
    RestoreTally &tally_;
    ChunkSizer sizer_;
    // The writer of the column last written, and its session's temporary
    // table, kept from chunk to chunk (a backup names few columns, mostly one).
    const Target *writerTarget_ = nullptr;
    std::unique_ptr<ChunkWriter> writer_;
    std::map<std::pair<const Target *, std::vector<std::string>>, RepeatedRow> repeatedRows_;

    // The chunk being gathered: one column, each row once; the rows that
    // other lines may name too come in chunks of their own, each counted by
    // itself. A change goes from the value the backup wrote to the old one.
    const Target *target_ = nullptr;
    bool repeated_ = false;
    std::vector<PlannedChange> changes_;
    std::set<std::vector<std::string>> keys_;
    std::size_t bytes_ = 0;
};

void Restorer::add(BackupRecord &record)
{
    const Target &target = targets_.at(targetKey(settings_, record.entry.ref));
    PlannedChange &change = record.entry.change;
    // Measured as ChunkLength measures, so that a chunk's restorable rows
    // mostly go in one statement.
    std::size_t bytes = change.before.size() + change.after.size();
    for (const std::string &part : change.key)
        bytes += part.size();
    // A chunk of repeated rows is written at most as many rows at a time as
    // a write names failed rows, so that each row's outcome is known.
    const std::size_t maxRows =
        repeated_ ? std::min(sizer_.rows(), WriteResult::FailuresKept) : sizer_.rows();
    if (!changes_.empty()
        && (&target != target_ || record.rowRepeats != repeated_ || changes_.size() >= maxRows
            || bytes_ + bytes > settings_.chunkBytes || (repeated_ && keys_.contains(change.key))))
        writeChunk();
    target_ = &target;
    repeated_ = record.rowRepeats;
    if (repeated_)
        keys_.insert(change.key);
    bytes_ += bytes;
    changes_.push_back({std::move(change.key), std::move(change.after), std::move(change.before)});
}

void Restorer::writeChunk()
{
    if (changes_.empty())
        return;
    if (cancel_ != nullptr && cancel_->load())
        throw EAbort("Operation aborted");
    ChunkWriter &writer = writerFor(*target_);
    const std::vector<RowState> states = statesNow(writer);
    std::vector<std::size_t> restorable;
    for (std::size_t i = 0; i < changes_.size(); ++i) {
        if (states[i] == RowState::Before)
            restorable.push_back(i);
        else
            count(changes_[i], states[i] == RowState::After ? Outcome::NotWritten : Outcome::Conflict);
    }
    if (settings_.execute)
        write(writer, restorable);
    else
        for (const std::size_t row : restorable)
            count(changes_[row], Outcome::Restored);

    tally_.entries += changes_.size();
    changes_.clear();
    keys_.clear();
    bytes_ = 0;
    if (sink_ != nullptr)
        sink_->progress(tally_.entries, entries_);
}

ChunkWriter &Restorer::writerFor(const Target &target)
{
    if (writerTarget_ != &target) {
        // One temporary table per session: the last column's goes first.
        writer_.reset();
        writer_ = std::make_unique<ChunkWriter>(connection_, target.ref, target.shape, nullptr);
        writerTarget_ = &target;
    }
    return *writer_;
}

// What the rows hold now; in a dry run, a repeated row holds what the lines
// before would have put back.
std::vector<RowState> Restorer::statesNow(ChunkWriter &writer)
{
    std::vector<RowState> states = writer.states(changes_);
    if (!repeated_ || settings_.execute)
        return states;
    for (std::size_t i = 0; i < changes_.size(); ++i) {
        const auto found = repeatedRows_.find({target_, changes_[i].key});
        if (found == repeatedRows_.end() || !found->second.value)
            continue;
        const std::string &value = *found->second.value;
        states[i] = value == changes_[i].before ? RowState::Before
                    : value == changes_[i].after ? RowState::After
                                                 : RowState::Other;
    }
    return states;
}

// Writes the `rows` of the chunk that still held the value the backup wrote,
// in chunks the server takes in one statement each, and counts them.
void Restorer::write(ChunkWriter &writer, const std::vector<std::size_t> &rows)
{
    std::vector<PlannedChange> changes;
    changes.reserve(rows.size());
    for (const std::size_t row : rows)
        changes.push_back(changes_[row]);
    for (std::span<const PlannedChange> rest(changes); !rest.empty();) {
        const TableShape &shape = writerTarget_->shape;
        const auto chunk = rest.first(
            ChunkLength(rest, ChunkRowsFor(shape, sizer_.rows()), ChunkBytesFor(shape, settings_.chunkBytes)));
        rest = rest.subspan(chunk.size());
        if (settings_.throttle != nullptr)
            settings_.throttle->wait(sink_, cancel_);
        WriteResult result;
        const auto started = std::chrono::steady_clock::now();
        try {
            WriteChunk(connection_, writer, chunk, result, settings_.retryTimeout);
            sizer_.record(chunk.size(),
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        } catch (...) {
            // A table without transactions keeps what was written.
            tally_.restored += result.written;
            tally_.failed += result.failed;
            keepFailures(result);
            throw;
        }
        ++tally_.chunksCommitted;
        keepFailures(result);
        if (!repeated_) {
            // Counted as the server did; which row was which does not matter.
            tally_.restored += result.written;
            tally_.conflicts += result.conflicts;
            tally_.failed += result.failed;
            continue;
        }
        // Each repeated row by itself, for its lines still to come.
        const std::vector<RowState> after =
            result.written == chunk.size() ? std::vector<RowState>(chunk.size(), RowState::After) : writer.states(chunk);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            const bool failed = std::any_of(result.failures.begin(), result.failures.end(),
                                            [&](const FailedRow &row) { return row.key == chunk[i].key; });
            count(chunk[i], failed                        ? Outcome::Failed
                            : after[i] == RowState::After ? Outcome::Restored
                                                          : Outcome::Conflict);
        }
    }
}

void Restorer::keepFailures(const WriteResult &result)
{
    for (const FailedRow &row : result.failures)
        if (tally_.failures.size() < WriteResult::FailuresKept)
            tally_.failures.push_back({target_->ref, target_->shape.keyColumns, row});
}

void Restorer::count(const PlannedChange &change, Outcome outcome)
{
    if (!repeated_) {
        ++tallied(outcome);
        return;
    }
    const auto [found, first] = repeatedRows_.try_emplace({target_, change.key}, RepeatedRow{outcome, {}});
    RepeatedRow &row = found->second;
    if (first) {
        ++tallied(outcome);
    } else if (const Outcome now = combined(row.outcome, outcome); now != row.outcome) {
        --tallied(row.outcome);
        ++tallied(now);
        row.outcome = now;
    }
    if (!settings_.execute && outcome == Outcome::Restored)
        row.value = change.after;
}

std::uint64_t &Restorer::tallied(Outcome outcome)
{
    switch (outcome) {
    case Outcome::NotWritten:
        return tally_.notWritten;
    case Outcome::Restored:
        return tally_.restored;
    case Outcome::Conflict:
        return tally_.conflicts;
    case Outcome::Failed:
        break;
    }
    return tally_.failed;
}

// A backup's lines on their way from the reader to one worker, a bounded
// number at a time, in the order the reader hands them out.
class LineQueue {
public:
    static constexpr std::size_t Capacity = 4096;

    // Waits for room; false when the crew stops meanwhile.
    bool push(BackupRecord record, const WorkerCrew &crew)
    {
        std::unique_lock lock(mutex_);
        while (lines_.size() >= Capacity)
            if (!waitOnce(lock, crew))
                return false;
        lines_.push_back(std::move(record));
        changed_.notify_all();
        return true;
    }
    // No more lines come.
    void close()
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // Waits for the next line; false once the queue is closed and empty, or
    // when the crew stops.
    bool pop(BackupRecord &record, const WorkerCrew &crew)
    {
        std::unique_lock lock(mutex_);
        while (lines_.empty()) {
            if (closed_ || !waitOnce(lock, crew))
                return false;
        }
        record = std::move(lines_.front());
        lines_.pop_front();
        changed_.notify_all();
        return true;
    }

private:
    // A crew stops without telling the queues: look again now and then.
    bool waitOnce(std::unique_lock<std::mutex> &lock, const WorkerCrew &crew)
    {
        changed_.wait_for(lock, std::chrono::milliseconds(20));
        return !crew.stopped();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<BackupRecord> lines_;
    bool closed_ = false;
};

// Closes the queues however the reading ends, so that no worker waits for
// lines that never come.
class ClosingQueues {
public:
    explicit ClosingQueues(std::vector<LineQueue> &queues) : queues_(queues) {}
    ClosingQueues(const ClosingQueues &) = delete;
    ClosingQueues &operator=(const ClosingQueues &) = delete;
    ~ClosingQueues()
    {
        for (LineQueue &queue : queues_)
            queue.close();
    }

private:
    std::vector<LineQueue> &queues_;
};

// Which worker puts a row back. Every line of a row that other lines name
// too goes to the same worker, found from the row (the database left out, as
// a restore into one database may merge them). A row named once goes with
// its neighbours in the file, which a fix wrote in key order: a run of
// lines to one worker keeps its chunks in one part of the index.
class LineRouter {
public:
    static constexpr std::uint64_t LinesPerRun = 1000;

    explicit LineRouter(std::size_t workers) : workers_(workers) {}

    std::size_t workerOf(const BackupRecord &record)
    {
        const std::uint64_t line = lines_++;
        if (!record.rowRepeats)
            return (line / LinesPerRun) % workers_;
        const BackupEntry &entry = record.entry;
        std::string row = entry.ref.table;
        const auto add = [&](std::string_view part) {
            row += '\0';
            row += std::to_string(part.size());
            row += ':';
            row += part;
        };
        add(entry.ref.column);
        for (const std::string &part : entry.change.key)
            add(part);
        return std::hash<std::string>{}(row) % workers_;
    }

private:
    std::size_t workers_;
    std::uint64_t lines_ = 0;
};

void addTally(RestoreTally &total, const RestoreTally &part)
{
    total.entries += part.entries;
    total.restored += part.restored;
    total.notWritten += part.notWritten;
    total.conflicts += part.conflicts;
    total.failed += part.failed;
    total.chunksCommitted += part.chunksCommitted;
    for (const RestoreFailure &failure : part.failures)
        if (total.failures.size() < WriteResult::FailuresKept)
            total.failures.push_back(failure);
}

// Whether anything of the file may be written: it is a backup, the target
// is no system schema, no line is refused and every section was made on
// this server (or the settings allow another). What refuses it goes into
// `tally`, with the servers when they differ.
bool accepted(BatchConnection &connection, const BackupReader &reader, const std::string &path,
              const RestoreSettings &settings, RestoreTally &tally)
{
    if (!reader.holdsBackup())
        throw EInOutError("\"" + path + "\" is not a Kelmora backup.");
    if (IsSystemSchema(settings.database))
        throw EDatabaseError(SystemSchemaRefusal(settings.database) + "; nothing was written.");
    tally.badLines = reader.badLines();
    tally.refusals = reader.refusals();
    if (!reader.sections().empty()) {
        const BackupServer here = ReadBackupServer(connection);
        for (const BackupSection &section : reader.sections()) {
            NoteMovedDatabase(tally, settings, section.header.database);
            if (section.header.server.sameAs(here))
                continue;
            const std::string there = section.header.server.name();
            tally.server = here.name();
            if (std::find(tally.madeOn.begin(), tally.madeOn.end(), there) == tally.madeOn.end())
                tally.madeOn.push_back(there);
            if (!settings.otherServer)
                tally.refusals.push_back({section.line, "made on " + there + ", not on this server, " + here.name()
                                                            + " (--other-server restores it here)"});
        }
    }
    for (const BackupColumn &column : reader.columns())
        NoteMovedDatabase(tally, settings, column.ref.database);
    std::sort(tally.refusals.begin(), tally.refusals.end(),
              [](const BadLine &a, const BadLine &b) { return a.number < b.number; });
    return tally.refusals.empty();
}

// A restore on one connection, from a reader that has read nothing yet.
void restoreFrom(BatchConnection &connection, BackupReader &reader, const std::string &path,
                 const RestoreSettings &settings, ProgressSink *sink, const std::atomic<bool> *cancel,
                 RestoreTally &tally)
{
    if (!accepted(connection, reader, path, settings, tally))
        return;
    if (!reader.conversionLines().empty()) {
        if (reader.remaining() > 0)
            throw EInOutError("The backup \"" + path + "\" holds both a fix's lines and a column conversion's "
                              "records; nothing was written. Restore each from a file of its own.");
        RestoreConversions(connection, reader, settings, sink, cancel, tally);
        return;
    }
    const Targets targets = describeTargets(connection, settings, reader.columns(), tally);
    Restorer restorer(connection, settings, targets, sink, cancel, reader.remaining(), tally);
    BackupRecord record;
    while (reader.previous(record))
        restorer.add(record);
    restorer.writeChunk();
}

} // namespace

void NoteMovedDatabase(RestoreTally &tally, const RestoreSettings &settings, const std::string &database)
{
    if (!settings.database.empty() && database != settings.database
        && std::find(tally.movedFrom.begin(), tally.movedFrom.end(), database) == tally.movedFrom.end())
        tally.movedFrom.push_back(database);
}

void RestoreBackup(BatchConnection &connection, const std::string &path, const RestoreSettings &settings,
                   ProgressSink *sink, const std::atomic<bool> *cancel, RestoreTally &tally)
{
    BackupReader reader(path, 2 * connection.maxStatementBytes());
    restoreFrom(connection, reader, path, settings, sink, cancel, tally);
}

void RestoreBackupInParallel(BatchConnection &connection, const ConnectionSettings &login, const std::string &path,
                             const RestoreSettings &settings, const ThrottleSettings *throttle, unsigned jobs,
                             ProgressSink *sink, const std::atomic<bool> *cancel, RestoreTally &tally)
{
    BackupReader reader(path, 2 * connection.maxStatementBytes());
    const std::size_t workers = reader.conversionLines().empty() && reader.refusals().empty()
        ? std::clamp<std::uint64_t>(reader.remaining() / LinesPerWorker, 1, std::max(jobs, 1U))
        : 1;
    if (workers < 2) {
        restoreFrom(connection, reader, path, settings, sink, cancel, tally);
        return;
    }
    if (!accepted(connection, reader, path, settings, tally))
        return;
    const Targets targets = describeTargets(connection, settings, reader.columns(), tally);
    const std::uint64_t entries = reader.remaining();

    WorkerCrew crew(sink, entries, workers);
    std::vector<LineQueue> queues(workers);
    std::vector<RestoreTally> tallies(workers);
    const std::exception_ptr error = crew.run(
        login,
        [&](WorkerCrew::Worker &worker) {
            RestoreSettings own = settings;
            std::optional<Throttle> gate;
            own.throttle = nullptr;
            if (throttle != nullptr && settings.execute)
                own.throttle = &gate.emplace(worker.connection, login, *throttle, static_cast<unsigned>(workers));
            Restorer restorer(worker.connection, own, targets, &worker.sink, &worker.stop, entries,
                              tallies[worker.index]);
            BackupRecord record;
            while (queues[worker.index].pop(record, crew))
                restorer.add(record);
            if (crew.stopped())
                throw EAbort("Operation aborted");
            restorer.writeChunk();
        },
        cancel,
        [&] {
            const ClosingQueues closing(queues);
            LineRouter router(workers);
            BackupRecord record;
            while (!crew.stopped() && reader.previous(record)) {
                const std::size_t worker = router.workerOf(record);
                if (!queues[worker].push(std::move(record), crew))
                    break;
            }
        });
    for (const RestoreTally &part : tallies)
        addTally(tally, part);
    if (error)
        std::rethrow_exception(error);
}

} // namespace kelmora
