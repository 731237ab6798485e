/*
 * Replaces planned old bytes with new ones in a binary column, one chunk per transaction.
 * WriteByteChunk opens the transaction, lets the writer sort, back up and update the rows, then
 * commits and passes the counts on. Inside the writer, a read decides which rows still qualify,
 * and the update repeats that test on the server. When the single statement fails or changes too
 * few rows, the same read and update run again for one row at a time. Unless an error ends the
 * write, each row of the chunk adds to exactly one of written, conflicts or failures.
 */
#include "ByteChunkWriter.h"

#include "BackupFile.h"
#include "BatchConnection.h"
#include "ChunkWriter.h"
#include "ColumnStatements.h"
#include "ConversionRecord.h"
#include "Exception.h"

#include <map>

namespace kelmora {

namespace {

// Borrows the key quoting for plain values: a key part of kind Bytes with its other fields empty
// gives the literal.
std::string hexLiteral(BatchConnection &connection, std::string_view bytes)
{
    static const KeyPart Bytes{{}, KeyKind::Bytes, {}, {}, {}};
    return KeyLiteral(connection, Bytes, bytes);
}

} // namespace

// Connection, column and shape are held by reference, so they must outlive the writer.
ByteChunkWriter::ByteChunkWriter(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape,
                                 BackupWriter *backup)
    : connection_(connection), ref_(ref), shape_(shape), backup_(backup)
{
    RefuseUnsafeWrite(shape, ref);
}

std::vector<ByteChunkWriter::State> ByteChunkWriter::read(std::span<const PlannedChange *const> rows, bool lock)
{
    std::vector<KeyLiterals> keys;
    // Maps key values back to positions in `rows`, because the results are matched by key and not
    // by the order in which they arrive.
    std::map<std::vector<std::string>, std::size_t> index;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        KeyLiterals key;
        for (std::size_t k = 0; k < shape_.key.size(); ++k)
            key.push_back(KeyLiteral(connection_, shape_.key[k], rows[i]->key[k]));
        keys.push_back(std::move(key));
        index.emplace(rows[i]->key, i);
    }
    // A row the server doesn't return keeps Other, so a deleted row ends as a conflict.
    std::vector<State> states(rows.size(), State::Other);
    const auto width = static_cast<unsigned>(shape_.key.size());
    connection_.forEachRow(RowsStatement(ref_, shape_.key, keys, lock), [&](const RowView &row) {
        std::vector<std::string> key;
        for (unsigned k = 0; k < width; ++k)
            key.emplace_back(row.at(k));
        const auto found = index.find(key);
        // The column's value follows the key columns: with a two-part key it is at index 2. A NULL
        // there leaves the row as Other.
        if (found == index.end() || row.isNull(width))
            return;
        const PlannedChange &change = *rows[found->second];
        states[found->second] = row.at(width) == std::string_view(change.before) ? State::Before
            : row.at(width) == std::string_view(change.after)                    ? State::After
                                                                                 : State::Other;
    });
    return states;
}

std::uint64_t ByteChunkWriter::update(std::span<const PlannedChange *const> rows)
{
    std::vector<NewValue> values;
    for (const PlannedChange *row : rows) {
        KeyLiterals key;
        for (std::size_t k = 0; k < shape_.key.size(); ++k)
            key.push_back(KeyLiteral(connection_, shape_.key[k], row->key[k]));
        values.push_back({std::move(key), hexLiteral(connection_, row->after), hexLiteral(connection_, row->before)});
    }
    // The guard compares bytes with bytes: the column is binary.
    return connection_.execute(UpdateStatement(ref_, shape_.key, shape_.keepColumns, values, "binary"));
}

void ByteChunkWriter::backUp(std::span<const PlannedChange *const> rows)
{
    if (backup_ == nullptr)
        return;
    std::string lines;
    for (const PlannedChange *row : rows)
        lines += ConversionRowLine({ref_, shape_.keyColumns, *row});
    backup_->append(lines);
}

void ByteChunkWriter::write(std::span<const PlannedChange> chunk, WriteResult &result)
{
    if (chunk.empty())
        return;
    std::vector<const PlannedChange *> rows;
    for (const PlannedChange &change : chunk)
        rows.push_back(&change);
    // With transactions the rows stay locked until commit or rollback. Without them a row may
    // change after this read, and only the guard in the update catches that.
    const std::vector<State> found = read(rows, shape_.transactional);
    std::vector<const PlannedChange *> matching;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (found[i] == State::Before)
            matching.push_back(rows[i]);
        else
            ++result.conflicts; // written by an earlier run, changed since the plan, or gone
    }
    if (matching.empty())
        return;
    // Every line is on the disk before the statement that may change its row.
    backUp(matching);
    try {
        const std::uint64_t changed = update(matching);
        // A short count adds nothing here; the loop below works out each row's outcome.
        if (changed == matching.size()) {
            result.written += changed;
            return;
        }
    } catch (const ESQLDatabaseError &error) {
        if (error.errorCode() >= 2000)
            throw;
        // One row refused (a trigger's SIGNAL, a CHECK): the rows go one at a time below.
    }
    for (const PlannedChange *row : matching) {
        if (shape_.transactional)
            connection_.execute("SAVEPOINT kelmora_row");
        try {
            const std::span<const PlannedChange *const> one(&row, 1);
            // Rows the joint statement already changed are counted, not updated again. If it
            // changed 3 of 5 rows, three read as After here and the other two get an update each.
            if (read(one, false).front() == State::After) {
                ++result.written;
                continue;
            }
            if (update(one) == 1)
                ++result.written;
            else
                ++result.conflicts;
        } catch (const ESQLDatabaseError &error) {
            if (error.errorCode() >= 2000)
                throw;
            // Undoes this row alone; the rows before it stay in the open transaction.
            if (shape_.transactional)
                connection_.execute("ROLLBACK TO SAVEPOINT kelmora_row");
            result.addFailure({row->key, error.message()});
        }
    }
}

void WriteByteChunk(BatchConnection &connection, ByteChunkWriter &writer, std::span<const PlannedChange> chunk,
                    WriteResult &total)
{
    // Counts are kept apart until the commit, so that rows rolled back never reach `total`.
    WriteResult result;
    try {
        connection.begin();
        writer.write(chunk, result);
        CommitCounting(connection, result, total);
    } catch (...) {
        connection.rollback();
        if (!writer.transactional())
            total.add(result);
        throw;
    }
}

} // namespace kelmora
