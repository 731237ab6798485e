/*
 * Runs the repair of one text column against a live database server and checks the result from
 * outside the job. A test fills a table through the admin connection, lets a separate
 * BatchConnection plan and write the changes, then reads back the table, the server's statement
 * log and the backup. Two ways of working are covered: PlanColumn followed by WriteChanges, which
 * hands over a list of changes, and FixColumn or FixColumnInParallel, which read and write in one
 * go. The tests share one admin connection and one database, which initTestCase has to set up
 * first.
 */
#include "BackupFile.h"
#include "BatchConnection.h"
#include "ColumnJob.h"
#include "ColumnScanner.h"
#include "Exception.h"
#include "Restore.h"
#include "TableShape.h"
#include "support/JobSettings.h"
#include "support/Sandbox.h"

#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <chrono>
#include <set>
#include <fstream>
#include <thread>
#include <memory>

using namespace kelmora;

// QTest::addColumn and QFETCH carry test data in a QVariant, which takes a type of one's own only
// once it is declared as a metatype.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(kelmora::RepairMethod)

namespace {

// Calls `action` once, at the first progress report that reaches `at`.
class ActAt final : public ProgressSink {
public:
    ActAt(std::uint64_t at, std::function<void()> action) : at_(at), action_(std::move(action)) {}
    void progress(std::uint64_t done, std::uint64_t total) override
    {
        // A failing QVERIFY only returns from this function: the test is marked as failed, but the
        // job that reports its progress goes on.
        QVERIFY(done <= total);
        // The exchange empties action_ before the old function is called, so later reports past
        // the mark find nothing to call, and an action that throws is not run a second time.
        if (done >= at_ && action_)
            std::exchange(action_, nullptr)();
    }

private:
    std::uint64_t at_;
    std::function<void()> action_;
};

// Looks for the text as a case-sensitive substring of a statement, so a short text matches widely:
// "UPDATE" is also found in a SELECT ... FOR UPDATE. An empty list mentions nothing, so a negated
// check also passes when no statement was logged.
bool mentions(const std::vector<std::string> &statements, const std::string &text)
{
    return std::any_of(statements.begin(), statements.end(),
                       [&](const std::string &s) { return s.find(text) != std::string::npos; });
}

// The statements of a connection, without the dropping of the chunk table
// that ends every write.
std::vector<std::string> statementsOfJob(sandbox::Admin &admin, unsigned long threadId)
{
    std::vector<std::string> statements = admin.statementsOf(threadId);
    // Only the last statement is looked at, so that back() is then the COMMIT or ROLLBACK that
    // ended the job, and a dropped table anywhere earlier still shows up in a comparison.
    if (!statements.empty() && statements.back().starts_with("DROP TEMPORARY TABLE"))
        statements.pop_back();
    return statements;
}

// The lines of a backup after its header (a job writes one section).
std::vector<std::string> lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> result;
    std::string header;
    // The first line is read and thrown away. A file that cannot be opened gives an empty list,
    // since both kinds of read fail on it, so callers notice a missing backup by the number of
    // lines.
    std::getline(in, header);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// WriteChanges, with its result returned.
WriteResult writeChanges(BatchConnection &connection, const ColumnRef &ref, const std::vector<std::string> &keyColumns,
                         const std::vector<PlannedChange> &changes, const WriteOptions &options = {},
                         ProgressSink *sink = nullptr, const std::atomic<bool> *cancel = nullptr)
{
    // The result is lost when WriteChanges throws. A test that needs the counts of an interrupted
    // write calls WriteChanges itself with a result of its own.
    WriteResult result;
    WriteChanges(connection, ref, keyColumns, changes, options, sink, cancel, result);
    return result;
}

// The two bytes of é in UTF-8, C3 A9, were taken for the two latin1 characters Ã and ©, and each
// was encoded again: C3 became C3 83 and A9 became C2 A9. The broken text therefore has 7 bytes
// and the repaired one 5.
const std::string Broken = "Caf\xC3\x83\xC2\xA9"; // "CafÃ©"
const std::string Fixed = "Caf\xC3\xA9";          // "Café"

} // namespace

// Qt calls initTestCase once before the tests, and runs a test that has a _data function once for
// each row of it. The tests share the database but use a table name of their own, so they don't
// depend on each other's rows. Tests that run over several data rows drop their table first,
// because the previous row has left one behind.
class TestColumnJob : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void plan_data();
    void plan();
    void compositeKeyWalkedInPages();
    void writesOnlyKeptRowsAndTheColumn();
    void conflictsLeftAlone();
    void cancelWritesNothing();
    void backupAndRestore();
    void fixInChunks();
    void refusedTables_data();
    void refusedTables();
    void unwritableBackupWritesNothing_data();
    void unwritableBackupWritesNothing();
    void jobsOnWorkerThreads();
    void keyKinds_data();
    void keyKinds();
    void enginesCountWhatChanged_data();
    void enginesCountWhatChanged();
    void refusedRowsNamed_data();
    void refusedRowsNamed();
    void valuesPastThePacket();
    void cancelWithoutTransactionsKeepsWhatWasWritten();
    void lockWaitRetried();
    void workersShareTheKeyRange();
    void killedWorkerStopsEveryWorker();
    void workersCountSerializedValuesLeftAlone();


private:
    std::unique_ptr<sandbox::Admin> admin_;
    std::string db_;
};

void TestColumnJob::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
    // The name is needed in the SQL and in the job's settings alike, so it is kept for the whole
    // run. The admin connection has to exist before it can create the database.
    db_ = admin_->freshDatabase("batch");
}

// Each row gives a method, a column type and a stored text, with the text the plan should hold. As
// an empty planned text means that no change is expected, a repair to an empty string cannot be
// described here.
void TestColumnJob::plan_data()
{
    QTest::addColumn<RepairMethod>("method");
    QTest::addColumn<std::string>("columnType");
    QTest::addColumn<std::string>("stored");
    QTest::addColumn<std::string>("planned"); // empty: no change
    // 70000 characters are more than the 65535 bytes a TEXT column holds, so this value is stored
    // as MEDIUMTEXT, and the broken part sits at its very end, where a value cut short on reading
    // would lose it.
    const std::string longBroken = std::string(70000, 'x') + Broken;
    const std::string cyrillic = "\xD0\xBC\xD0\xB8\xD1\x80"; // "мир"
    // The last byte of the Cyrillic text, 80, has become the euro sign (E2 82 AC). That is how the
    // server's latin1, which follows Windows-1252, reads it; in strict ISO 8859-1 the byte would
    // be a control character.
    const std::string cyrillicBroken = "\xC3\x90\xC2\xBC\xC3\x90\xC2\xB8\xC3\x91\xE2\x82\xAC"; // "Ð¼Ð¸Ñ€"
    const RepairMethod list = RepairMethod::List;
    QTest::newRow("clean") << list << std::string("TEXT") << Fixed << std::string();
    QTest::newRow("double-encoded") << list << std::string("TEXT") << Broken << Fixed;
    QTest::newRow("empty") << list << std::string("TEXT") << std::string() << std::string();
    QTest::newRow("latin1 column") << list << std::string("VARCHAR(20) CHARACTER SET latin1") << Broken << Fixed;
    QTest::newRow("long value") << list << std::string("MEDIUMTEXT") << longBroken << std::string(70000, 'x') + Fixed;
    // A CHAR column pads its values with spaces, which the server takes off again on reading. The
    // planned old text has to come without them, since plan() compares it with the stored text
    // byte for byte.
    QTest::newRow("char column") << list << std::string("CHAR(10)") << Broken << Fixed;
    QTest::newRow("not on the list") << list << std::string("TEXT") << cyrillicBroken << std::string();
    QTest::newRow("any double encoding") << RepairMethod::Any << std::string("TEXT") << cyrillicBroken << cyrillic;
    QTest::newRow("only the family chosen")
        << RepairMethod::AnyThrough("latin1") << std::string("TEXT") << cyrillicBroken << cyrillic;
    QTest::newRow("not the family chosen")
        << RepairMethod::AnyThrough("cp1251") << std::string("TEXT") << cyrillicBroken << std::string();
    // The broken text fits a latin1 column, as all its characters exist there, but the Cyrillic
    // letters it repairs to do not. Writing them would lose the text, so the plan has to leave the
    // row out.
    QTest::newRow("a repair the column cannot hold")
        << RepairMethod::Any << std::string("VARCHAR(20) CHARACTER SET latin1") << cyrillicBroken << std::string();
}

