#pragma once

#include "ColumnPlan.h"
#include "ColumnRef.h"
#include "ColumnStatements.h"
#include "TableShape.h"
#include "WriteResult.h"

#include <atomic>
#include <chrono>
#include <span>

namespace kelmora {

class BackupWriter;

// Writes chunks of planned changes to one column, each row guarded by its
// old value compared byte for byte, in statements that stay under the
// server's max_allowed_packet (a row too large for any statement fails).
// The rows go to the server in a temporary table of the session, made when
// the writer is (outside any transaction, as MySQL's GTID consistency asks),
// filled by a multi-row INSERT and joined by the update; where the server
// refuses to make one, in a derived table of the update itself.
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
    // With `sharedBackup`, other writers append to the same backup at the
    // same time: every line goes to the disk before its statement, as for a
    // table without transactions, and none is ever taken back. Throws
    // EDatabaseError, before any statement, for a table the job must not
    // write on this server (RefuseUnsafeWrite).
    ChunkWriter(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape, BackupWriter *backup,
                bool sharedBackup = false);
    ChunkWriter(const ChunkWriter &) = delete;
    ChunkWriter &operator=(const ChunkWriter &) = delete;
    ~ChunkWriter();

    // Adds what it does to `result` as it goes: when it throws, `result`
    // holds what the server did before (with transactions, the caller's
    // rollback undoes that).
    void write(std::span<const PlannedChange> changes, WriteResult &result);
    bool transactional() const noexcept { return shape_.transactional; }

    // What each row holds now, read without a lock: its `before`, its
    // `after`, something else, or no row at all.
    enum class RowState { Before, After, Other, Missing };
    std::vector<RowState> states(std::span<const PlannedChange> changes);

private:
    std::size_t updateRowLength(const PlannedChange &change) const;
    KeyLiterals keyLiterals(const PlannedChange &change);
    NewValue newValue(const PlannedChange &change);
    bool makeChunkTable();
    // Runs the guarded update of these rows; the count of rows it changed.
    std::uint64_t update(const std::vector<const PlannedChange *> &rows);
    std::vector<RowState> read(const std::vector<const PlannedChange *> &rows, bool lock);
    void backUp(const std::vector<const PlannedChange *> &rows);
    // Takes the lines of the last flush back, where the server undid their rows.
    void dropLines();
    // One statement's worth of rows: the fast path, then the slow one.
    void writeGroup(const std::vector<const PlannedChange *> &rows, WriteResult &result);
    // Backs up and writes rows that held `before` (under lock, with
    // transactions), halving on a refused row.
    void attempt(const std::vector<const PlannedChange *> &rows, WriteResult &result);

    BatchConnection &connection_;
    const ColumnRef &ref_;
    const TableShape &shape_;
    BackupWriter *backup_;
    bool linesFirst_; // every line on the disk before its statement, and kept
    bool chunkTable_ = false;
};

// How many of the leading `changes` make one chunk: at most `maxRows` rows
// and `maxBytes` bytes of values, and always at least one row.
std::size_t ChunkLength(std::span<const PlannedChange> changes, std::size_t maxRows, std::size_t maxBytes);

// Commits the open transaction and adds `written`, what it wrote, to
// `total`. When the COMMIT gets no answer because the connection is lost, the
// rows are counted as uncertain before the error is thrown: the server may
// have committed them or not.
void CommitCounting(BatchConnection &connection, const WriteResult &written, WriteResult &total);

// Writes one chunk in transactions of its own, commits them and adds what
// stays to `total`. A deadlock (on a Galera cluster a certification failure
// too: a write on another node that touched the same rows comes back as a
// deadlock) is tried again, each try counted in `total.retried`: the update
// compares every row with its old value again, so that a row another
// session changed meanwhile is a conflict and never overwritten. When the
// deadlocks come again, the chunk is written in smaller and smaller parts,
// down to one row, with longer and longer pauses between the tries, and
// parts grow back as they pass; only a one-row part that keeps failing for
// longer than `retryTimeout` stops the job (EDatabaseError). A lock wait
// timeout is tried again a few times, after a pause, and then thrown: a lock
// held that long is no passing conflict. Any other error rolls the running
// part back and is thrown; parts committed before it stay, and `total`
// counts them. A table without transactions keeps what was written before
// the error, and `total` counts it; such a chunk is not tried again.
void WriteChunk(BatchConnection &connection, ChunkWriter &writer, std::span<const PlannedChange> chunk,
                WriteResult &total, std::chrono::milliseconds retryTimeout = DefaultRetryTimeout);

} // namespace kelmora
