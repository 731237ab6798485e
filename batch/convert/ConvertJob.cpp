/*
 * Converts single-byte text columns to utf8mb4 in place: one ALTER to a binary type, a rewrite of
 * the single-byte values as UTF-8, and a second ALTER to text. Planning reads and classifies every
 * stored value and puts the rows to change, the checks and both statements in a plan; execution
 * takes that plan, so it has to come second. The start record, appended to the backup before the
 * first ALTER, links a stopped run to its rerun: planning finds it and marks the columns resumed,
 * and execution then skips the first ALTER. The tally is filled in as each step completes, so it
 * tells how far a run got even after an exception.
 */
#include "ConvertJob.h"

#include "AccessFacts.h"
#include "BackupFile.h"
#include "BatchConnection.h"
#include "ByteChunkWriter.h"
#include "ChunkSizer.h"
#include "ColumnConversion.h"
#include "ConversionCatalog.h"
#include "ConversionChecks.h"
#include "Exception.h"
#include "SqlText.h"
#include "StoredBytes.h"
#include "TableShape.h"
#include "Throttle.h"
#include "WorkerCrew.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>

namespace kelmora {

namespace {

// Rows per page of the scan. It doubles as the end test: a page with fewer rows than this is the
// last.
constexpr std::size_t PageSize = 10000;
// Below this many rows to rewrite for each, a column is not worth a second worker.
constexpr std::size_t RowsPerWorker = 1000;

// A null flag means that the caller cannot cancel. The stop travels as an exception, so each step
// between two checks runs to its end.
void checkCancel(const std::atomic<bool> *cancel)
{
    if (cancel != nullptr && cancel->load())
        throw EAbort("Operation aborted");
}

// Before each statement that writes: the throttle waits while the server is
// busy or a replica behind (a replica applies an ALTER as one long statement).
void waitForServer(const ConvertRequest &request, ProgressSink *sink, const std::atomic<bool> *cancel)
{
    // Checked here as well as handed to the throttle, because a request without a throttle would
    // otherwise not notice a cancel before a write.
    checkCancel(cancel);
    if (request.throttle != nullptr)
        request.throttle->wait(sink, cancel);
}

// The result of SHOW CREATE TABLE is one row of name and statement, so the statement is at index
// 1. The text stays empty when no row comes back.
std::string createTableText(BatchConnection &connection, const std::string &database, const std::string &table)
{
    std::string text;
    connection.forEachRow("SHOW CREATE TABLE " + QuoteIdentifier(database) + "." + QuoteIdentifier(table),
                          [&](const RowView &row) { text = std::string(row.at(1)); });
    return text;
}

// The last record of a conversion of this table in the backup, if the file
// is there.
std::optional<ConversionStart> recordedStart(const std::string &path, const std::string &database,
                                             const std::string &table)
{
    // No path or no file is not an error: the table then counts as one without a stopped
    // conversion.
    if (path.empty() || !std::filesystem::exists(path))
        return std::nullopt;
    BackupReader reader(path);
    // The refused lines are those of the whole file, whichever table they belong to; one is enough
    // to end the planning, and the first is the one quoted.
    if (!reader.refusals().empty())
        throw EInOutError("Line " + std::to_string(reader.refusals().front().number) + " of the backup \"" + path
                          + "\" is refused (" + reader.refusals().front().reason
                          + "): a conversion finishes only from a backup of its own.");
    if (reader.remaining() > 0)
        throw EInOutError("The backup \"" + path + "\" holds a fix's lines: give the conversion a file of its own, "
                          "so that each can be restored.");
    // Lines are walked in order and a later match replaces an earlier one, so when a table was
    // converted more than once its last record counts.
    std::optional<ConversionStart> found;
    for (const std::uint64_t line : reader.conversionLines()) {
        ConversionRecord record = reader.conversionRecord(line);
        if (auto *start = std::get_if<ConversionStart>(&record); start != nullptr && start->database == database
                                                                   && start->table == table)
            found = std::move(*start);
    }
    return found;
}

// Reads every row's stored bytes of the columns, in key order, and sorts
// each value into ASCII, UTF-8 bytes and single-byte text.
void scanColumns(BatchConnection &connection, ConversionPlan &plan, const TableShape &shape,
                 const std::vector<StoredBytes> &sets, const ConvertRequest &request, ProgressSink *sink,
                 const std::atomic<bool> *cancel, std::vector<ConversionCheck> &rowChecks)
{
    // `names`, `sets` and `plan.columns` run in parallel: index c means the same column in each,
    // and the page statement gets the names in that order.
    std::vector<std::string> names;
    for (const ColumnConversionPlan &column : plan.columns)
        names.push_back(column.column.original.name);
    const auto keys = static_cast<unsigned>(shape.key.size());
    std::vector<std::string> after;
    std::vector<std::string> key(keys);
    // For each column, up to five rows of each problem get a check of their own. The counters run
    // on past that, so that the closing message can give the rest: 12 rows with unmapped bytes
    // make five named checks and "7 more".
    constexpr std::size_t RowsNamed = 5;
    std::vector<std::size_t> unmappedNamed(plan.columns.size()), tooLongNamed(plan.columns.size());
    // Pages by key instead of by offset: `after` is empty for the first page and then holds the
    // last key read, from which the next page goes on. A table of exactly 10000 rows takes a
    // second, empty page to find its end.
    for (;;) {
        checkCancel(cancel);
        std::size_t read = 0;
        connection.forEachRow(
            BytesPageStatement(plan.database, plan.table, shape.key, names, after, PageSize), [&](const RowView &row) {
                ++read;
                // Copied out of the row into strings that outlive it. Each row overwrites the key
                // before, so after the page `key` is that of its last row, which is where the next
                // page starts.
                for (unsigned k = 0; k < keys; ++k)
                    key[k].assign(row.at(k));
                for (std::size_t c = 0; c < plan.columns.size(); ++c) {
                    ColumnConversionPlan &column = plan.columns[c];
                    // The key columns come first in the row and the converted ones after them:
                    // with a key of two columns, the third converted column (c = 2) is at index 4.
                    const unsigned at = keys + static_cast<unsigned>(c);
                    // NULL has no bytes to rewrite and stays as it is through both ALTERs, so it
                    // is just counted.
                    if (row.isNull(at)) {
                        ++column.nulls;
                        continue;
                    }
                    const std::string_view bytes = row.at(at);
                    switch (ClassifyStored(bytes)) {
                    // ASCII bytes are valid UTF-8 as they stand; no change is planned for them.
                    case StoredText::Ascii:
                        ++column.ascii;
                        break;
                    case StoredText::Utf8:
                        // Bytes that are UTF-8 already are kept, since encoding them again would
                        // garble them: C3 A9 in a latin1 column shows as "Ã©" now and reads "é"
                        // once converted. On a resumed run the values that the stopped run had
                        // rewritten land here too, so they are not encoded twice. A resumed column
                        // is binary now, so its example shows the raw bytes as the "before".
                        ++column.utf8Bytes;
                        if (column.utf8Examples.size() < request.examples)
                            column.utf8Examples.push_back(
                                {key, column.resumed ? std::string(bytes) : sets[c].shown(bytes), std::string(bytes)});
                        break;
                    case StoredText::SingleByte: {
                        ++column.singleByte;
                        unsigned char unmapped = 0;
                        // No text comes back when the set has no character for a byte, and
                        // `unmapped` then holds that byte for the message. Such a value is counted
                        // in both `singleByte` and `unmapped`, and the break leaves the switch
                        // before a change is planned for it.
                        std::optional<std::string> text = sets[c].reading(bytes, &unmapped);
                        if (!text) {
                            ++column.unmapped;
                            if (unmappedNamed[c]++ < RowsNamed)
                                rowChecks.push_back(UnmappedByteCheck(plan, column, shape.keyColumns, key, unmapped));
                            break;
                        }
                        // A limit of 0 means that there is nothing to check. The comparison is in
                        // bytes, because the rewritten text is longer than the stored one: 200
                        // letters "é" in latin1 take 200 bytes, but 400 as UTF-8, which no longer
                        // fit a limit of 255.
                        const std::uint64_t limit = ByteLimitOf(column.column.original.type);
                        if (limit > 0 && text->size() > limit && tooLongNamed[c]++ < RowsNamed)
                            rowChecks.push_back(TooLongCheck(plan, column, shape.keyColumns, key, text->size(), limit));
                        // The example copies the text and has to come before the change below,
                        // which moves it away.
                        if (column.singleByteExamples.size() < request.examples)
                            column.singleByteExamples.push_back({key, sets[c].shown(bytes), *text});
                        // Rows are appended as the scan meets them, so `changes` is in key order.
                        // The parallel rewrite relies on that when it cuts the list into runs of
                        // consecutive keys.
                        column.changes.push_back({key, std::string(bytes), std::move(*text)});
                        break;
                    }
                    }
                }
            });
        plan.rows += read;
        // The row count of the table is an estimate and can be too low; the larger number keeps
        // the total from falling behind the rows read. With 500 estimated and 10000 read, the sink
        // gets 10000 of 10000.
        if (sink != nullptr)
            sink->progress(plan.rows, std::max(plan.rows, shape.estimatedRows));
        if (read < PageSize)
            break;
        after.clear();
        // Turns the last key into SQL literals, one per key column in key order, as the page
        // statement expects them.
        for (unsigned k = 0; k < keys; ++k)
            after.push_back(KeyLiteral(connection, shape.key[k], key[k]));
    }
    // The closing messages are refusals themselves and come after the named rows of all columns,
    // as the scan is over by then.
    for (std::size_t c = 0; c < plan.columns.size(); ++c) {
        if (unmappedNamed[c] > RowsNamed)
            rowChecks.push_back({true, "… and " + std::to_string(unmappedNamed[c] - RowsNamed) + " more rows of `"
                                           + plan.columns[c].column.original.name + "` with such bytes.", {}});
        if (tooLongNamed[c] > RowsNamed)
            rowChecks.push_back({true, "… and " + std::to_string(tooLongNamed[c] - RowsNamed) + " more rows of `"
                                           + plan.columns[c].column.original.name + "` too long for their type.", {}});
    }
}

} // namespace

// Looking at the first column is enough, because planning rejects a mix of resumed and fresh
// columns. A plan without columns is not resumed.
bool ConversionPlan::resumed() const
{
    return !columns.empty() && columns.front().resumed;
}

// One refusal among the checks is enough; warnings such as the one about a Galera cluster do not
// count.
bool ConversionPlan::refused() const
{
    return std::any_of(checks.begin(), checks.end(), [](const ConversionCheck &check) { return check.refusal; });
}

// Settles each column's old and new definition first, then scans the rows, then gathers the checks
// and builds the statements. Each step needs what the one before left in the plan. A column that
// cannot be converted throws, while trouble found in the rows or the table becomes a check, so
// that all of it can be shown at once.
ConversionPlan PlanConversion(BatchConnection &connection, const ConvertRequest &request, ProgressSink *sink,
                              const std::atomic<bool> *cancel)
{
    if (LowerCase(request.charset) != "utf8mb4")
        throw EDatabaseError("A conversion ends in utf8mb4, not in " + request.charset + ".");
    if (request.columns.empty())
        throw EDatabaseError("No column to convert.");
    ConversionPlan plan;
    plan.database = connection.database();
    plan.table = request.table;
    const ConversionCatalog catalog = ReadConversionCatalog(connection, plan.database, plan.table);
    plan.engine = catalog.engine;
    plan.rowFormat = catalog.rowFormat;
    plan.tableBytes = catalog.dataBytes;
    plan.defaultCollation = catalog.defaultUtf8mb4Collation;
    plan.tableCollation = catalog.collation;
    // Read once for all columns: the definitions put into the ALTERs are taken from this text, the
    // catalogue supplying type, set and collation.
    const std::string createTable = createTableText(connection, plan.database, plan.table);
    // With a shared writer no record is looked for, so `start` stays empty and a column left in
    // its binary type is turned down below.
    const std::optional<ConversionStart> start = request.backupWriter != nullptr
        ? std::nullopt
        : recordedStart(request.backupPath, plan.database, plan.table);

    std::optional<TableShape> shape;
    std::vector<StoredBytes> sets;
    for (const std::string &name : request.columns) {
        const ConversionCatalog::Column *column = catalog.find(name);
        if (column == nullptr)
            throw EDatabaseError("Table `" + plan.database + "`.`" + plan.table + "` has no column `" + name + "`.");
        // Compared by the catalogue's name, not the request's, so that two spellings which find
        // the same column count as one. A column named twice would also stand twice in each ALTER.
        if (std::any_of(plan.columns.begin(), plan.columns.end(), [&](const ColumnConversionPlan &c) {
                return c.column.original.name == column->name;
            }))
            throw EDatabaseError("Column `" + column->name + "` is named twice.");
        ColumnConversionPlan converted;
        // A record fits only while the column still has the binary type it names. If it says
        // varbinary(50) and the column is varbinary(50), the conversion stopped halfway; if the
        // column is varchar(50) again, the record is passed over and the column is judged as a
        // fresh one. The pointer goes into `start`, which outlives the loop.
        const ConvertedColumn *recorded = nullptr;
        if (start)
            for (const ConvertedColumn &c : start->columns)
                if (c.original.name == column->name && LowerCase(c.binaryType) == LowerCase(column->columnType))
                    recorded = &c;
        if (recorded != nullptr) {
            // The statement takes the column as it is now, with the type, set
            // and collation the record names, each checked first.
            converted.column = *recorded;
            converted.column.original = FindColumnDefinition(createTable, column->name);
            converted.column.original.type = recorded->original.type;
            converted.column.original.charset = recorded->original.charset;
            converted.column.original.collation = recorded->original.collation;
            // Holds the record against itself: the text type it gives has to lead to the very
            // binary type that the column has now, or the second ALTER would give the column a
            // type that its bytes were not made from.
            if (!IsConvertibleType(recorded->original.type)
                || LowerCase(BinaryTypeFor(recorded->original.type)) != LowerCase(column->columnType))
                throw EDatabaseError("Column `" + column->name + "` is " + column->columnType + ", not the binary type of "
                                     + recorded->original.type + " that the backup's record names.");
            CheckCollation(connection, recorded->original.charset, recorded->original.collation);
            CheckCollation(connection, request.charset, recorded->collation);
            converted.resumed = true;
        } else if (IsConvertibleType(column->columnType) && !column->charset.empty()
                   && StoredBytes::IsSingleByteCharset(connection, column->charset)) {
            converted.column.original = FindColumnDefinition(createTable, column->name);
            // Type and definition come from two sources, which have to agree before the parsed
            // definition is used in a statement that redefines the column.
            if (LowerCase(converted.column.original.type) != LowerCase(column->columnType))
                throw EDatabaseError("Column `" + column->name + "` reads as " + converted.column.original.type
                                     + " in SHOW CREATE TABLE but " + column->columnType + " in the catalogue.");
            converted.column.original.charset = column->charset;
            converted.column.original.collation = column->collation;
            converted.column.binaryType = BinaryTypeFor(column->columnType);
            // The new collation is derived from the old one, with the server's default for utf8mb4
            // as the other input.
            converted.column.collation = TargetCollation(column->collation, plan.defaultCollation);
        } else if (LowerCase(column->charset).starts_with("utf8")) {
            // The prefix takes in utf8, utf8mb3 and utf8mb4 alike.
            throw EDatabaseError("Column `" + column->name + "` is " + column->charset + " already: nothing to convert.");
        } else {
            // Reached by other types and by sets that are not single-byte. A column without a
            // character set gets the hint about the backup, since it may be one that a stopped
            // conversion left binary.
            throw EDatabaseError("Column `" + column->name + "` is " + column->columnType
                                 + (column->charset.empty() ? "" : " in " + column->charset)
                                 + ": a conversion takes CHAR, VARCHAR and TEXT columns of a single-byte character "
                                   "set (latin1, cp1251, latin2, …)"
                                 + (!column->charset.empty()
                                        ? "."
                                        : ", or one a conversion that stopped left in its binary type, with the "
                                          "backup that records it (--backup)."));
        }
        // One plan either runs the first ALTER or skips it for all of its columns, so they have to
        // be in the same state. Comparing with the first column is enough, as each later one has
        // passed the same test.
        if (!plan.columns.empty() && plan.columns.front().resumed != converted.resumed)
            throw EDatabaseError("Column `" + column->name + "` is "
                                 + (converted.resumed ? "in the binary type of a conversion that stopped"
                                                      : "not in the binary type of the conversion that stopped")
                                 + ", unlike `" + plan.columns.front().column.original.name
                                 + "`: convert the columns of the stopped conversion together.");
        ColumnRef ref{plan.database, plan.table, column->name};
        // `start` has a value here, since a column is marked resumed only by way of a record. The
        // key is the one the record names, so that the rows are addressed as they were before the
        // stop. The columns share one table, hence one shape serves for all.
        if (converted.resumed) {
            if (!shape)
                shape = KeyShape(catalog, ref, start->keyColumns);
            if (std::find(shape->keyColumns.begin(), shape->keyColumns.end(), column->name) != shape->keyColumns.end())
                throw EDatabaseError("Column `" + column->name + "` is part of the key and is left alone.");
        } else {
            TableShape described = DescribeColumn(connection, ref);
            if (!shape)
                shape = std::move(described);
        }
        // Appended together with the column, which keeps the two lists parallel. For a resumed
        // column the set is the recorded one, as a binary column has none of its own.
        sets.emplace_back(connection, converted.column.original.charset);
        plan.columns.push_back(std::move(converted));
    }
    // The second ALTER of a stopped conversion takes all its columns back to text.
    if (plan.resumed())
        for (const ConvertedColumn &recorded : start->columns)
            if (std::none_of(plan.columns.begin(), plan.columns.end(), [&](const ColumnConversionPlan &c) {
                    return c.column.original.name == recorded.original.name;
                }))
                throw EDatabaseError("The conversion that stopped took `" + recorded.original.name
                                     + "` too: name all of its columns again to finish it.");
    // The shape is there by now: the request names at least one column, and the first pass of the
    // loop either sets it or throws.
    plan.keyName = shape->keyName;
    plan.keyColumns = shape->keyColumns;

    std::vector<ConversionCheck> rowChecks;
    // The findings about rows go to a list of their own, because `plan.checks` is assigned after
    // the scan and would overwrite them. CheckConversion comes second so that it sees the plan
    // with its counts and changes filled in.
    scanColumns(connection, plan, *shape, sets, request, sink, cancel, rowChecks);
    plan.checks = CheckConversion(connection, plan, catalog);
    plan.checks.insert(plan.checks.end(), rowChecks.begin(), rowChecks.end());
    plan.cluster = ReadGaleraState(connection);
    // A warning, not a refusal: the plan can still be shown and run, but execution stops on its
    // own unless the request allows the stall.
    if (plan.cluster.on)
        plan.checks.push_back(
            {false,
             "This server is a node of a Galera cluster (" + plan.cluster.summary()
                 + "): each ALTER runs under total order isolation, and every node of the cluster stalls until it"
                   " has run it, for as long as copying the table takes. The alternative is a rolling conversion,"
                   " node by node: each node in turn taken out of the load and the ALTERs run there alone"
                   " (wsrep_OSU_method RSU). Running them here needs --allow-cluster-stall.",
             ""});

    // The way through a binary type is what keeps the bytes: a direct ALTER from latin1 to utf8mb4
    // would have the server convert each value, and those that hold UTF-8 already would be encoded
    // twice. Each list goes into one statement, so the table is altered twice however many columns
    // there are.
    std::vector<std::string> toBinary, toText;
    for (const ColumnConversionPlan &column : plan.columns) {
        toBinary.push_back(BinaryDefinition(column.column.original, column.column.binaryType));
        toText.push_back(TextDefinition(column.column.original, request.charset, column.column.collation));
    }
    plan.lockWaitStatement = "SET SESSION lock_wait_timeout = " + std::to_string(request.lockWaitTimeout);
    plan.toBinary = ModifyStatement(plan.database, plan.table, toBinary);
    plan.toText = ModifyStatement(plan.database, plan.table, toText);
    // Joined to the second ALTER as one more clause, so that it takes effect with the columns and
    // costs no third statement.
    if (request.tableDefault)
        plan.toText += TableDefaultClause(request.charset, TargetCollation(plan.tableCollation, plan.defaultCollation));
    return plan;
}

namespace {

// Progress of one column's rewrite, as part of every column's.
class ColumnSink final : public ProgressSink {
public:
    // `before` is the number of rows in the columns already done and stays fixed, so each column
    // needs a sink of its own.
    ColumnSink(ProgressSink *sink, std::uint64_t before, std::uint64_t total) : sink_(sink), before_(before), total_(total)
    {
    }
    // The total passed in is that of one column and is dropped for the total of all. With 300 rows
    // before and 1000 in all, 50 of 200 is passed on as 350 of 1000.
    void progress(std::uint64_t done, std::uint64_t) override
    {
        if (sink_ != nullptr)
            sink_->progress(before_ + done, total_);
    }
    void paused(const std::string &reason) override
    {
        if (sink_ != nullptr)
            sink_->paused(reason);
    }

private:
    ProgressSink *sink_;
    std::uint64_t before_, total_;
};

// Rewrites `rows` of one column as their UTF-8 on one connection, in chunks
// sized to the request's chunk time, the throttle asked before each.
void rewriteRows(BatchConnection &connection, const ColumnRef &ref, const TableShape &shape, BackupWriter &backup,
                 std::span<const PlannedChange> rows, const ConvertRequest &request, ProgressSink *sink,
                 const std::atomic<bool> *cancel, ConversionTally &tally)
{
    ByteChunkWriter writer(connection, ref, shape, &backup);
    ChunkSizer sizer(request.chunkTime, request.chunkSize);
    std::uint64_t done = 0;
    // `rest` is a window that shrinks from the front. 250 rows with a sizer that stays at 100 go
    // as 100, 100 and 50; an empty list writes nothing.
    for (std::span<const PlannedChange> rest = rows; !rest.empty();) {
        waitForServer(request, sink, cancel);
        const auto chunk = rest.first(std::min(sizer.rows(), rest.size()));
        rest = rest.subspan(chunk.size());
        // The clock starts after the wait, so that a pause of the throttle does not count as slow
        // writing and shrink the next chunks.
        const auto started = std::chrono::steady_clock::now();
        WriteByteChunk(connection, writer, chunk, tally.outcome);
        sizer.record(chunk.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        // Reached once the chunk's write has returned; a chunk that throws is not counted.
        ++tally.chunksCommitted;
        done += chunk.size();
        if (sink != nullptr)
            sink->progress(done, rows.size());
    }
}

// The same with workers side by side: the rows, planned in key order, are
// cut into as many runs of consecutive keys as there are workers, each as
// long as the others, and each worker rewrites its run on a connection and
// with a throttle of its own.
void rewriteInParallel(const ConnectionSettings &login, const ThrottleSettings *throttle, std::size_t workers,
                       const ColumnRef &ref, const TableShape &shape, BackupWriter &backup,
                       std::span<const PlannedChange> rows, const ConvertRequest &request, ProgressSink *sink,
                       const std::atomic<bool> *cancel, ConversionTally &tally)
{
    WorkerCrew crew(sink, rows.size(), workers);
    // A tally for each worker, so that the threads share no counter; they are added up once the
    // crew has finished.
    std::vector<ConversionTally> tallies(workers);
    const std::exception_ptr error = crew.run(login, [&](WorkerCrew::Worker &worker) {
        // The end of one run is computed like the start of the next, so no row is left out or
        // taken twice, and the lengths differ by one at most: 10 rows for 3 workers give 0–3, 3–6
        // and 6–10.
        const std::size_t first = rows.size() * worker.index / workers;
        const std::size_t last = rows.size() * (worker.index + 1) / workers;
        // A copy, because each worker puts its own throttle in it. The request's throttle is taken
        // out first, so that the threads do not share it; `gate` lives until the worker's rewrite
        // is over.
        ConvertRequest own = request;
        std::optional<Throttle> gate;
        own.throttle = nullptr;
        if (throttle != nullptr)
            own.throttle = &gate.emplace(worker.connection, login, *throttle, static_cast<unsigned>(workers));
        // The worker watches the crew's stop flag instead of `cancel`, which goes to the crew
        // itself. That way an error in one worker can end the others too.
        rewriteRows(worker.connection, ref, shape, backup, rows.subspan(first, last - first), own, &worker.sink,
                    &worker.stop, tallies[worker.index]);
    }, cancel);
    // Added up before the error is thrown again, so that the caller's tally holds the chunks
    // committed before the failure.
    for (const ConversionTally &part : tallies) {
        tally.chunksCommitted += part.chunksCommitted;
        tally.outcome.add(part.outcome);
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace

// The empty login and the null throttle are not used: with one job the number of workers is held
// at 1, and the rewrite stays on the given connection.
void ExecuteConversion(BatchConnection &connection, const ConversionPlan &plan, const ConvertRequest &request,
                       ProgressSink *sink, const std::atomic<bool> *cancel, ConversionTally &tally)
{
    ExecuteConversionInParallel(connection, {}, plan, request, nullptr, 1, sink, cancel, tally);
}

// Takes the plan through its steps, setting a flag in `tally` after each. An exception leaves the
// later flags as they were, which is how the caller sees where it stopped. The conditions up to
// the cancel check need no statement to the server.
void ExecuteConversionInParallel(BatchConnection &connection, const ConnectionSettings &login,
                                 const ConversionPlan &plan, const ConvertRequest &request,
                                 const ThrottleSettings *throttle, unsigned jobs, ProgressSink *sink,
                                 const std::atomic<bool> *cancel, ConversionTally &tally)
{
    if (plan.refused())
        throw EDatabaseError("The conversion of `" + plan.table + "` is refused by its checks; nothing was written.");
    if (request.backupPath.empty() && request.backupWriter == nullptr)
        throw EDatabaseError("A conversion needs a backup file.");
    if (plan.cluster.on && !request.allowClusterStall)
        throw EDatabaseError("The ALTERs of a conversion stall every node of the Galera cluster while they run (total"
                             " order isolation): add --allow-cluster-stall to run them, or convert node by node (a"
                             " rolling conversion). Nothing was written.");
    checkCancel(cancel);
    ColumnRef first{plan.database, plan.table, plan.columns.front().column.original.name};
    {
        // Rights are checked for every column before the first ALTER: a missing UPDATE right found
        // later would stop the run with the columns already binary. The block ends the object's
        // life before the work starts.
        AccessFacts access(connection);
        access.requireAlter(first, "the conversion");
        for (const auto &column : plan.columns)
            access.requireUpdate({plan.database, plan.table, column.column.original.name}, "the conversion");
    }
    // Read again, since time can pass between plan and execution. The engine and the cluster's
    // state are taken from the plan, and have to be in the shape before RefuseUnsafeWrite looks at
    // it.
    const ConversionCatalog catalog = ReadConversionCatalog(connection, plan.database, plan.table);
    TableShape shape = KeyShape(catalog, first, plan.keyColumns);
    shape.engine = plan.engine;
    shape.cluster = plan.cluster;
    RefuseUnsafeWrite(shape, first);
    std::vector<std::string> names;
    for (const ColumnConversionPlan &column : plan.columns)
        names.push_back(column.column.original.name);
    // Uses the shared writer or opens the path. The header comes from a callback that borrows
    // these locals, and `backup` refers into `job`, so `job` has to live to the end of the
    // function.
    const JobBackup job(request.backupWriter, request.backupPath, [&] {
        return MakeBackupHeader(connection, BackupKind::Conversion, plan.database, plan.table, names, shape);
    });
    BackupWriter &backup = *job.get();

    // A session setting, so it holds for this connection, on which both ALTERs run, and not for
    // those of the workers.
    connection.execute(plan.lockWaitStatement);
    // A resumed plan finds its columns binary and its start record in the backup already; neither
    // the record nor the ALTER is repeated.
    if (!plan.resumed()) {
        ConversionStart start{plan.database, plan.table, plan.keyColumns, request.charset, {}};
        for (const ColumnConversionPlan &column : plan.columns)
            start.columns.push_back(column.column);
        // On the disk before the first ALTER: a rerun or a restore needs the old definitions.
        backup.append(ConversionStartLine(start));
        waitForServer(request, sink, cancel);
        connection.execute(plan.toBinary);
    }
    // Set for a resumed plan as well, whose columns were binary from the start.
    tally.binary = true;

    std::uint64_t total = 0, done = 0;
    for (const ColumnConversionPlan &column : plan.columns)
        total += column.changes.size();
    // One column after the other: two workers on different columns could
    // lock the same rows in opposite orders.
    for (const ColumnConversionPlan &column : plan.columns) {
        const ColumnRef ref{plan.database, plan.table, column.column.original.name};
        const std::span<const PlannedChange> rows(column.changes);
        ColumnSink columnSink(sink, done, total);
        // 900 rows give 0, raised to 1 worker; 2500 rows with 4 jobs give 2; 10000 rows with 4
        // jobs give 10, cut to 4. Zero jobs count as one, since clamp needs an upper bound that is
        // not below the lower.
        const std::size_t workers = std::clamp<std::size_t>(rows.size() / RowsPerWorker, 1, std::max(jobs, 1U));
        if (workers > 1)
            rewriteInParallel(login, throttle, workers, ref, shape, backup, rows, request, &columnSink, cancel, tally);
        else
            rewriteRows(connection, ref, shape, backup, rows, request, &columnSink, cancel, tally);
        done += rows.size();
    }
    // Means that every planned row was tried, not that each was written: refused rows are counted
    // in the outcome, which decides next whether the second ALTER runs.
    tally.rewritten = true;
    // A refused row still holds bytes that are no UTF-8: the ALTER would
    // refuse them, or with another sql_mode store "?" for them.
    if (tally.outcome.failed > 0)
        return;
    waitForServer(request, sink, cancel);
    connection.execute(plan.toText);
    // Stays unset when rows were refused, a case that returns without an exception; the caller has
    // to look at the tally to tell it from a finished conversion.
    tally.converted = true;
}

} // namespace kelmora