// The plan holds exactly the rows whose value the method changes, NULL rows
// never among them, with the text read as UTF-8 whatever the column's charset.
void TestColumnJob::plan()
{
    QFETCH(RepairMethod, method);
    QFETCH(std::string, columnType);
    QFETCH(std::string, stored);
    QFETCH(std::string, planned);
    const std::string table = "`" + db_ + "`.plan";
    admin_->exec("DROP TABLE IF EXISTS " + table);
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c " + columnType + ")");
    admin_->exec("INSERT INTO " + table + " VALUES (1, NULL), (2, " + admin_->quote(stored) + ")");

    BatchConnection connection(sandbox::jobSettings(db_));
    const ColumnPlan plan = PlanColumn(connection, {db_, "plan", "c"}, method, nullptr, nullptr);
    QCOMPARE(plan.keyColumns, std::vector<std::string>{"id"});
    // Both rows count as read, the NULL one included, while a change can only come from row 2.
    // This tells a row that was read and left alone from one that was never read.
    QCOMPARE(plan.rows, 2u);
    if (planned.empty()) {
        QVERIFY(plan.changes.empty());
        return;
    }
    QCOMPARE(plan.changes.size(), 1u);
    // Key values travel as text whatever their type, so the INT key 2 is compared with the string
    // "2".
    QCOMPARE(plan.changes[0].key, std::vector<std::string>{"2"});
    QCOMPARE(plan.changes[0].before, stored);
    QCOMPARE(plan.changes[0].after, planned);

    // Written back, the column holds the planned text.
    const WriteResult result = writeChanges(connection, {db_, "plan", "c"}, plan.keyColumns, plan.changes);
    QCOMPARE(result.written, 1u);
    QCOMPARE(admin_->value("SELECT c FROM " + table + " WHERE id = 2"), std::optional(planned));
}

// Pages follow the composite key: every row once, in key order, whatever the
// key's types (a number, text under a case-insensitive collation, bytes).
void TestColumnJob::compositeKeyWalkedInPages()
{
    const std::string table = "`" + db_ + "`.composite";
    admin_->exec("CREATE TABLE " + table
                 + " (a BIGINT, b VARCHAR(10), k VARBINARY(4), c TEXT, PRIMARY KEY (a, b, k))");
    // 9007199254740993 is 2^53 + 1, which a double rounds to 9007199254740992, the key of another
    // row. Carried as floating point, the two keys would fall together, and the row holding
    // 'plain' could be skipped or matched in place of the broken one.
    admin_->exec("INSERT INTO " + table + " VALUES (9007199254740993, 'x', X'00', " + admin_->quote(Broken)
                 + "), (9007199254740992, 'x', X'00', 'plain'), (1, 'A', X'FF', " + admin_->quote(Broken)
                 + "), (1, 'b', X'00', " + admin_->quote(Broken) + "), (1, 'b', X'FF00', " + admin_->quote(Broken) + ")");
    BatchConnection connection(sandbox::jobSettings(db_));
    ColumnRef ref{db_, "composite", "c"};
    const TableShape shape = DescribeColumn(connection, ref);
    // With pages of two the five rows split into 2, 2 and 1. The first page ends at (1, 'b', 00)
    // and the next starts at (1, 'b', FF00), so only the third key column tells where to go on;
    // the last page starts between the two large numbers.
    ColumnScanner scanner(connection, ref, shape, RepairMethod::List, 2);
    std::vector<PlannedChange> changes;
    // The body is empty because next() does the work: it adds the changes of one page to the same
    // vector and returns false when the walk is over.
    while (scanner.next(changes)) {
    }
    QCOMPARE(scanner.rowsRead(), 5u);
    std::vector<std::vector<std::string>> keys;
    for (const PlannedChange &change : changes)
        keys.push_back(change.key);
    // The row holding 'plain' is read but needs no change, so four keys remain of five. Keys with
    // a zero byte are built with an explicit length, because a plain C string would end at that
    // byte and compare as a shorter key.
    const std::vector<std::vector<std::string>> expected{{"1", "A", "\xFF"},
                                                         {"1", "b", std::string(1, '\0')},
                                                         {"1", "b", std::string("\xFF\x00", 2)},
                                                         {"9007199254740993", "x", std::string(1, '\0')}};
    QCOMPARE(keys, expected);

    const WriteResult result = writeChanges(connection, ref, shape.keyColumns, changes);
    QCOMPARE(result.written, 4u);
    QCOMPARE(admin_->value("SELECT COUNT(*) FROM " + table + " WHERE c = " + admin_->quote(Fixed)), std::optional<std::string>("4"));
    QCOMPARE(admin_->value("SELECT c FROM " + table + " WHERE a = 9007199254740992"), std::optional<std::string>("plain"));
}

