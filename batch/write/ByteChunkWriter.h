#pragma once

#include "ColumnPlan.h"
#include "ColumnRef.h"
#include "TableShape.h"
#include "WriteResult.h"

#include <span>

namespace kelmora {

class BackupWriter;

// Writes chunks of new bytes into a binary column (a column a conversion
// holds in its binary type), each row only while it holds exactly the
// planned old bytes. Old and new values travel as hex literals, so that no
// connection character set touches them. The chunk's rows are read first
// (locked, with transactions), the matching ones backed up as conversion
// records and written in one guarded update; a row the server refuses is
// tried alone and named. The caller owns the transaction.
class ByteChunkWriter {
public:
    ByteChunkWriter(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape,
                    BackupWriter *backup);

    void write(std::span<const PlannedChange> chunk, WriteResult &result);
    bool transactional() const noexcept { return shape_.transactional; }

private:
    enum class State { Before, After, Other };
    std::vector<State> read(std::span<const PlannedChange *const> rows, bool lock);
    std::uint64_t update(std::span<const PlannedChange *const> rows);
    void backUp(std::span<const PlannedChange *const> rows);

    BatchConnection &connection_;
    const ColumnRef &ref_;
    const TableShape &shape_;
    BackupWriter *backup_;
};

// Writes one chunk in a transaction of its own and adds what the server
// committed to `total`; rolls back and throws on an error (a table without
// transactions keeps what was written, and `total` counts it).
void WriteByteChunk(BatchConnection &connection, ByteChunkWriter &writer, std::span<const PlannedChange> chunk,
                    WriteResult &total);

} // namespace kelmora
