#pragma once

#include "ColumnJob.h"
#include "ColumnStatements.h"
#include "TableShape.h"

#include <span>

namespace kelmora {

class BackupWriter;

// Writes chunks of planned changes to one column, each row guarded by its
// old value: the chunk's rows are locked, their values compared byte for byte
// with `before`, the backup lines of the matching rows put on the disk, and
// then one statement sets the column of those rows. The caller owns the
// transaction and commits it.
class ChunkWriter {
public:
    ChunkWriter(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape, BackupWriter *backup);

    WriteResult write(std::span<const PlannedChange> changes);
    // How many of the rows still hold `before`, read without a lock; writes nothing.
    std::uint64_t matching(std::span<const PlannedChange> changes);

private:
    std::vector<const PlannedChange *> stillBefore(std::span<const PlannedChange> changes, bool lock,
                                                   std::vector<KeyLiterals> &literals);

    BatchConnection &connection_;
    const ColumnRef &ref_;
    const TableShape &shape_;
    BackupWriter *backup_;
};

} // namespace kelmora