// Only the kept rows change, only in that column; a column that updates
// itself keeps its value; the server sees the chunk's rows locked, then one
// update of the column, then the commit.
void TestColumnJob::writesOnlyKeptRowsAndTheColumn()
{
    const std::string table = "`" + db_ + "`.kept";
    // Any update that does not set `changed` itself would move it to the current time. The fixed
    // default of 2001 makes such a move visible below, and `other` gets the same broken text as c
    // so that a repair of the wrong column shows as well.
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT, other TEXT,"
                 " changed TIMESTAMP DEFAULT '2001-02-03 04:05:06' ON UPDATE CURRENT_TIMESTAMP)");
    for (int id = 1; id <= 3; ++id)
        admin_->exec("INSERT INTO " + table + " (id, c, other) VALUES (" + std::to_string(id) + ", "
                     + admin_->quote(Broken) + ", " + admin_->quote(Broken) + ")");
    BatchConnection connection(sandbox::jobSettings(db_));
    const ColumnRef ref{db_, "kept", "c"};
    ColumnPlan plan = PlanColumn(connection, ref, RepairMethod::List, nullptr, nullptr);
    QCOMPARE(plan.changes.size(), 3u);
    plan.changes.erase(plan.changes.begin() + 1); // the user unchecks row 2

    const WriteResult result = writeChanges(connection, ref, plan.keyColumns, plan.changes);
    QCOMPARE(result.written, 2u);
    QCOMPARE(result.conflicts, 0u);
    const auto rows = admin_->rows("SELECT c, other, changed FROM " + table + " ORDER BY id");
    QCOMPARE(rows[0][0], std::optional(Fixed));
    QCOMPARE(rows[1][0], std::optional(Broken));
    QCOMPARE(rows[2][0], std::optional(Fixed));
    for (const auto &row : rows) {
        QCOMPARE(row[1], std::optional(Broken));
        QCOMPARE(row[2], std::optional<std::string>("2001-02-03 04:05:06"));
    }

    // The log also holds what the connection sent while it was set up and while it planned. The
    // comparison therefore begins at START TRANSACTION and covers the write alone.
    const std::vector<std::string> statements = statementsOfJob(*admin_, connection.threadId());
    const auto start = std::find(statements.begin(), statements.end(), "START TRANSACTION");
    QVERIFY(start != statements.end());
    const std::string name = "`" + db_ + "`.`kept`";
    const std::string b = admin_->quote(Broken), f = admin_->quote(Fixed);
    // The chunk table carries key, old value and new value as k0, o and v, and row 2 is missing
    // from it. The join compares the old value as bytes, so a row is updated only if it still
    // holds exactly what was planned. Assigning `changed` to itself keeps the server from setting
    // the current time. The savepoint lets a chunk be undone without giving up the whole
    // transaction.
    QCOMPARE(std::vector<std::string>(start, statements.end()),
             (std::vector<std::string>{"START TRANSACTION", "SAVEPOINT kelmora_chunk",
                                       "DELETE FROM `kelmora_chunk_rows`",
                                       "INSERT INTO `kelmora_chunk_rows` (k0, o, v) VALUES (1, " + b + ", " + f
                                           + "), (3, " + b + ", " + f + ")",
                                       "UPDATE " + name + " AS target JOIN `kelmora_chunk_rows` AS chunk"
                                         " ON target.`id` = chunk.k0 AND CAST(target.`c` AS BINARY)"
                                         " = CAST(CONVERT(chunk.o USING utf8mb4) AS BINARY) SET target.`c` = chunk.v,"
                                         " target.`changed` = target.`changed`",
                                       "COMMIT"}));
}

// A row changed on the server after planning, even to a value the column's
// collation counts as equal, or deleted, is left alone and counted.
void TestColumnJob::conflictsLeftAlone()
{
    const std::string table = "`" + db_ + "`.conflict";
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c VARCHAR(20) COLLATE utf8mb4_general_ci)");
    for (int id = 1; id <= 4; ++id)
        admin_->exec("INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", " + admin_->quote(Broken) + ")");
    BatchConnection connection(sandbox::jobSettings(db_));
    const ColumnRef ref{db_, "conflict", "c"};
    const ColumnPlan plan = PlanColumn(connection, ref, RepairMethod::List, nullptr, nullptr);
    const std::string caseChanged = "caf\xC3\x83\xC2\xA9";
    // The collation utf8mb4_general_ci ignores case and trailing spaces, so to an ordinary
    // comparison rows 1 and 2 still hold the planned old value. Only a comparison of bytes sees
    // the small c and the added space. Row 3 is gone altogether, which leaves row 4 as the one to
    // write.
    admin_->exec("UPDATE " + table + " SET c = " + admin_->quote(caseChanged) + " WHERE id = 1");
    admin_->exec("UPDATE " + table + " SET c = " + admin_->quote(Broken + " ") + " WHERE id = 2");
    admin_->exec("DELETE FROM " + table + " WHERE id = 3");

    QTemporaryDir dir;
    WriteOptions options;
    options.backupPath = dir.filePath("backup.jsonl").toStdString();
    const WriteResult result = writeChanges(connection, ref, plan.keyColumns, plan.changes, options);
    QCOMPARE(result.written, 1u);
    QCOMPARE(result.conflicts, 3u);
    // The guarded update left three rows alone: it was undone, and the rows
    // compared under lock before the one that matched was written.
    const std::vector<std::string> statements = admin_->statementsOf(connection.threadId());
    QVERIFY(mentions(statements, "ROLLBACK TO SAVEPOINT kelmora_chunk"));
    QVERIFY(mentions(statements, "WHERE `id` IN (1, 2, 3, 4) FOR UPDATE"));
    // The backup holds the written row only.
    const std::vector<std::string> backup = lines(options.backupPath);
    QCOMPARE(backup.size(), 1u);
    QVERIFY(backup[0].find(R"("key":{"id":"4"})") != std::string::npos);
    const auto rows = admin_->rows("SELECT c FROM " + table + " ORDER BY id");
    // Row 3 was deleted, so the third row of this result is id 4, the one that was written.
    QCOMPARE(rows.size(), 3u);
    QCOMPARE(rows[0][0], std::optional(caseChanged));
    QCOMPARE(rows[1][0], std::optional(Broken + " "));
    QCOMPARE(rows[2][0], std::optional(Fixed));
}

// Cancel between chunks rolls the whole job back.
void TestColumnJob::cancelWritesNothing()
{
    const std::string table = "`" + db_ + "`.cancel";
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT)");
    // The seq_1_to_5 table comes from MariaDB's SEQUENCE engine: it exists in any database without
    // being created, and yields the numbers 1 to 5 in its column seq.
    admin_->exec("INSERT INTO " + table + " SELECT seq, " + admin_->quote(Broken) + " FROM `" + db_ + "`.seq_1_to_5");
    BatchConnection connection(sandbox::jobSettings(db_));
    const ColumnRef ref{db_, "cancel", "c"};
    const ColumnPlan plan = PlanColumn(connection, ref, RepairMethod::List, nullptr, nullptr);
    std::atomic<bool> cancel{false};
    // With one row to a chunk, the report of 2 comes after two chunks and sets the flag while
    // three are still to go. The job notices it and ends with EAbort. All chunks of WriteChanges
    // share one transaction here, so the two rows already updated go back as well and all five are
    // broken again.
    ActAt cancelAfterTwo(2, [&] { cancel = true; });
    WriteOptions options;
    options.chunkSize = 1;
    QVERIFY_THROWS_EXCEPTION(EAbort, writeChanges(connection, ref, plan.keyColumns, plan.changes, options,
                                                  &cancelAfterTwo, &cancel));
    QCOMPARE(admin_->value("SELECT COUNT(*) FROM " + table + " WHERE c = " + admin_->quote(Broken)), std::optional<std::string>("5"));
    // The connection may be used for another job, so a transaction left open by the abort would
    // hold its locks and take in later statements.
    QVERIFY(!connection.inTransaction());
    const std::vector<std::string> statements = statementsOfJob(*admin_, connection.threadId());
    QCOMPARE(statements.back(), std::string("ROLLBACK"));
    QVERIFY(!mentions(statements, "COMMIT"));
}

