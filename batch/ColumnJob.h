#pragma once

#include "RepairMethod.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmora {

class BatchConnection;

struct ColumnRef {
    std::string database, table, column;
};

// One row whose value a method changes. `key` holds the values of the
// primary-key columns as the server's text.
struct PlannedChange {
    std::vector<std::string> key;
    std::string before, after;
};

struct ColumnPlan {
    std::vector<std::string> keyColumns;
    std::uint64_t rows = 0; // rows read
    std::vector<PlannedChange> changes;
};

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // `done` of `total` rows; `total` may be an estimate, never below `done`.
    virtual void progress(std::uint64_t done, std::uint64_t total) = 0;
};

// How a column job writes. `chunkSize` rows go to the server in one locked,
// guarded update. With `commitEachChunk` every chunk commits on its own (what
// is committed stays when a later chunk fails); otherwise the whole job is
// one transaction.
struct WriteOptions {
    std::string backupPath; // empty: no backup
    std::size_t chunkSize = 1000;
    bool commitEachChunk = false;
};

struct WriteResult {
    std::uint64_t written = 0;   // rows set to their new value
    std::uint64_t conflicts = 0; // rows left alone: gone, or changed on the server since they were read
};

// The rows of a column that `method` changes, read in key order a page at a
// time. NULL and empty values never change. Throws EDatabaseError for a table
// without a primary key (sending it no statement), a column that is no text
// or is part of the key, and EAbort when `*cancel` turns true.
ColumnPlan PlanColumn(BatchConnection &connection, const ColumnRef &ref, RepairMethod method, ProgressSink *sink,
                      const std::atomic<bool> *cancel);

// Writes the given changes of one column: only that column, only where the
// value is still `before`, compared byte for byte; every other row is a
// conflict. The backup lines of a chunk reach the disk before its update.
// On cancel (checked between chunks) or an error the open transaction is
// rolled back; cancel throws EAbort.
WriteResult WriteChanges(BatchConnection &connection, const ColumnRef &ref, const std::vector<std::string> &keyColumns,
                         const std::vector<PlannedChange> &changes, const WriteOptions &options, ProgressSink *sink,
                         const std::atomic<bool> *cancel);

// Plans and writes a column a chunk at a time, each chunk committed on its
// own, so that memory stays bounded whatever the table's size and a second run
// carries on where a failed one stopped. `tally` counts as the job goes, and
// tells how far it got when the job throws.
struct FixTally {
    std::uint64_t rows = 0, changed = 0, written = 0, conflicts = 0, chunksCommitted = 0;
};
void FixColumn(BatchConnection &connection, const ColumnRef &ref, RepairMethod method, const WriteOptions &options,
               ProgressSink *sink, const std::atomic<bool> *cancel, FixTally &tally);

} // namespace kelmora
