/*
 * Writes a chunk of planned column changes with one UPDATE, and compares the rows one by one under
 * lock when that UPDATE did not change them all. `write` sets a savepoint, starts the flush of the
 * backup lines, sends the UPDATE and checks its count against the chunk's size. On a short count
 * it goes back to the savepoint, and `stillBefore` picks the rows that `backUp` saves and a second
 * UPDATE writes. A transaction must be open before `write`, since the savepoint belongs to it, and
 * nothing here commits.
 */
#include "ChunkWriter.h"

#include "BackupFile.h"
#include "BatchConnection.h"
#include "ColumnStatements.h"

#include <string>
#include <unordered_map>

namespace kelmora {

namespace {

// The key's values in one string, each behind its length, so that no two keys meet.
void appendKey(std::string &joined, std::string_view value)
{
    // ("ab", "c") joins as "2:ab1:c" and ("a", "bc") as "1:a2:bc"; without the lengths both would
    // read "abc".
    joined += std::to_string(value.size());
    joined += ':';
    joined += value;
}

} // namespace

// The connection, column and shape are kept by reference and must outlive the writer; a null
// `backup` means no backup lines.
ChunkWriter::ChunkWriter(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape,
                         BackupWriter *backup)
    : connection_(connection), ref_(ref), shape_(shape), backup_(backup)
{
}

KeyLiterals ChunkWriter::keyLiterals(const PlannedChange &change)
{
    KeyLiterals key;
    for (std::size_t i = 0; i < shape_.keyColumns.size(); ++i)
        key.push_back(KeyLiteral(connection_, shape_.keyKinds[i], change.key[i]));
    return key;
}

NewValue ChunkWriter::newValue(const PlannedChange &change)
{
    return {keyLiterals(change), connection_.quote(change.after), connection_.quote(change.before)};
}

std::vector<const PlannedChange *> ChunkWriter::stillBefore(std::span<const PlannedChange> changes, bool lock)
{
    const auto keys = static_cast<unsigned>(shape_.keyColumns.size());
    std::unordered_map<std::string, const PlannedChange *> byKey;
    std::vector<KeyLiterals> literals;
    for (const PlannedChange &change : changes) {
        std::string joined;
        for (unsigned i = 0; i < keys; ++i)
            appendKey(joined, change.key[i]);
        // The map points into `changes`, so that a match leads back to its position there; of two
        // changes with the same key the first stays.
        byKey.emplace(std::move(joined), &change);
        literals.push_back(keyLiterals(change));
    }

    std::vector<const PlannedChange *> matches;
    std::string joined;
    connection_.forEachRow(RowsStatement(ref_, shape_.keyColumns, literals, lock), [&](const RowView &row) {
        joined.clear();
        for (unsigned i = 0; i < keys; ++i)
            appendKey(joined, row.at(i));
        const auto it = byKey.find(joined);
        // The column's value follows the key columns, at index `keys`. NULL is tested apart
        // because it arrives with length 0 and would otherwise equal an empty `before`.
        if (it != byKey.end() && !row.isNull(keys) && row.at(keys) == it->second->before)
            matches.push_back(it->second);
    });
    return matches;
}

void ChunkWriter::backUp(const std::vector<const PlannedChange *> &rows)
{
    if (backup_ == nullptr)
        return;
    for (const PlannedChange *row : rows)
        backup_->add(BackupEntry{ref_, shape_.keyColumns, *row});
    backup_->flush();
}

WriteResult ChunkWriter::write(std::span<const PlannedChange> changes)
{
    if (changes.empty())
        return {};
    std::vector<NewValue> rows;
    rows.reserve(changes.size());
    for (const PlannedChange &change : changes)
        rows.push_back(newValue(change));

    // The backup lines of the whole chunk go to the disk while the server
    // updates its rows; they are taken back if the update is not all of them.
    connection_.execute("SAVEPOINT kelmora_chunk");
    // The callback holds a view of `changes`, not a copy: the caller's rows must stay in place
    // until the flush is finished or dropped.
    if (backup_ != nullptr)
        backup_->startFlush([this, changes](std::string &lines) {
            for (const PlannedChange &change : changes)
                lines += BackupLine(BackupEntry{ref_, shape_.keyColumns, change});
        });
    std::uint64_t changed = 0;
    try {
        changed = connection_.execute(UpdateStatement(ref_, shape_.keyColumns, shape_.keepColumns, rows, shape_.charset));
        if (backup_ != nullptr)
            backup_->finishFlush();
    } catch (...) {
        if (backup_ != nullptr)
            backup_->dropLastFlush();
        throw;
    }
    if (changed == changes.size())
        return {changes.size(), 0};

    // Some row no longer held its old value: find out which, under lock.
    if (backup_ != nullptr)
        backup_->dropLastFlush();
    connection_.execute("ROLLBACK TO SAVEPOINT kelmora_chunk");
    const std::vector<const PlannedChange *> matches = stillBefore(changes, true);
    if (!matches.empty()) {
        backUp(matches);
        std::vector<NewValue> matching;
        matching.reserve(matches.size());
        // `rows` was filled in the order of `changes`, so a match's distance from the start of
        // `changes` is its index in `rows`.
        for (const PlannedChange *match : matches)
            matching.push_back(std::move(rows[static_cast<std::size_t>(match - changes.data())]));
        connection_.execute(UpdateStatement(ref_, shape_.keyColumns, shape_.keepColumns, matching, shape_.charset));
    }
    // If 98 of 100 changes still match, this returns {98, 2}.
    return {matches.size(), changes.size() - matches.size()};
}

std::uint64_t ChunkWriter::matching(std::span<const PlannedChange> changes)
{
    return changes.empty() ? 0 : stillBefore(changes, false).size();
}

} // namespace kelmora