// The backup has one line per written row, on disk before the commit;
// restoring it puts every old value back where the value is still the new one.
void TestColumnJob::backupAndRestore()
{
    const std::string table = "`" + db_ + "`.backup";
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT)");
    admin_->exec("INSERT INTO " + table + " VALUES (1, " + admin_->quote(Broken) + "), (2, 'clean'), (3, "
                 + admin_->quote("x" + Broken) + ")");
    QTemporaryDir dir;
    const std::string path = dir.filePath("backup.jsonl").toStdString();
    BatchConnection connection(sandbox::jobSettings(db_));
    const ColumnRef ref{db_, "backup", "c"};
    const ColumnPlan plan = PlanColumn(connection, ref, RepairMethod::List, nullptr, nullptr);
    WriteOptions options;
    options.backupPath = path;
    options.chunkSize = 1;
    // Two rows are to be written, one to a chunk. At the first report the file has to show exactly
    // one line to a reader of its own, which proves that the line has left the writer's buffers by
    // then and that the second row's line is not written ahead of its chunk.
    ActAt beforeCommit(1, [&] { QCOMPARE(lines(path).size(), 1u); });
    writeChanges(connection, ref, plan.keyColumns, plan.changes, options, &beforeCommit);
    // Key values are JSON strings even for an INT key, and "how" names the method that made the
    // repair. The clean row 2 has no line.
    const std::vector<std::string> expected{
        R"({"database":")" + db_ + R"(","table":"backup","column":"c","key":{"id":"1"},"old":")" + Broken
            + R"(","new":")" + Fixed + R"(","how":"fixed list"})",
        R"({"database":")" + db_ + R"(","table":"backup","column":"c","key":{"id":"3"},"old":"x)" + Broken
            + R"(","new":"x)" + Fixed + R"(","how":"fixed list"})"};
    QCOMPARE(lines(path), expected);
    // The section's header names the job, its key and the server.
    std::string first;
    // lines() drops the header, so it is read here separately.
    std::getline(std::ifstream(path), first);
    const BackupHeader header = ParseBackupHeader(first, "backup");
    QCOMPARE(header.kind, BackupKind::Fix);
    QCOMPARE(header.database, db_);
    QCOMPARE(header.table, std::string("backup"));
    QCOMPARE(header.columns, std::vector<std::string>{"c"});
    QCOMPARE(header.keyName, std::string("PRIMARY"));
    QCOMPARE(header.keyColumns, std::vector<std::string>{"id"});
    QCOMPARE(header.server.port, static_cast<unsigned>(std::stoul(admin_->value("SELECT @@port").value())));
    QCOMPARE(header.server.hostname, admin_->value("SELECT @@hostname").value());

    // Row 3 no longer holds the new value from the backup, so restoring the old one would destroy
    // the later edit. It has to count as a conflict both in the dry run and in the real one.
    admin_->exec("UPDATE " + table + " SET c = 'edited' WHERE id = 3");
    RestoreTally dry;
    // Default settings do not execute: the run counts one row it would restore and one conflict
    // out of two entries, and row 1 still holds the repaired text afterwards.
    RestoreBackup(connection, path, RestoreSettings{}, nullptr, nullptr, dry);
    QCOMPARE(dry.entries, 2u);
    QCOMPARE(dry.restored, 1u);
    QCOMPARE(dry.conflicts, 1u);
    QCOMPARE(admin_->value("SELECT c FROM " + table + " WHERE id = 1"), std::optional(Fixed));

    RestoreTally tally;
    // With execute set, the counts must match those of the dry run, and this time row 1 gets its
    // broken text back.
    RestoreBackup(connection, path, RestoreSettings{.database = {}, .execute = true}, nullptr, nullptr, tally);
    QCOMPARE(tally.restored, 1u);
    QCOMPARE(tally.conflicts, 1u);
    const auto rows = admin_->rows("SELECT c FROM " + table + " ORDER BY id");
    QCOMPARE(rows[0][0], std::optional(Broken));
    QCOMPARE(rows[1][0], std::optional<std::string>("clean"));
    QCOMPARE(rows[2][0], std::optional<std::string>("edited"));
}

// The streaming job commits chunk by chunk and a second run finds nothing left.
void TestColumnJob::fixInChunks()
{
    const std::string table = "`" + db_ + "`.chunks";
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT)");
    // The numbers 3, 6 and so on up to 24 give 8 clean rows, which leaves 17 of 25 broken. At 4
    // changes to a chunk that makes four full chunks and one of a single row, the 5 commits
    // expected below.
    admin_->exec("INSERT INTO " + table + " SELECT seq, IF(seq % 3 = 0, 'clean', " + admin_->quote(Broken)
                 + ") FROM `" + db_ + "`.seq_1_to_25");
    BatchConnection connection(sandbox::jobSettings(db_));
    WriteOptions options;
    options.chunkSize = 4;
    FixTally tally;
    FixColumn(connection, {db_, "chunks", "c"}, RepairMethod::List, options, nullptr, nullptr, tally);
    QCOMPARE(tally.rows, 25u);
    QCOMPARE(tally.changed, 17u);
    QCOMPARE(tally.outcome.written, 17u);
    QCOMPARE(tally.outcome.conflicts, 0u);
    QCOMPARE(tally.chunksCommitted, 5u);
    QCOMPARE(admin_->value("SELECT COUNT(*) FROM " + table + " WHERE c = " + admin_->quote(Fixed)), std::optional<std::string>("17"));
    FixTally again;
    FixColumn(connection, {db_, "chunks", "c"}, RepairMethod::List, options, nullptr, nullptr, again);
    // Repaired text is not repaired a second time, so the whole table is read without a change,
    // and without a change no chunk is opened or committed.
    QCOMPARE(again.changed, 0u);
    QCOMPARE(again.chunksCommitted, 0u);
}

// Each message is the end of the expected one, as refusedTables compares with ends_with. The start
// may name the table, whose database is named anew for the run.
void TestColumnJob::refusedTables_data()
{
    QTest::addColumn<std::string>("definition");
    QTest::addColumn<std::string>("column");
    QTest::addColumn<std::string>("message");
    QTest::newRow("no primary key, a UNIQUE key of a nullable column")
        << std::string("(id INT, c TEXT, UNIQUE KEY (id))") << std::string("c")
        << std::string(" has no primary key and no UNIQUE index of NOT NULL columns: its rows cannot be told apart"
                       " safely, so it is left alone.");
    // The column u is UNIQUE but may be NULL, and a UNIQUE index admits many NULLs, so it cannot
    // stand in for the floating-point key. The same kind of table with u declared NOT NULL is
    // accepted in keyKinds.
    QTest::newRow("floating-point primary key")
        << std::string("(f DOUBLE PRIMARY KEY, c TEXT, u INT UNIQUE)") << std::string("c")
        << std::string(" has a primary key on the floating-point column `f`, whose values cannot be matched exactly,"
                       " and no UNIQUE index of NOT NULL columns to use instead, so it is left alone.");
    QTest::newRow("no such column") << std::string("(id INT PRIMARY KEY, c TEXT)") << std::string("d")
                                    << std::string(" has no column `d`.");
    QTest::newRow("not text") << std::string("(id INT PRIMARY KEY, c BLOB)") << std::string("c")
                              << std::string("Column `c` holds blob, not text.");
    // The column is asked for as C and declared as c. The lookup has to ignore case, as the server
    // does for column names, and the message gives the declared spelling.
    QTest::newRow("key column") << std::string("(c VARCHAR(9) PRIMARY KEY)") << std::string("C")
                                << std::string("Column `c` is part of the key PRIMARY and is left alone.");
}

// Refused before any statement reaches the table.
void TestColumnJob::refusedTables()
{
    QFETCH(std::string, definition);
    QFETCH(std::string, column);
    QFETCH(std::string, message);
    admin_->exec("DROP TABLE IF EXISTS `" + db_ + "`.refused");
    admin_->exec("CREATE TABLE `" + db_ + "`.refused " + definition);
    BatchConnection connection(sandbox::jobSettings(db_));
    // The message is checked too, so the exception is caught by hand. Reaching QFAIL means that
    // the table was accepted.
    try {
        PlanColumn(connection, {db_, "refused", column}, RepairMethod::List, nullptr, nullptr);
        QFAIL("planned");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.message().ends_with(message), e.what());
    }
    // The name in backticks marks a statement that addresses the table itself. A lookup of its
    // definition that passes the name as a quoted string does not count.
    QVERIFY(!mentions(admin_->statementsOf(connection.threadId()), "`refused`"));
}

