/*
 * Reads a backup from its last entry to its first and puts the old values back in chunks. The loop
 * gathers neighbouring entries of one column, and writeChunk checks the table's primary key, then
 * writes them in one transaction or, in a dry run, counts the rows that still match. Both share
 * the chunk variables, so the loop must flush a chunk before it takes on another column's entry,
 * and once more at the end.
 */
#include "Restore.h"

#include "BackupFile.h"
#include "BatchConnection.h"
#include "ChunkWriter.h"
#include "Exception.h"
#include "TableShape.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace kelmora {

namespace {

using ColumnKey = std::tuple<std::string, std::string, std::string>;

ColumnKey columnKey(const ColumnRef &ref)
{
    return {ref.database, ref.table, ref.column};
}

} // namespace

void RestoreBackup(BatchConnection &connection, const std::string &path, bool execute, std::size_t chunkSize,
                   ProgressSink *sink, const std::atomic<bool> *cancel, RestoreTally &tally)
{
    BackupReader reader(path);
    const std::uint64_t total = reader.remaining();
    chunkSize = std::max<std::size_t>(chunkSize, 1);

    // Keeps each described column for the whole run, so a backup that switches between columns
    // asks the server about each one once.
    std::map<ColumnKey, std::pair<ColumnRef, TableShape>> shapes;
    ColumnRef chunkRef;
    std::vector<std::string> chunkKeyColumns;
    std::vector<PlannedChange> chunk;
    std::set<std::vector<std::string>> chunkKeys;

    const auto writeChunk = [&] {
        if (chunk.empty())
            return;
        // Checked before a transaction begins: cancelling leaves no chunk half done, and chunks
        // already committed stay restored.
        if (cancel != nullptr && cancel->load())
            throw EAbort("Operation aborted");
        auto found = shapes.find(columnKey(chunkRef));
        if (found == shapes.end()) {
            ColumnRef described = chunkRef;
            TableShape shape = DescribeColumn(connection, described);
            found = shapes.emplace(columnKey(chunkRef), std::pair{described, std::move(shape)}).first;
        }
        const auto &[ref, shape] = found->second;
        // Order counts as well as names, since an entry's key is a plain list of values that
        // belongs to the columns by position.
        if (shape.keyColumns != chunkKeyColumns)
            throw EDatabaseError("The primary key of `" + ref.database + "`.`" + ref.table
                                 + "` is not the one the backup names.");
        ChunkWriter writer(connection, ref, shape, nullptr);
        std::uint64_t restored = 0;
        if (execute) {
            connection.begin();
            try {
                WriteResult result;
                writer.write(chunk, result);
                restored = result.written;
                connection.commit();
            } catch (...) {
                connection.rollback();
                throw;
            }
            ++tally.chunksCommitted;
        } else {
            restored = writer.matching(chunk);
        }
        // Reached only after a commit or a dry count, so a chunk that was rolled back adds to
        // neither number. If 97 of 100 rows still matched, 97 are restored and 3 are conflicts.
        tally.restored += restored;
        tally.conflicts += chunk.size() - restored;
        chunk.clear();
        chunkKeys.clear();
        if (sink != nullptr)
            sink->progress(tally.entries, total);
    };

    BackupEntry entry;
    while (reader.previous(entry)) {
        ++tally.entries;
        // A chunk holds one column's rows, each row once: a row written twice
        // is put back in two steps.
        if (!chunk.empty()
            && (columnKey(entry.ref) != columnKey(chunkRef) || entry.keyColumns != chunkKeyColumns
                || chunkKeys.contains(entry.change.key) || chunk.size() >= chunkSize))
            writeChunk();
        // Set only after the flush above, because writeChunk reads both to find the table of the
        // old chunk.
        chunkRef = entry.ref;
        chunkKeyColumns = entry.keyColumns;
        // The key must be copied into the set before the next statement moves it away. That
        // statement also swaps the values: the backup's `after` is what the row should hold now,
        // and its `before` is what gets written.
        chunkKeys.insert(entry.change.key);
        chunk.push_back(PlannedChange{std::move(entry.change.key), std::move(entry.change.after),
                                      std::move(entry.change.before)});
    }
    writeChunk();
}

} // namespace kelmora
