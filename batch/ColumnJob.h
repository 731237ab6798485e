#pragma once

#include "RepairMethod.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmora {

class BatchConnection;
struct ConnectionSettings;

struct ColumnRef {
    std::string database, table, column;
};

// One row whose value a method changes. `key` holds the values of the
// table's key columns (see TableShape) as the server's text; `how` says what
// the method did (MethodRepair::how), for the preview, the reports and the
// backup.
struct PlannedChange {
    std::vector<std::string> key;
    std::string before, after;
    std::string how = {};
};

// The values a repair leaves as they are although they hold mixed-up text:
// they look PHP-serialized but parse neither with their lengths as stored
// nor with those from before the mix-up (MethodRepair::serializedNotRepaired).
// Counted, the first few kept with their key.
struct SerializedNotRepaired {
    static constexpr std::size_t ExamplesKept = 3;
    struct Value {
        std::vector<std::string> key;
        std::string value;
    };

    std::uint64_t count = 0;
    std::vector<Value> examples;

    void add(Value value);
    void add(const SerializedNotRepaired &other);
};

struct ColumnPlan {
    std::vector<std::string> keyColumns;
    std::string keyName; // the index that keys the rows: "PRIMARY" or a UNIQUE index
    std::uint64_t rows = 0; // rows read
    std::vector<PlannedChange> changes;
    SerializedNotRepaired serialized;
};

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // `done` of `total` rows; `total` may be an estimate, never below `done`.
    virtual void progress(std::uint64_t done, std::uint64_t total) = 0;
    // The job waits for the server, for `reason` ("Threads_running 31 > 25");
    // an empty reason: it goes on.
    virtual void paused(const std::string & /*reason*/) {}
};

class Throttle;

// How a column job writes. A chunk of `chunkSize` rows (when 0: as many as
// take about `chunkTime` seconds, see ChunkSizer), and at most `chunkBytes`
// bytes of old and new values, goes to the server in guarded updates that
// each stay under the server's max_allowed_packet. With `commitEachChunk`
// every chunk commits on its own (what is committed stays when a later chunk
// fails); otherwise the whole job is one transaction. A `throttle` is asked
// before each chunk.
struct WriteOptions {
    std::string backupPath; // empty: no backup
    std::size_t chunkSize = 0;
    double chunkTime = 0.5;
    std::size_t chunkBytes = 4 << 20;
    bool commitEachChunk = false;
    Throttle *throttle = nullptr;
};

// A row the server refused to change (a duplicate key, a foreign key, a
// CHECK, a value too long or too large for one statement), with its message.
struct FailedRow {
    std::vector<std::string> key;
    std::string message;
};

struct WriteResult {
    // Failed rows kept by name; the rest are only counted.
    static constexpr std::size_t FailuresKept = 100;

    std::uint64_t written = 0;   // rows the server changed to their new value
    std::uint64_t conflicts = 0; // rows left alone: gone, changed on the server since they were read, or kept
                                 // from changing by the server (a trigger)
    std::uint64_t failed = 0;    // rows the server refused to change
    std::vector<FailedRow> failures; // the first FailuresKept of them
    std::uint64_t uncertain = 0; // rows written in a transaction whose COMMIT got no answer (the connection was
                                 // lost): the server may hold them or not

    void add(const WriteResult &other);
    void addFailure(FailedRow row);
};

// The rows of a column that `method` changes, read in key order a page at a
// time. NULL and empty values never change. Throws EDatabaseError for a table
// without a primary key (sending it no statement), a column that is no text
// or is part of the key, and EAbort when `*cancel` turns true.
ColumnPlan PlanColumn(BatchConnection &connection, const ColumnRef &ref, const RepairMethod &method, ProgressSink *sink,
                      const std::atomic<bool> *cancel);

// Writes the given changes of one column: only that column, only where the
// value is still `before`, compared byte for byte; every other row is a
// conflict, and a row the server refuses is a failure. The backup line of a
// row reaches the disk before its update commits (on a table without
// transactions: before the update). On cancel (checked between chunks) or an
// error the open transaction is rolled back; cancel throws EAbort. `result`
// counts as the job goes: when the job throws, `written` counts the rows that
// stay written (committed chunks, and every row written to a table without
// transactions).
void WriteChanges(BatchConnection &connection, const ColumnRef &ref, const std::vector<std::string> &keyColumns,
                  const std::vector<PlannedChange> &changes, const WriteOptions &options, ProgressSink *sink,
                  const std::atomic<bool> *cancel, WriteResult &result);

// Plans and writes a column a chunk at a time, each chunk committed on its
// own, so that memory stays bounded whatever the table's size and a second run
// carries on where a failed one stopped. `tally` counts as the job goes, and
// tells how far it got when the job throws.
struct FixTally {
    std::uint64_t rows = 0, changed = 0, chunksCommitted = 0;
    WriteResult outcome; // written, conflicts and failed rows
    SerializedNotRepaired serialized;
    std::vector<double> chunkSeconds; // each committed chunk's transaction, in seconds
};
void FixColumn(BatchConnection &connection, const ColumnRef &ref, const RepairMethod &method, const WriteOptions &options,
               ProgressSink *sink, const std::atomic<bool> *cancel, FixTally &tally);

struct ThrottleSettings;

// FixColumn with `jobs` workers side by side, each on a thread and a
// connection of its own (opened from `login`) over its own part of the key
// range; the parts meet at keys read from the table, so that each holds
// about as many rows (a table too small to share is fixed as FixColumn
// fixes it, on `connection` with `options.throttle`). Each worker asks a
// throttle of its own, made from `throttle` when given, writes its lines
// to the one backup, each on the disk before its chunk commits, and the
// progress is their sum. The first error, a cancel or a lost connection
// stops every worker after its running chunk: committed chunks stay, and
// running the job again finishes it. `tally` sums the workers'.
void FixColumnInParallel(BatchConnection &connection, const ConnectionSettings &login, const ColumnRef &ref,
                         RepairMethod method, const WriteOptions &options, const ThrottleSettings *throttle,
                         unsigned jobs, ProgressSink *sink, const std::atomic<bool> *cancel, FixTally &tally);

} // namespace kelmora