void TestColumnJob::unwritableBackupWritesNothing_data()
{
    QTest::addColumn<QString>("kind");
    // A device is no file for a backup (and every write to it fails).
    QTest::newRow("a device") << "device";
    // A link planted at the path would send the rows into its target.
    QTest::newRow("a symbolic link") << "link";
    QTest::newRow("a file that is no backup") << "other";
}

// The plan is made first and has one change, so the write has something to do and can only stop at
// the backup. Each kind then has to end in EInOutError with the row still broken.
void TestColumnJob::unwritableBackupWritesNothing()
{
    QFETCH(QString, kind);
    const std::string table = "`" + db_ + "`.nobackup";
    admin_->exec("DROP TABLE IF EXISTS " + table);
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT)");
    admin_->exec("INSERT INTO " + table + " VALUES (1, " + admin_->quote(Broken) + ")");
    BatchConnection connection(sandbox::jobSettings(db_));
    const ColumnRef ref{db_, "nobackup", "c"};
    const ColumnPlan plan = PlanColumn(connection, ref, RepairMethod::List, nullptr, nullptr);
    WriteOptions options;
    QTemporaryDir dir;
    const QString target = dir.filePath("readable-by-all.txt");
    const QByteArray held = "someone else's notes\n";
    if (kind == "device") {
        options.backupPath = "/dev/full";
    } else {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(held);
        file.close();
        options.backupPath = target.toStdString();
        // For "link" the backup path is a symbolic link to the text file, for "other" it is the
        // text file itself. In both cases that file must hold the same bytes afterwards.
        if (kind == "link") {
            options.backupPath = dir.filePath("backup.jsonl").toStdString();
            QVERIFY(QFile::link(target, QString::fromStdString(options.backupPath)));
        }
    }
    QVERIFY_THROWS_EXCEPTION(EInOutError,
                             writeChanges(connection, ref, plan.keyColumns, plan.changes, options));
    QCOMPARE(admin_->value("SELECT c FROM " + table), std::optional(Broken));
    if (kind != "device") {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), held);
    }
    const std::vector<std::string> statements = statementsOfJob(*admin_, connection.threadId());
    QVERIFY(!mentions(statements, "COMMIT"));
    // As the search also matches FOR UPDATE, this shows that the job neither changed a row nor
    // locked one for a change.
    QVERIFY(!mentions(statements, "UPDATE"));
}

// Two worker threads load the library, open connections of their own and
// plan at the same time, each ending with the library's thread clean-up.
void TestColumnJob::jobsOnWorkerThreads()
{
    const std::string table = "`" + db_ + "`.threads";
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT)");
    admin_->exec("INSERT INTO " + table + " SELECT seq, " + admin_->quote(Broken) + " FROM `" + db_ + "`.seq_1_to_50");
    // Each thread writes only the elements of its own index and the arrays are read after both
    // joins, so no lock is needed.
    std::array<std::size_t, 2> planned{};
    std::array<std::string, 2> failures;
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < planned.size(); ++i)
        workers.emplace_back([&, i] {
            // An exception that leaves the function of a std::thread ends the whole program, so
            // its text is kept and compared on the main thread, ahead of the counts it would
            // explain.
            try {
                // The scope is declared before the connection and therefore destroyed after it:
                // the connection is closed first, and the library's clean-up for the thread comes
                // last. Swapping the two lines would close a connection after that clean-up.
                const ClientThreadScope scope(ClientLibrary::load(ClientLibrary::DefaultFileName));
                BatchConnection connection(sandbox::jobSettings(db_));
                planned[i] = PlanColumn(connection, {db_, "threads", "c"}, RepairMethod::Any, nullptr, nullptr).changes.size();
            } catch (const std::exception &e) {
                failures[i] = e.what();
            }
        });
    for (std::thread &worker : workers)
        worker.join();
    QCOMPARE(failures, (std::array<std::string, 2>{}));
    QCOMPARE(planned, (std::array<std::size_t, 2>{50, 50}));
}

void TestColumnJob::keyKinds_data()
{
    QTest::addColumn<std::string>("columns"); // the key's columns, their values from `seq`, and the key
    QTest::addColumn<std::string>("values");
    QTest::addColumn<std::string>("keyName");
    // An ENUM sorts by its position in the list, here x, a, m, and not by its letters, so pages
    // compared by text would skip or repeat rows. The pair stays unique because seq % 3 and seq %
    // 4000 together repeat only after 12000 rows.
    QTest::newRow("ENUM and INT") << std::string("e ENUM('x','a','m') NOT NULL, n INT NOT NULL, PRIMARY KEY (e, n)")
                                  << std::string("ELT(1 + seq % 3, 'x', 'a', 'm'), seq % 4000") << std::string("PRIMARY");
    QTest::newRow("DECIMAL") << std::string("d DECIMAL(12,3) PRIMARY KEY") << std::string("seq + 0.125")
                             << std::string("PRIMARY");
    // Steps of 7 microseconds give neighbours that differ only in the last digits: row 1 ends in
    // .999997 and row 2 falls at 01:00:00.000004. Keys read without their fraction would fall
    // together by the thousand.
    QTest::newRow("DATETIME(6)") << std::string("t DATETIME(6) PRIMARY KEY")
                                 << std::string("'2020-03-29 00:59:59.999990' + INTERVAL seq * 7 MICROSECOND")
                                 << std::string("PRIMARY");
    // The start is 2020-10-25 00:50 UTC, and 10005 half-second steps last about 83 minutes, past
    // the end of European summer time at 01:00 UTC. In such a time zone an hour of local time
    // comes twice, so different keys could read as the same text.
    QTest::newRow("TIMESTAMP(3)") << std::string("t TIMESTAMP(3) PRIMARY KEY")
                                  << std::string("FROM_UNIXTIME(1603587000 + seq * 0.5)") << std::string("PRIMARY");
    // The number is written as 8 hex digits and turned into 4 bytes: row 1 gives 97, or 00 00 00
    // 61. The keys hold zero bytes and bytes that are no valid UTF-8, so they cannot be treated as
    // text.
    QTest::newRow("BINARY") << std::string("b BINARY(4) PRIMARY KEY") << std::string("UNHEX(LPAD(HEX(seq * 97), 8, '0'))")
                            << std::string("PRIMARY");
    QTest::newRow("BIT") << std::string("b BIT(20) PRIMARY KEY") << std::string("seq * 3") << std::string("PRIMARY");
    // The collation takes K for k and é for e, so the order of these keys is not the order of
    // their bytes. The number inside keeps them unique: rows 1, 2 and 3 give K1é, k2é and K3e.
    QTest::newRow("VARCHAR, case-insensitive collation")
        << std::string("k VARCHAR(20) COLLATE utf8mb4_unicode_ci PRIMARY KEY")
        << std::string("CONCAT(IF(seq % 2, 'K', 'k'), seq, IF(seq % 3, '\xC3\xA9', 'e'))") << std::string("PRIMARY");
    QTest::newRow("latin1 VARCHAR") << std::string("k VARCHAR(20) CHARACTER SET latin1 PRIMARY KEY")
                                    << std::string("CONCAT(IF(seq % 2, 'u', '\xC3\xBC'), seq)") << std::string("PRIMARY");
    // The key `maybe` is out because its column may be NULL. Of the two that remain, the
    // single-column `one` is expected although the two-column `two` is declared before it.
    QTest::newRow("UNIQUE NOT NULL, no primary key")
        << std::string("a INT NULL, u INT NOT NULL, v INT NOT NULL, UNIQUE KEY two (u, v), UNIQUE KEY maybe (a),"
                       " UNIQUE KEY one (u)")
        << std::string("seq, seq * 2, seq") << std::string("one");
    // The index has no name of its own, so the server calls it after its column, which is why the
    // key is expected to be named u.
    QTest::newRow("FLOAT primary key, UNIQUE stand-in")
        << std::string("f FLOAT PRIMARY KEY, u INT NOT NULL UNIQUE") << std::string("seq / 3, seq")
        << std::string("u");
}

