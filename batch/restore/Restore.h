#pragma once

#include "BackupFile.h"
#include "ColumnRef.h"
#include "ProgressSink.h"
#include "WriteResult.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmora {

class Throttle;

// Chunks as WriteOptions has them: `chunkSize` rows, or when 0 as many as
// take about `chunkTime` seconds; a `throttle` is asked before each chunk.
struct RestoreSettings {
    std::string database; // where the rows go back; empty: into the database each line names
    bool execute = false; // without it, a restore only counts
    bool otherServer = false; // whether a backup made on another server may be restored here
    std::size_t chunkSize = 0;
    double chunkTime = 0.5;
    std::size_t chunkBytes = 4 << 20;
    Throttle *throttle = nullptr;
    std::chrono::milliseconds retryTimeout = DefaultRetryTimeout; // see WriteChunk
};

// A row the server refused to put back, with its message.
struct RestoreFailure {
    ColumnRef ref; // as restored into
    std::vector<std::string> keyColumns;
    FailedRow row;
};

struct TableRef {
    std::string database, table;
};

// How far a restore got. `entries` counts the whole lines read; the rows they
// name are counted once each, in one of four outcomes:
// - restored: holds its old value again (in a dry run: would);
// - notWritten: held the line's old value already (the fix never changed it,
//   or an earlier restore put it back);
// - conflicts: no longer holds the value the backup wrote, or is gone;
// - failed: the server refused to write it.
// A row that several lines name goes back one line at a time, last line
// first, and counts as its first line leaves it; but a row that a later line
// put back counts as restored when its earlier lines need nothing more, and a
// refused row as failed.
struct RestoreTally {
    std::uint64_t entries = 0, restored = 0, notWritten = 0, conflicts = 0, failed = 0, chunksCommitted = 0;
    std::vector<RestoreFailure> failures; // the first WriteResult::FailuresKept of the failed rows
    std::vector<BadLine> badLines;        // lines left out, all of them known before the first row is read
    // Lines refused (another table, column or key than their header's, a
    // system schema, another server): when there is one, nothing was written.
    std::vector<BadLine> refusals;
    std::string server;                   // this server, when the backup was made on another
    std::vector<std::string> madeOn;      // the servers the backup was made on, when not this one
    std::vector<std::string> movedFrom;   // the databases a restore into `database` moved rows out of
    std::vector<TableRef> tables;         // where the rows go back, in the order of the backup
    std::vector<std::string> statements;  // a conversion's restore: the ALTERs it runs (in a dry run: would run)
};

// Puts the old values of a backup back, last line first, only where the
// headers of its sections point (see BackupReader): a file with a refused
// line is written nothing, and `tally.refusals` names each such line. A file
// made on another server is refused unless `settings.otherServer`; a file
// with no backup line at all throws EInOutError ("not a Kelmora backup").
// A restore into `settings.database` moves every section there, and the
// system schemas are refused as a target too. The rows go back each row only where
// its value is still the one the backup wrote, in chunks of one column with
// each row once, every chunk committed on its own. Every table the backup
// names is checked before anything is written. Without `settings.execute` it
// only counts, as the executed restore would. On cancel (checked between
// chunks) or an error, the committed chunks stay and `tally` tells how far it
// got; cancel throws EAbort. A backup of a conversion puts its columns back
// (see RestoreConversions); one that holds both a fix's lines and a
// conversion's records is refused: restore them from files of their own.
void RestoreBackup(BatchConnection &connection, const std::string &path, const RestoreSettings &settings,
                   ProgressSink *sink, const std::atomic<bool> *cancel, RestoreTally &tally);

// Notes in `tally` that a row of `database` goes into `settings.database`.
void NoteMovedDatabase(RestoreTally &tally, const RestoreSettings &settings, const std::string &database);

struct ConnectionSettings;
struct ThrottleSettings;

// RestoreBackup with `jobs` workers side by side, each on a thread and a
// connection of its own (opened from `login`), with a throttle of its own
// made from `throttle` when given. Every line of a row goes to the same
// worker, in the order RestoreBackup takes them, so that a row still ends at
// its first value; rows that one line names go in runs of neighbouring
// lines. The tally is the workers' sum. The first error or a cancel stops every worker after
// its running chunk: committed chunks stay, and the same restore run again
// finishes the job. A conversion's backup, and one too small to share, are
// restored as RestoreBackup restores them, on `connection` with
// `settings.throttle`.
void RestoreBackupInParallel(BatchConnection &connection, const ConnectionSettings &login, const std::string &path,
                             const RestoreSettings &settings, const ThrottleSettings *throttle, unsigned jobs,
                             ProgressSink *sink, const std::atomic<bool> *cancel, RestoreTally &tally);

} // namespace kelmora
