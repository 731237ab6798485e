#pragma once

#include "ColumnJob.h"
#include "ColumnStatements.h"
#include "TableShape.h"

#include <span>

namespace kelmora {

class BackupWriter;

// Writes chunks of planned changes to one column, each row guarded by its
// old value compared byte for byte. One statement sets the column of every
// row of the chunk that still holds `before`, while the chunk's backup lines
// go to the disk; when that was all of them (the usual case) the chunk is
// done. Otherwise the statement is undone and its lines taken back, the
// chunk's rows are locked and compared, and only the matching ones are
// backed up and written. The caller owns the transaction, and
// commits it after `write` returns; a failing backup leaves it to be rolled
// back.
class ChunkWriter {
public:
    ChunkWriter(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape, BackupWriter *backup);

    WriteResult write(std::span<const PlannedChange> changes);
    // How many of the rows still hold `before`, read without a lock; writes nothing.
    std::uint64_t matching(std::span<const PlannedChange> changes);

private:
    std::vector<const PlannedChange *> stillBefore(std::span<const PlannedChange> changes, bool lock);
    KeyLiterals keyLiterals(const PlannedChange &change);
    NewValue newValue(const PlannedChange &change);
    void backUp(const std::vector<const PlannedChange *> &rows);

    BatchConnection &connection_;
    const ColumnRef &ref_;
    const TableShape &shape_;
    BackupWriter *backup_;
};

} // namespace kelmora