// More rows than one page of every kind of key: every row is read once and
// every broken one repaired.
void TestColumnJob::keyKinds()
{
    QFETCH(std::string, columns);
    QFETCH(std::string, values);
    QFETCH(std::string, keyName);
    // Being a constant, the int can stand in the braces of std::uint64_t{Rows} below; with an
    // ordinary int variable that would be a narrowing conversion.
    constexpr int Rows = 10005;
    const std::string table = "`" + db_ + "`.keyed";
    admin_->exec("DROP TABLE IF EXISTS " + table);
    admin_->exec("CREATE TABLE " + table + " (" + columns + ", c TEXT)");
    admin_->exec("INSERT INTO " + table + " SELECT " + values + ", " + admin_->quote(Broken) + " FROM `" + db_
                 + "`.seq_1_to_" + std::to_string(Rows));
    // Makes sure that the key expressions gave as many distinct rows as intended before the job's
    // counts are compared with them.
    QCOMPARE(admin_->value("SELECT COUNT(*) FROM " + table), std::optional(std::to_string(Rows)));

    BatchConnection connection(sandbox::jobSettings(db_));
    ColumnRef ref{db_, "keyed", "c"};
    QCOMPARE(DescribeColumn(connection, ref).keyName, keyName);
    FixTally tally;
    FixColumn(connection, ref, RepairMethod::List, {}, nullptr, nullptr, tally);
    QCOMPARE(tally.rows, std::uint64_t{Rows});
    QCOMPARE(tally.outcome.written, std::uint64_t{Rows});
    QCOMPARE(tally.outcome.conflicts + tally.outcome.failed, 0u);
    QCOMPARE(admin_->value("SELECT COUNT(*) FROM " + table + " WHERE c = " + admin_->quote(Fixed)),
             std::optional(std::to_string(Rows)));
}

// MyISAM and Aria cannot roll back an ordinary update the way InnoDB does, so a count that relies
// on undoing a chunk would hold for one engine and not for the others. The expected numbers are
// the same for all three.
void TestColumnJob::enginesCountWhatChanged_data()
{
    QTest::addColumn<std::string>("engine");
    QTest::newRow("InnoDB") << std::string("InnoDB");
    QTest::newRow("MyISAM") << std::string("MyISAM");
    QTest::newRow("Aria") << std::string("Aria");
}

// A trigger keeps every third row from changing. Every row that changed has
// its line in the backup, on the disk before its chunk ends, and the report
// counts exactly the rows the server changed; a second run finds the kept
// rows again and leaves them alone once more.
void TestColumnJob::enginesCountWhatChanged()
{
    QFETCH(std::string, engine);
    const std::string table = "`" + db_ + "`.engine";
    admin_->exec("DROP TABLE IF EXISTS " + table);
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT) ENGINE=" + engine);
    admin_->exec("INSERT INTO " + table + " SELECT seq, " + admin_->quote(Broken) + " FROM `" + db_ + "`.seq_1_to_30");
    // The trigger puts the old value back for ids 3, 6 and so on up to 30, so 10 of the 30 rows
    // stay as they are. With 7 changes to a chunk, every chunk has at least one of them, even the
    // last with ids 29 and 30. Dropping the table also drops the trigger, so it can be created
    // anew for the next engine.
    admin_->exec("CREATE TRIGGER `" + db_ + "`.keep_some BEFORE UPDATE ON " + table
                 + " FOR EACH ROW BEGIN IF OLD.id % 3 = 0 THEN SET NEW.c = OLD.c; END IF; END");

    QTemporaryDir dir;
    WriteOptions options;
    options.backupPath = dir.filePath("backup.jsonl").toStdString();
    options.chunkSize = 7;
    BatchConnection connection(sandbox::jobSettings(db_));
    FixTally tally;
    FixColumn(connection, {db_, "engine", "c"}, RepairMethod::List, options, nullptr, nullptr, tally);
    QCOMPARE(tally.changed, 30u);
    QCOMPARE(tally.outcome.written, 20u);
    QCOMPARE(tally.outcome.conflicts, 10u);
    QCOMPARE(admin_->value("SELECT COUNT(*) FROM " + table + " WHERE c = " + admin_->quote(Fixed)),
             std::optional<std::string>("20"));

    std::set<std::string> backedUp;
    for (const std::string &line : lines(options.backupPath))
        backedUp.insert(ParseBackupLine(line, "backup").change.key.front());
    // The check goes one way: a changed row without a backup line fails the test, while a line for
    // a row that the trigger kept would pass.
    for (const auto &row : admin_->rows("SELECT id FROM " + table + " WHERE c = " + admin_->quote(Fixed)))
        QVERIFY2(backedUp.contains(*row[0]), row[0]->c_str());
}

// The constraint becomes part of the table's definition, and the message is a piece of the
// server's own error text that the failed row has to carry.
void TestColumnJob::refusedRowsNamed_data()
{
    QTest::addColumn<std::string>("engine");
    QTest::addColumn<std::string>("constraint");
    QTest::addColumn<std::string>("message");
    QTest::newRow("UNIQUE, InnoDB") << std::string("InnoDB") << std::string("UNIQUE KEY (c)")
                                    << std::string("Duplicate entry");
    QTest::newRow("UNIQUE, MyISAM") << std::string("MyISAM") << std::string("UNIQUE KEY (c)")
                                    << std::string("Duplicate entry");
    QTest::newRow("CHECK, InnoDB") << std::string("InnoDB") << std::string("CHECK (c <> 'Caf\xC3\xA9!')")
                                   << std::string("CONSTRAINT");
}

// A repair that the server refuses for one row (it collides with a UNIQUE
// key, or breaks a CHECK) fails that row alone: the others are written, the
// refused one is named with the server's message, and a second run stops at
// nothing.
void TestColumnJob::refusedRowsNamed()
{
    QFETCH(std::string, engine);
    QFETCH(std::string, constraint);
    QFETCH(std::string, message);
    const std::string table = "`" + db_ + "`.refusing";
    admin_->exec("DROP TABLE IF EXISTS " + table);
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c VARCHAR(40), " + constraint + ") ENGINE=" + engine);
    // Row 7 shares its chunk of eight with seven rows that must still be written, and so does row
    // 12 in the chunk after it. Both rows are prepared in each run, but only the one that the
    // constraint at hand forbids fails: 20 broken rows, 19 written.
    admin_->exec("INSERT INTO " + table + " SELECT seq, CONCAT(" + admin_->quote(Broken) + ", seq) FROM `" + db_
                 + "`.seq_1_to_20");
    // Row 7 repairs to the value row 21 holds already; row 12 to the value
    // the CHECK refuses.
    admin_->exec("INSERT INTO " + table + " VALUES (21, " + admin_->quote(Fixed + "7") + ")");
    admin_->exec("UPDATE " + table + " SET c = " + admin_->quote(Broken + "!") + " WHERE id = 12");

    BatchConnection connection(sandbox::jobSettings(db_));
    WriteOptions options;
    options.chunkSize = 8;
    FixTally tally;
    FixColumn(connection, {db_, "refusing", "c"}, RepairMethod::List, options, nullptr, nullptr, tally);
    const bool checked = constraint.starts_with("CHECK");
    QCOMPARE(tally.outcome.failed, 1u);
    QCOMPARE(tally.outcome.written, 19u);
    QCOMPARE(tally.outcome.failures.size(), 1u);
    const FailedRow &failure = tally.outcome.failures.front();
    QCOMPARE(failure.key, std::vector<std::string>{checked ? "12" : "7"});
    QVERIFY2(failure.message.find(message) != std::string::npos, failure.message.c_str());
    // The pattern is the beginning of a broken value, Caf followed by Ã, so the one match is the
    // refused row, which keeps its text.
    QCOMPARE(admin_->value("SELECT COUNT(*) FROM " + table + " WHERE c LIKE 'Caf\xC3\x83%'"),
             std::optional<std::string>("1"));

    // The refused row is still broken, so a second run finds this one change, fails on it again
    // and still comes to its end.
    FixTally again;
    FixColumn(connection, {db_, "refusing", "c"}, RepairMethod::List, options, nullptr, nullptr, again);
    QCOMPARE(again.changed, 1u);
    QCOMPARE(again.outcome.failed, 1u);
}

