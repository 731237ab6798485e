/*
 * Undoes recorded column conversions, newest first, with ALTER statements and rewrites of single
 * rows. RestoreConversions groups the backup's records into conversions, checks the ALTER right
 * for the whole list when it is to write, and hands them one by one to restoreOne. That compares
 * each column with its record and builds the statements before it either counts what the rows hold
 * or executes. Executing goes in a fixed order: columns to their binary type, old bytes into the
 * rows, columns to their old definition. The old bytes have to go in while the column is binary,
 * since a text column would take them as characters of its present set.
 */
#include "ConversionRestore.h"

#include "AccessFacts.h"
#include "BackupFile.h"
#include "BatchConnection.h"
#include "ByteChunkWriter.h"
#include "ChunkSizer.h"
#include "ColumnConversion.h"
#include "ConversionCatalog.h"
#include "Exception.h"
#include "SqlText.h"
#include "Throttle.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace kelmora {

namespace {

// How long each ALTER waits for the table's metadata lock.
constexpr unsigned LockWaitSeconds = 10;

// One conversion of the backup with the rows it rewrote.
struct Conversion {
    ConversionStart start;
    std::vector<ConversionRow> rows; // last line first
};

// Where a column stands now.
enum class ColumnState { Converted, Binary, Original };

// Compares the column as the server defines it now with the record: it is
// where the conversion left it (the recorded definition in utf8mb4 and the
// recorded collation), in the binary type a stopped conversion left, or back
// as it was. Anything else was changed since, and is left alone.
ColumnState stateOf(const ColumnDefinition &now, const ConvertedColumn &column, const std::string &charset,
                    const std::string &table)
{
    const ColumnDefinition &was = column.original;
    const std::string type = LowerCase(now.type);
    const bool attributes = now.sameAttributes(was);
    // The recorded binary type must also be the one derived from the original type, so a record
    // whose two types disagree is not taken for a stopped conversion. Types are compared without
    // regard to case, and differing attributes rule out all three states.
    if (type == LowerCase(column.binaryType) && type == LowerCase(BinaryTypeFor(was.type)) && attributes)
        return ColumnState::Binary;
    if (type == LowerCase(was.type) && LowerCase(now.charset) == LowerCase(was.charset) && attributes)
        return ColumnState::Original;
    if (type == LowerCase(was.type) && LowerCase(now.charset) == LowerCase(charset)
        && LowerCase(now.collation) == LowerCase(column.collation) && attributes)
        return ColumnState::Converted;
    throw EDatabaseError("Column `" + now.name + "` of `" + table + "` is " + now.type
                         + (now.charset.empty() ? "" : " " + now.charset + " " + now.collation) + AttributesText(now)
                         + " now, neither as its conversion left it (" + was.type + " " + charset + " "
                         + column.collation + AttributesText(was) + ") nor in its binary type (" + column.binaryType
                         + "): it was changed since, and its conversion cannot be put back.");
}

// Values the old definition cannot hold (counted in bytes: the old set has
// one byte a character); named, a few of them.
void checkFit(BatchConnection &connection, const ColumnRef &ref, const ConvertedColumn &column,
              const std::vector<std::string> &keyColumns)
{
    // The limit is compared with LENGTH, which counts bytes: a limit of 50 lets a value of 50
    // bytes pass and names one of 51.
    const std::uint64_t limit = CharLengthOf(column.original.type) > 0 ? CharLengthOf(column.original.type)
                                                                       : ByteLimitOf(column.original.type);
    std::string keys;
    // For the key columns a and b this builds the CONCAT arguments that make a row read "a=1, b=2"
    // in the message.
    for (std::size_t i = 0; i < keyColumns.size(); ++i)
        keys += (i == 0 ? "" : ", ', ', ") + connection.quote(keyColumns[i] + "=") + ", " + QuoteIdentifier(keyColumns[i]);
    std::string rows;
    // A NULL value is not selected, as its LENGTH is NULL too. LIMIT 5 keeps the message short; a
    // single row found is enough to refuse.
    connection.forEachRow("SELECT CONCAT(" + keys + ") FROM " + QuoteIdentifier(ref.database) + "."
                              + QuoteIdentifier(ref.table) + " WHERE LENGTH(" + QuoteIdentifier(ref.column) + ") > "
                              + std::to_string(limit) + " LIMIT 5",
                          [&](const RowView &row) { rows += (rows.empty() ? "" : "; ") + std::string(row.at(0)); });
    if (!rows.empty())
        throw EDatabaseError("Column `" + ref.column + "` cannot go back to " + column.original.type + " "
                             + column.original.charset + ": the rows " + rows + " hold more than " + std::to_string(limit)
                             + " bytes now. Shorten them first; nothing was written.");
}

// Undoes one conversion. The checks of columns, collations, value lengths and key all come before
// the first write, so a refusal there leaves this table as it was. The statements are put into the
// tally in a dry run as well, which lets the caller show them.
void restoreOne(BatchConnection &connection, const Conversion &conversion, const RestoreSettings &settings,
                ProgressSink *sink, const std::atomic<bool> *cancel, RestoreTally &tally)
{
    const std::string database = settings.database.empty() ? conversion.start.database : settings.database;
    const ConversionStart &start = conversion.start;
    const ConversionCatalog catalog = ReadConversionCatalog(connection, database, start.table);
    tally.tables.push_back({database, start.table});
    NoteMovedDatabase(tally, settings, start.database);

    // Only the character set and collation go back: every other part of
    // each statement is the column's definition on the server now, and the
    // recorded names are checked against the server's catalogue first.
    std::vector<std::string> toBinary, toOriginal;
    // A converted column adds a definition to both lists, one already binary only to `toOriginal`,
    // and one already back to neither. So `toBinary` is never filled without `toOriginal`, which
    // the lookup of the statements further down relies on.
    for (const ConvertedColumn &column : start.columns) {
        if (catalog.find(column.original.name) == nullptr)
            throw EDatabaseError("Table `" + start.table + "` has no column `" + column.original.name
                                 + "` any more: its conversion cannot be put back.");
        ColumnDefinition now = CurrentColumnDefinition(connection, database, start.table, column.original.name);
        const ColumnState state = stateOf(now, column, start.charset, start.table);
        const ColumnRef ref{database, start.table, now.name};
        if (state == ColumnState::Original)
            continue;
        CheckCollation(connection, column.original.charset, column.original.collation);
        checkFit(connection, ref, column, start.keyColumns);
        // Has to come before `now.type` is overwritten below, because the binary definition is
        // made from the type the column has at present.
        if (state == ColumnState::Converted)
            toBinary.push_back(BinaryDefinition(now, BinaryTypeFor(now.type)));
        // In a column left binary, `now` holds the binary type, so the recorded type must replace
        // it before the text definition is built. The other attributes stay as the server has
        // them.
        now.type = column.original.type;
        toOriginal.push_back(TextDefinition(now, column.original.charset, column.original.collation));
    }
    // One statement covers all columns of the table that need the step, so the table is altered at
    // most twice however many columns were converted.
    if (!toBinary.empty())
        tally.statements.push_back(ModifyStatement(database, start.table, toBinary));
    if (!toOriginal.empty())
        tally.statements.push_back(ModifyStatement(database, start.table, toOriginal));

    const TableShape shape = KeyShape(catalog, {database, start.table, start.columns.front().original.name},
                                      start.keyColumns);
    // The lists are compared in order, so the same columns in another order are refused as well.
    // The rows' recorded key values are matched to key columns by position, and would otherwise
    // pick the wrong rows.
    if (shape.keyColumns != start.keyColumns)
        throw EDatabaseError("The key of `" + database + "`.`" + start.table + "` is not the one the backup names.");
    if (!settings.execute) {
        // What the rows hold now, compared as bytes, a row at a time: a
        // conversion rewrites few rows.
        for (const ConversionRow &row : conversion.rows) {
            std::string where;
            for (std::size_t i = 0; i < shape.key.size(); ++i)
                where += (i == 0 ? "" : " AND ") + QuoteIdentifier(shape.keyColumns[i]) + " = "
                    + KeyLiteral(connection, shape.key[i], row.change.key[i]);
            // Stays empty when the row is gone or its value is NULL. An empty optional equals no
            // recorded value, so such a row counts as a conflict.
            std::optional<std::string> now;
            connection.forEachRow("SELECT CAST(" + QuoteIdentifier(row.ref.column) + " AS BINARY) FROM "
                                      + QuoteIdentifier(database) + "." + QuoteIdentifier(start.table) + " WHERE " + where,
                                  [&](const RowView &r) {
                                      if (!r.isNull(0))
                                          now = std::string(r.at(0));
                                  });
            ++tally.entries;
            // For a row recorded as going from the byte E9 to the bytes C3 A9, C3 A9 counts as
            // restored (a real run would put E9 back), E9 as not written, and anything else as a
            // conflict.
            if (now == row.change.after)
                ++tally.restored;
            else if (now == row.change.before)
                ++tally.notWritten;
            else
                ++tally.conflicts;
        }
        return;
    }

    // The throttle waits while the server is busy or a replica behind, before
    // each ALTER and each chunk.
    const auto waitForServer = [&] {
        // Tested outside the throttle, so that cancelling also works without one. A stop after the
        // first ALTER leaves the columns binary, a state that stateOf recognises on the next run.
        if (cancel != nullptr && cancel->load())
            throw EAbort("Operation aborted");
        if (settings.throttle != nullptr)
            settings.throttle->wait(sink, cancel);
    };
    // Without it, an ALTER held up by another session's open transaction would wait as long as the
    // server's own setting allows. It holds for the session, and so for the conversions that
    // follow on this connection too.
    connection.execute("SET SESSION lock_wait_timeout = " + std::to_string(LockWaitSeconds));
    if (!toBinary.empty()) {
        waitForServer();
        // The tally also holds statements of conversions undone earlier, so this one is found from
        // the end: the statement back to the old definition was added last, the one to binary just
        // before it.
        connection.execute(tally.statements[tally.statements.size() - 2]);
    }
    // Shared by all columns of the table, so the timings of one column carry over to the next.
    ChunkSizer sizer(settings.chunkTime, settings.chunkSize);
    for (const ConvertedColumn &column : start.columns) {
        const ColumnRef ref{database, start.table, column.original.name};
        std::vector<PlannedChange> changes;
        for (const ConversionRow &row : conversion.rows)
            if (row.ref.column == column.original.name)
                changes.push_back({row.change.key, row.change.after, row.change.before});
        ByteChunkWriter writer(connection, ref, shape, nullptr);
        for (std::span<const PlannedChange> rest(changes); !rest.empty();) {
            waitForServer();
            // With 2,500 changes and a size that stays at 1,000, the chunks are 1,000, 1,000 and
            // 500 rows. The loop ends only if sizer.rows() is at least 1.
            const auto chunk = rest.first(std::min(sizer.rows(), rest.size()));
            rest = rest.subspan(chunk.size());
            WriteResult result;
            // Started after the wait, so that time spent on a busy server or a late replica is not
            // taken for the cost of the chunk.
            const auto started = std::chrono::steady_clock::now();
            WriteByteChunk(connection, writer, chunk, result);
            sizer.record(chunk.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            ++tally.chunksCommitted;
            tally.entries += chunk.size();
            tally.restored += result.written;
            tally.conflicts += result.conflicts;
            tally.failed += result.failed;
            // Only the first FailuresKept refused rows are kept with their keys; `tally.failed`
            // still counts the others.
            for (const FailedRow &failed : result.failures)
                if (tally.failures.size() < WriteResult::FailuresKept)
                    tally.failures.push_back({ref, shape.keyColumns, failed});
        }
    }
    // Tested only after the chunks of every column, so one run can name refused rows from several
    // columns. Conflicts do not stop the second ALTER, refused rows do.
    if (tally.failed > 0)
        throw EDatabaseError("Rows were refused while their old bytes went back: the columns stay in their binary "
                             "type; correct the rows named and run the restore again.");
    if (!toOriginal.empty()) {
        waitForServer();
        connection.execute(tally.statements.back());
    }
}

} // namespace

void RestoreConversions(BatchConnection &connection, BackupReader &reader, const RestoreSettings &settings,
                        ProgressSink *sink, const std::atomic<bool> *cancel, RestoreTally &tally)
{
    std::vector<Conversion> conversions;
    // The records are all read and grouped before anything is written, so a misplaced row is found
    // while the tables are still untouched.
    for (const std::uint64_t line : reader.conversionLines()) {
        ConversionRecord record = reader.conversionRecord(line);
        if (auto *start = std::get_if<ConversionStart>(&record)) {
            conversions.push_back({std::move(*start), {}});
            continue;
        }
        auto &row = std::get<ConversionRow>(record);
        // A row belongs to the conversion begun last before it. One that comes before any start,
        // or names another table than that start, has no conversion to join.
        if (conversions.empty() || row.ref.table != conversions.back().start.table)
            throw EInOutError("Line " + std::to_string(line) + " of the backup names a row of `" + row.ref.table
                              + "` outside a conversion of that table: the backup is refused.");
        conversions.back().rows.push_back(std::move(row));
    }
    std::uint64_t total = 0;
    for (const Conversion &conversion : conversions)
        total += conversion.rows.size();
    // Each conversion is undone by ALTERs: a user who may run none is told
    // before the first.
    if (settings.execute) {
        const AccessFacts access(connection);
        for (const Conversion &conversion : conversions)
            access.requireAlter({settings.database.empty() ? conversion.start.database : settings.database,
                                 conversion.start.table, {}},
                                "the restore of a conversion");
    }
    // When two conversions changed the same table, the state the earlier one recorded exists again
    // only once the later one is undone.
    for (auto it = conversions.rbegin(); it != conversions.rend(); ++it) {
        // The rows were gathered in the order of the file. If one value was rewritten from A to B
        // and later from B to C, it has to go from C to B before it can go from B to A.
        std::reverse(it->rows.begin(), it->rows.end());
        restoreOne(connection, *it, settings, sink, cancel, tally);
        if (sink != nullptr)
            sink->progress(tally.entries, std::max(total, tally.entries));
    }
}

} // namespace kelmora
