#pragma once

#include "BackupFile.h"
#include "ChunkWriter.h"
#include "ColumnJob.h"
#include "ColumnScanner.h"

namespace kelmora {

// The backup a fix of `ref` writes (WriteOptions::backupWriter, else
// backupPath, else none), its section begun.
JobBackup OpenFixBackup(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape,
                        const WriteOptions &options);

// The method a fix of the whole column writes with: where `method` detects
// the family, a read of the column (which writes nothing) finds the column's
// family into `tally` and the method comes back preferring it; otherwise
// `method` itself. `sink` hears that read's progress, so that the rows go by
// twice, once to plan and once to write. Throws EAbort when `*cancel` turns
// true.
RepairMethod PlanColumnFamily(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape,
                              const RepairMethod &method, ProgressSink *sink, const std::atomic<bool> *cancel,
                              FixTally &tally);

// The work of one fix on one connection: reads what `scanner` reads, writes
// its changes in chunks sized by `options` (each committed, the throttle
// asked before each) and counts into `tally` as it goes.
void FixRange(BatchConnection &connection, const TableShape &shape, ChunkWriter &writer, ColumnScanner &scanner,
              const WriteOptions &options, ProgressSink *sink, const std::atomic<bool> *cancel, FixTally &tally);

} // namespace kelmora