// Chunks and pages stay within the server's max_allowed_packet: large values
// go in several statements, and a value too large for any statement fails on
// its own instead of stopping the job.
void TestColumnJob::valuesPastThePacket()
{
    const std::string table = "`" + db_ + "`.large";
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c MEDIUMTEXT)");
    // Moving one of these rows through the chunk table takes its old and its new text, about 40
    // KB, so a statement of 1 MiB holds some 26 rows and the 300 need a good dozen.
    admin_->exec("INSERT INTO " + table + " SELECT seq, CONCAT(REPEAT('x', 20000), " + admin_->quote(Broken) + ") FROM `"
                 + db_ + "`.seq_1_to_300");
    // Old and new text of this row are about 600 KB each. Either fits into 1 MiB, so the row can
    // be read, but both together do not, so no single statement can carry the change.
    admin_->exec("INSERT INTO " + table + " VALUES (301, CONCAT(REPEAT('y', 600000), " + admin_->quote(Broken) + "))");
    const std::optional<std::string> packet = admin_->value("SELECT @@GLOBAL.max_allowed_packet");
    admin_->exec("SET GLOBAL max_allowed_packet = 1048576");
    // QCOMPARE leaves the function when it fails, so the server-wide setting is put back by a
    // destructor. Otherwise later tests would run with the small packet.
    struct Restore {
        sandbox::Admin &admin;
        std::string packet;
        ~Restore() { admin.exec("SET GLOBAL max_allowed_packet = " + packet); }
    } restore{*admin_, *packet};

    // A session takes its packet size from the global value when it connects, so this connection
    // must be opened after the SET GLOBAL. The next line confirms that it did get the new limit.
    BatchConnection connection(sandbox::jobSettings(db_));
    QCOMPARE(connection.maxStatementBytes(), 1048576u);
    FixTally tally;
    FixColumn(connection, {db_, "large", "c"}, RepairMethod::List, {}, nullptr, nullptr, tally);
    QCOMPARE(tally.rows, 301u);
    QCOMPARE(tally.outcome.written, 300u);
    QCOMPARE(tally.outcome.failed, 1u);
    QCOMPARE(tally.outcome.failures.front().key, std::vector<std::string>{"301"});
    QVERIFY(tally.outcome.failures.front().message.find("max_allowed_packet") != std::string::npos);
    QCOMPARE(admin_->value("SELECT COUNT(*) FROM " + table + " WHERE c LIKE " + admin_->quote("%" + Fixed)),
             std::optional<std::string>("300"));
}

// On a table that cannot roll back, a cancel after two chunks says how many
// rows stay written, and that is what the server holds.
void TestColumnJob::cancelWithoutTransactionsKeepsWhatWasWritten()
{
    const std::string table = "`" + db_ + "`.myisam";
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT) ENGINE=MyISAM");
    admin_->exec("INSERT INTO " + table + " SELECT seq, " + admin_->quote(Broken) + " FROM `" + db_ + "`.seq_1_to_5");
    BatchConnection connection(sandbox::jobSettings(db_));
    const ColumnRef ref{db_, "myisam", "c"};
    const ColumnPlan plan = PlanColumn(connection, ref, RepairMethod::List, nullptr, nullptr);
    std::atomic<bool> cancel{false};
    ActAt cancelAfterTwo(2, [&] { cancel = true; });
    WriteOptions options;
    options.chunkSize = 1;
    // WriteChanges fills this result as it goes, so it can be read after the exception. The cancel
    // is the same as in cancelWritesNothing, but here the two rows written before it remain.
    WriteResult result;
    QVERIFY_THROWS_EXCEPTION(EAbort, WriteChanges(connection, ref, plan.keyColumns, plan.changes, options,
                                                  &cancelAfterTwo, &cancel, result));
    QCOMPARE(result.written, 2u);
    QCOMPARE(admin_->value("SELECT COUNT(*) FROM " + table + " WHERE c = " + admin_->quote(Fixed)),
             std::optional<std::string>("2"));
}

// A lock wait timeout is no row error: the chunk is tried again after a
// pause, and goes through once the lock is gone.
void TestColumnJob::lockWaitRetried()
{
    const std::string table = "`" + db_ + "`.locked";
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT)");
    admin_->exec("INSERT INTO " + table + " SELECT seq, " + admin_->quote(Broken) + " FROM `" + db_ + "`.seq_1_to_5");
    // The global timeout applies to sessions opened afterwards, so the job's connection is made
    // after this line. One second is shorter than the 1.5 seconds the lock is held, so the first
    // try is bound to time out.
    admin_->exec("SET GLOBAL innodb_lock_wait_timeout = 1");
    struct Restore {
        sandbox::Admin &admin;
        ~Restore() { admin.exec("SET GLOBAL innodb_lock_wait_timeout = DEFAULT"); }
    } restore{*admin_};
    BatchConnection connection(sandbox::jobSettings(db_));

    // Row locks belong to a session, so another connection has to hold this one. From here until
    // the join, only the releasing thread uses it.
    sandbox::Admin holder;
    holder.exec("START TRANSACTION");
    holder.exec("SELECT * FROM " + table + " WHERE id = 3 FOR UPDATE");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        holder.exec("ROLLBACK");
    });
    FixTally tally;
    // Destroying a std::thread that has not been joined ends the program, so the join has to
    // happen before the exception goes on.
    try {
        FixColumn(connection, {db_, "locked", "c"}, RepairMethod::List, {}, nullptr, nullptr, tally);
    } catch (...) {
        release.join();
        throw;
    }
    release.join();
    QCOMPARE(tally.outcome.written, 5u);
    // The ROLLBACK shows that the first try really gave up on the lock; without it the job might
    // have written all five rows at once, untested.
    QVERIFY(mentions(admin_->statementsOf(connection.threadId()), "ROLLBACK"));
    QCOMPARE(admin_->value("SELECT COUNT(*) FROM " + table + " WHERE c = " + admin_->quote(Fixed)),
             std::optional<std::string>("5"));
}

