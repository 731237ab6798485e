#pragma once

#include "ColumnPlan.h"
#include "ColumnRef.h"
#include "ProgressSink.h"
#include "RepairMethod.h"
#include "WriteResult.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmora {

class BatchConnection;
struct ConnectionSettings;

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
    LostBytes lostBytes;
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
