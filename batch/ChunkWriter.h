#pragma once

#include "ColumnJob.h"
#include "ColumnStatements.h"
#include "TableShape.h"

#include <atomic>
#include <span>

namespace kelmora {

class BackupWriter;

// Writes chunks of planned changes to one column, each row guarded by its
// old value compared byte for byte, in statements that stay under the
// server's max_allowed_packet (a row too large for any statement fails).
// - With transactions, one statement sets the column of every row of the
//   chunk that still holds `before`, while the chunk's backup lines go to the
//   disk; when that was all of them (the usual case) the chunk is done.
//   Otherwise the statement is undone and its lines taken back, the chunk's
//   rows are locked and compared, and only the matching ones are backed up
//   and written.
// - Without transactions, every line is on the disk before the statement
//   that may change its row, and stays there; a short count is read back.
// - A row-level error (duplicate key, foreign key, CHECK, too long, a value
//   the column cannot hold) is narrowed down by halving: the other rows are
//   written and the refused ones counted as failed with the server's message.
// The caller owns the transaction, and commits it after `write` returns; a
// failing backup leaves it to be rolled back.
class ChunkWriter {
public:
    ChunkWriter(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape, BackupWriter *backup);

    WriteResult write(std::span<const PlannedChange> changes);
    // How many of the rows still hold `before`, read without a lock; writes nothing.
    std::uint64_t matching(std::span<const PlannedChange> changes);

    // What each row holds now, read without a lock: its `before`, its
    // `after`, something else, or no row at all.
    enum class RowState { Before, After, Other, Missing };
    std::vector<RowState> states(std::span<const PlannedChange> changes);

private:
    struct Attempt;
    KeyLiterals keyLiterals(const PlannedChange &change);
    void attempt(std::span<const PlannedChange> rows, WriteResult &result);
    std::vector<const PlannedChange *> stillBefore(std::span<const PlannedChange> changes, bool lock);

    BatchConnection &connection_;
    const ColumnRef &ref_;
    const TableShape &shape_;
    BackupWriter *backup_;
};

// How many of the leading `changes` make one chunk: at most `maxRows` rows
// and `maxBytes` bytes of values, and always at least one row.
std::size_t ChunkLength(std::span<const PlannedChange> changes, std::size_t maxRows, std::size_t maxBytes);

// Writes one chunk in a transaction of its own and commits it. A deadlock or
// a lock wait timeout is retried a few times, after a pause; an error that
// keeps coming back, or any other, rolls the chunk back and is thrown.
WriteResult WriteChunk(BatchConnection &connection, ChunkWriter &writer, std::span<const PlannedChange> chunk);

} // namespace kelmora