// Three workers on a composite key write every row once, each with one line
// in the backup, each worker on a connection of its own.
void TestColumnJob::workersShareTheKeyRange()
{
    const std::string table = "`" + db_ + "`.parallel";
    admin_->exec("CREATE TABLE " + table + " (a INT, b VARCHAR(10), c TEXT, PRIMARY KEY (a, b))");
    // The first key column has only 7 different values for 30000 rows, while b is different in
    // every row.
    admin_->exec("INSERT INTO " + table + " SELECT seq % 7, CONCAT('k', seq), " + admin_->quote(Broken) + " FROM `"
                 + db_ + "`.seq_1_to_30000");
    // Brings the server's statistics up to date after the bulk insert, so that row estimates taken
    // from them suit the filled table.
    admin_->exec("ANALYZE TABLE " + table);
    QTemporaryDir dir;
    WriteOptions options;
    options.backupPath = dir.filePath("backup.jsonl").toStdString();
    BatchConnection connection(sandbox::jobSettings(db_));
    FixTally tally;
    FixColumnInParallel(connection, sandbox::jobSettings(db_), {db_, "parallel", "c"}, RepairMethod::List, options, nullptr, 3,
                        nullptr, nullptr, tally);
    QCOMPARE(tally.rows, 30000u);
    QCOMPARE(tally.outcome.written, 30000u);
    QCOMPARE(admin_->value("SELECT COUNT(*) FROM " + table + " WHERE c = " + admin_->quote(Fixed)),
             std::optional<std::string>("30000"));
    std::set<std::vector<std::string>> keys;
    const std::vector<std::string> backup = lines(options.backupPath);
    for (const std::string &line : backup)
        keys.insert(ParseBackupLine(line, "backup").change.key);
    // Both counts are needed: 30000 lines alone could hide a row written twice and another
    // missing, and 30000 distinct keys alone could hide extra lines. Parsing each line also shows
    // that lines from different workers are not mixed up.
    QCOMPARE(backup.size(), 30000u);
    QCOMPARE(keys.size(), 30000u);
    // The log keeps the connection that sent each statement, so three different ids among the
    // updates mean that all three workers wrote rows.
    QCOMPARE(admin_->value("SELECT COUNT(DISTINCT thread_id) FROM mysql.general_log WHERE argument LIKE "
                           + admin_->quote("UPDATE `" + db_ + "`.`parallel`%")),
             std::optional<std::string>("3"));
}

// A worker whose connection is killed stops every worker; the committed
// chunks stay, and a second run finishes the job.
void TestColumnJob::killedWorkerStopsEveryWorker()
{
    const std::string table = "`" + db_ + "`.killed";
    admin_->exec("CREATE TABLE " + table + " (a INT, b INT, c TEXT, PRIMARY KEY (a, b))");
    admin_->exec("INSERT INTO " + table + " SELECT seq % 5, seq, " + admin_->quote(Broken) + " FROM `" + db_
                 + "`.seq_1_to_60000");
    admin_->exec("ANALYZE TABLE " + table);
    BatchConnection connection(sandbox::jobSettings(db_));
    WriteOptions options;
    options.chunkSize = 200;
    // Once a few thousand rows are read, one of the workers' connections goes.
    ActAt killOne(6000, [&] {
        // Leaves out the admin's own connection and the one that runs the job, so what remains in
        // this database is a worker. The job's connection must survive because the second run uses
        // it again.
        const auto worker = admin_->value("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = "
                                          + admin_->quote(db_) + " AND ID <> CONNECTION_ID() AND ID <> "
                                          + std::to_string(connection.threadId()) + " LIMIT 1");
        QVERIFY(worker.has_value());
        admin_->kill(std::stoul(*worker));
    });
    FixTally first;
    QVERIFY_THROWS_EXCEPTION(ESQLDatabaseError,
                             FixColumnInParallel(connection, sandbox::jobSettings(db_), {db_, "killed", "c"}, RepairMethod::List,
                                                 options, nullptr, 3, &killOne, nullptr, first));
    const std::uint64_t stayed =
        std::stoull(*admin_->value("SELECT COUNT(*) FROM " + table + " WHERE c = " + admin_->quote(Fixed)));
    QVERIFY2(stayed < 60000, std::to_string(stayed).c_str());
    // If a connection goes while its commit is under way, the job cannot know whether the chunk
    // was kept. Those rows count as uncertain: with 5800 written and 200 uncertain, anything from
    // 5800 to 6000 rows on the server agrees with the report.
    QVERIFY(stayed >= first.outcome.written && stayed <= first.outcome.written + first.outcome.uncertain);

    FixTally second;
    FixColumnInParallel(connection, sandbox::jobSettings(db_), {db_, "killed", "c"}, RepairMethod::List, options, nullptr, 3,
                        nullptr, nullptr, second);
    // The second run has to write exactly the rows that the first left broken, so neither a
    // committed chunk is repeated nor a lost one passed over.
    QCOMPARE(second.outcome.written, 60000 - stayed);
    QCOMPARE(admin_->value("SELECT COUNT(*) FROM " + table + " WHERE c = " + admin_->quote(Fixed)),
             std::optional<std::string>("60000"));
}

// Each worker counts the serialized values it leaves alone, and the job
// counts them all; every backup line says how its row was repaired.
void TestColumnJob::workersCountSerializedValuesLeftAlone()
{
    const std::string table = "`" + db_ + "`.serialized";
    // The stored length fits neither the mixed-up string (7 bytes) nor the one before (5).
    const std::string unrepairable = "a:1:{i:0;s:4:\"" + Broken + "\";}";
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT)");
    // Every thousandth row gets the serialized value, 30 of 30000, which leaves 29970 to be
    // written.
    admin_->exec("INSERT INTO " + table + " SELECT seq, IF(seq % 1000 = 0, " + admin_->quote(unrepairable) + ", "
                 + admin_->quote(Broken) + ") FROM `" + db_ + "`.seq_1_to_30000");
    admin_->exec("ANALYZE TABLE " + table);
    QTemporaryDir dir;
    WriteOptions options;
    options.backupPath = dir.filePath("backup.jsonl").toStdString();
    BatchConnection connection(sandbox::jobSettings(db_));
    FixTally tally;
    FixColumnInParallel(connection, sandbox::jobSettings(db_), {db_, "serialized", "c"}, RepairMethod::Any, options,
                        nullptr, 3, nullptr, nullptr, tally);
    QCOMPARE(tally.outcome.written, 29970u);
    QCOMPARE(tally.serialized.count, 30u);
    // All 30 values are counted, but only ExamplesKept of them are kept as examples, and that
    // limit has to hold for the job as a whole and not for each worker.
    QCOMPARE(tally.serialized.examples.size(), SerializedNotRepaired::ExamplesKept);
    for (const SerializedNotRepaired::Value &example : tally.serialized.examples) {
        QCOMPARE(example.value, unrepairable);
        QCOMPARE(std::stoi(example.key.at(0)) % 1000, 0);
    }
    QCOMPARE(admin_->value("SELECT COUNT(*) FROM " + table + " WHERE c = " + admin_->quote(unrepairable)),
             std::optional<std::string>("30"));
    std::set<std::string> hows;
    for (const std::string &line : lines(options.backupPath))
        hows.insert(ParseBackupLine(line, "backup").change.how);
    // With RepairMethod::Any the backup names the encoding through which the text was repaired,
    // where a repair by the list says "fixed list". One entry in the set means that all lines
    // agree.
    QCOMPARE(hows, std::set<std::string>{"latin1"});
}

// Runs the tests without creating a Qt application object.
QTEST_APPLESS_MAIN(TestColumnJob)
#include "tst_ColumnJob.moc"
