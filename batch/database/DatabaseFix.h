#pragma once

#include "ColumnJob.h"
#include "DatabaseScan.h"
#include "TableChoice.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace kelmora {

struct ConnectionSettings;
struct ThrottleSettings;

// One column of a whole-database fix: what the scan found, and what the fix did.
struct ColumnFix {
    ColumnScan scan;
    // Lines of the backup from an earlier run whose row holds their new value
    // now: written by a run that stopped, and counted as done.
    std::uint64_t alreadyDone = 0;
    FixTally tally;
    std::exception_ptr error; // what stopped the column (an Exception); null when nothing did
};

struct DatabaseFix {
    std::string database;
    std::vector<ColumnFix> columns; // in the scan's order
    // Columns of a single-byte set whose stored bytes hold UTF-8 in some rows,
    // as the scan found them: a fix would store the repair in the column's
    // set, where the application reads UTF-8. They are converted to utf8mb4
    // first (see PlanDatabaseConversion), then fixed.
    std::vector<ColumnScan> toConvert;
    std::vector<SkippedTable> skipped; // tables and columns the scan left alone, with the reason
};

// Scans the chosen tables (see ScanDatabaseInParallel) and keeps the columns
// that `method` would change, with `examples` changes of each, and those that
// the lines of the backup at `backupPath` name (a rerun of a run that stopped),
// with the count of the lines already done; writes nothing. A column is read
// once here and once more when it is fixed. Throws EDatabaseError for a
// table named in `choice` that does not exist, before anything is read.
DatabaseFix PlanDatabaseFix(BatchConnection &connection, const ConnectionSettings &login, const RepairMethod &method,
                            const TableChoice &choice, const std::string &backupPath, std::size_t examples,
                            unsigned jobs, ProgressSink *sink, const std::atomic<bool> *cancel);

// Fixes the plan's columns one after another, in its order, each as a fix
// of that column alone (FixColumn, or FixColumnInParallel with `jobs` > 1),
// with the same chunks, guards and throttle; a row that needs no change is
// not written. Each column's lines go to the one backup `options.backupPath`,
// in a section of its own (scope Database) that its header opens.
// A column that fails keeps its error in `ColumnFix::error` and the others go
// on; a cancel stops the run (EAbort) after the running chunk, the committed
// ones staying, and the same plan made again carries on.
void ExecuteDatabaseFix(BatchConnection &connection, const ConnectionSettings &login, const RepairMethod &method,
                        const WriteOptions &options, const ThrottleSettings *throttle, unsigned jobs,
                        ProgressSink *sink, const std::atomic<bool> *cancel, DatabaseFix &fix);

} // namespace kelmora
