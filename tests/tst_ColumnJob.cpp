/*
 * Runs column repairs against a real database server and checks what the server ends up holding.
 * Each test fills a table of its own through admin_, lets a BatchConnection plan, write, stream or
 * restore changes, then reads the rows back through admin_. Several tests also read the statements
 * logged for the connection's thread id, because the order of locking, undoing and committing is
 * part of what must hold. The tables share one scratch database created before the first test, so
 * table names must differ unless a test drops its table first.
 */
#include "BackupFile.h"
#include "BatchConnection.h"
#include "ColumnJob.h"
#include "ColumnScanner.h"
#include "Exception.h"
#include "Restore.h"
#include "TableShape.h"
#include "support/Sandbox.h"

#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <fstream>
#include <thread>
#include <memory>

using namespace kelmora;

// QtTest stores test data by meta type, so addColumn and QFETCH need these types declared; neither
// is built into Qt.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(kelmora::RepairMethod)

namespace {

// For the host "localhost" the client library connects through the Unix socket instead of TCP, so
// the socket path decides which server the tests reach.
ConnectionSettings settingsFor(const std::string &database)
{
    ConnectionSettings settings;
    settings.host = "localhost";
    settings.socket = sandbox::socket();
    settings.user = "root";
    settings.database = database;
    return settings;
}

// Calls `action` once, at the given progress report.
class ActAt final : public ProgressSink {
public:
    ActAt(std::uint64_t at, std::function<void()> action) : at_(at), action_(std::move(action)) {}
    void progress(std::uint64_t done, std::uint64_t total) override
    {
        // QVERIFY returns from progress() only: a bad report marks the test as failed, but the job
        // that sent it carries on.
        QVERIFY(done <= total);
        // The action is emptied before it is called, so a second report with the same count does
        // nothing. The match is exact: a job whose reports step over at_, such as 4, 8, 12 for an
        // at_ of 2, would never trigger it.
        if (done == at_ && action_)
            std::exchange(action_, nullptr)();
    }

private:
    // Compared with the `done` count of a report, not with the number of reports.
    std::uint64_t at_;
    std::function<void()> action_;
};

// Matches a substring of any statement, so a search for "COMMIT" also rules out longer statements
// that contain the word.
bool mentions(const std::vector<std::string> &statements, const std::string &text)
{
    return std::any_of(statements.begin(), statements.end(),
                       [&](const std::string &s) { return s.find(text) != std::string::npos; });
}

// Reads the file as it stands at the moment of the call, which lets a progress callback see what
// has reached it in the middle of a job. A file that cannot be opened gives an empty list, the
// same as an empty file.
std::vector<std::string> lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// WriteChanges, with its result returned.
WriteResult writeChanges(BatchConnection &connection, const ColumnRef &ref, const std::vector<std::string> &keyColumns,
                         const std::vector<PlannedChange> &changes, const WriteOptions &options = {},
                         ProgressSink *sink = nullptr, const std::atomic<bool> *cancel = nullptr)
{
    // WriteChanges fills the result through a reference. When it throws, this local is lost, so
    // tests that expect an exception look at the table and the statement log instead of counts.
    WriteResult result;
    WriteChanges(connection, ref, keyColumns, changes, options, sink, cancel, result);
    return result;
}

// "é" is C3 A9 in UTF-8. Read as Windows-1252 those two bytes are "Ã" and "©", and encoding these
// again gives C3 83 C2 A9. Repairing goes the other way, from 7 bytes to 5.
const std::string Broken = "Caf\xC3\x83\xC2\xA9"; // "CafÃ©"
const std::string Fixed = "Caf\xC3\xA9";          // "Café"

} // namespace

// QtTest calls initTestCase first and runs a slot once per row of its _data function where it has
// one. A failure in one test does not stop the later ones, so no test relies on rows another one
// wrote.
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
    void unwritableBackupWritesNothing();
    void jobsOnWorkerThreads();


private:
    // Set in initTestCase, before any test uses it. It prepares and inspects tables apart from the
    // connection under test, so its statements stay out of that connection's log.
    std::unique_ptr<sandbox::Admin> admin_;
    // Put between backquotes when pasted into SQL here, but passed bare in a ColumnRef.
    std::string db_;
};

void TestColumnJob::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
    db_ = admin_->freshDatabase("batch");
}

// Each row gives a repair method, a column type, the stored text and the text expected in the
// plan. As an empty expectation stands for "no change", a repair that results in empty text cannot
// be described here.
void TestColumnJob::plan_data()
{
    QTest::addColumn<RepairMethod>("method");
    QTest::addColumn<std::string>("columnType");
    QTest::addColumn<std::string>("stored");
    QTest::addColumn<std::string>("planned"); // empty: no change
    // 70,007 bytes, more than the 65,535 a TEXT column holds, hence the MEDIUMTEXT column in the
    // row that uses it. The broken part sits at the very end, so a value cut short while reading
    // would show no repair.
    const std::string longBroken = std::string(70000, 'x') + Broken;
    const std::string cyrillic = "\xD0\xBC\xD0\xB8\xD1\x80"; // "мир"
    // Each byte of the Cyrillic text became a character of its own: D0 turned into C3 90, and the
    // last byte, 80, into E2 82 AC. That is the euro sign, which Windows-1252 places at 80.
    const std::string cyrillicBroken = "\xC3\x90\xC2\xBC\xC3\x90\xC2\xB8\xC3\x91\xE2\x82\xAC"; // "Ð¼Ð¸Ñ€"
    const RepairMethod list = RepairMethod::List;
    QTest::newRow("clean") << list << std::string("TEXT") << Fixed << std::string();
    QTest::newRow("double-encoded") << list << std::string("TEXT") << Broken << Fixed;
    QTest::newRow("empty") << list << std::string("TEXT") << std::string() << std::string();
    // The column stores "Ã©" as the two bytes C3 A9, which look like a correct UTF-8 "é". The
    // expected repair shows that the text is judged after conversion to UTF-8, not by its stored
    // bytes.
    QTest::newRow("latin1 column") << list << std::string("VARCHAR(20) CHARACTER SET latin1") << Broken << Fixed;
    QTest::newRow("long value") << list << std::string("MEDIUMTEXT") << longBroken << std::string(70000, 'x') + Fixed;
    // The server pads CHAR values and strips the padding when they are read, so the planned text
    // is expected back without trailing spaces.
    QTest::newRow("char column") << list << std::string("CHAR(10)") << Broken << Fixed;
    // Same text as in the next row: List leaves it alone, Any repairs it.
    QTest::newRow("not on the list") << list << std::string("TEXT") << cyrillicBroken << std::string();
    QTest::newRow("any double encoding") << RepairMethod::Any << std::string("TEXT") << cyrillicBroken << cyrillic;
    // The broken text fits in latin1 but the Cyrillic result does not, so the change has to be
    // dropped while planning rather than fail or lose letters when written.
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
    // The test runs once per data row with the same table name but another column type, so the
    // previous table has to go.
    admin_->exec("DROP TABLE IF EXISTS " + table);
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c " + columnType + ")");
    admin_->exec("INSERT INTO " + table + " VALUES (1, NULL), (2, " + admin_->quote(stored) + ")");

    BatchConnection connection(settingsFor(db_));
    const ColumnPlan plan = PlanColumn(connection, {db_, "plan", "c"}, method, nullptr, nullptr);
    QCOMPARE(plan.keyColumns, std::vector<std::string>{"id"});
    // The NULL row is read and counted even though it can never become a change.
    QCOMPARE(plan.rows, 2u);
    if (planned.empty()) {
        QVERIFY(plan.changes.empty());
        return;
    }
    QCOMPARE(plan.changes.size(), 1u);
    // Keys are carried as text whatever their column type, so the INT key 2 is the string "2".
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
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: it would round to ...992, the
    // neighbouring key. Only one of the two rows is broken, so a key that passed through a double
    // would show up as a wrong key or a wrong row written.
    admin_->exec("INSERT INTO " + table + " VALUES (9007199254740993, 'x', X'00', " + admin_->quote(Broken)
                 + "), (9007199254740992, 'x', X'00', 'plain'), (1, 'A', X'FF', " + admin_->quote(Broken)
                 + "), (1, 'b', X'00', " + admin_->quote(Broken) + "), (1, 'b', X'FF00', " + admin_->quote(Broken) + ")");
    BatchConnection connection(settingsFor(db_));
    ColumnRef ref{db_, "composite", "c"};
    const TableShape shape = DescribeColumn(connection, ref);
    // Pages of two rows cut the table at its hardest places. In key order the first page ends at
    // (1, 'b', 00) and the second starts at (1, 'b', FF00), which differs in the last key column
    // only; the second ends at ...992 and the third holds ...993.
    ColumnScanner scanner(connection, ref, shape, RepairMethod::List, 2);
    std::vector<PlannedChange> changes;
    // The scanner adds to `changes` on each call, so after the loop it holds the changes of all
    // pages in key order.
    while (scanner.next(changes)) {
    }
    // Five rows read but four changes expected: the 'plain' row is walked over and not collected.
    QCOMPARE(scanner.rowsRead(), 5u);
    std::vector<std::vector<std::string>> keys;
    for (const PlannedChange &change : changes)
        keys.push_back(change.key);
    // Keys with zero bytes are built with an explicit length, since a plain literal would end at
    // the first zero.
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
    // The default lies far in the past, so an automatic update of `changed` would replace it with
    // the current time and be noticed.
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT, other TEXT,"
                 " changed TIMESTAMP DEFAULT '2001-02-03 04:05:06' ON UPDATE CURRENT_TIMESTAMP)");
    // `other` holds the same broken text as `c`, so a write that reached the wrong column would
    // change it visibly.
    for (int id = 1; id <= 3; ++id)
        admin_->exec("INSERT INTO " + table + " (id, c, other) VALUES (" + std::to_string(id) + ", "
                     + admin_->quote(Broken) + ", " + admin_->quote(Broken) + ")");
    BatchConnection connection(settingsFor(db_));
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

    // The log is taken by thread id, which keeps the statements of admin_ out of the comparison.
    const std::vector<std::string> statements = admin_->statementsOf(connection.threadId());
    // Connecting and planning come before this point and are skipped. Comparing from here to the
    // end also proves that nothing follows the COMMIT.
    const auto start = std::find(statements.begin(), statements.end(), "START TRANSACTION");
    QVERIFY(start != statements.end());
    const std::string name = "`" + db_ + "`.`kept`";
    const std::string b = admin_->quote(Broken), f = admin_->quote(Fixed);
    // The join carries keys 1 and 3 only, each with its old and new text. Casting both sides to
    // BINARY compares bytes, so the collation has no say in whether a row is unchanged. Since
    // every row matches, no separate locking read appears, and the savepoint is not rolled back.
    // Setting `changed` to itself is what stops its ON UPDATE clause.
    QCOMPARE(std::vector<std::string>(start, statements.end()),
             (std::vector<std::string>{"START TRANSACTION", "SAVEPOINT kelmora_chunk",
                                       "UPDATE " + name + " AS target JOIN (SELECT 1 AS k0, " + b + " AS o, " + f
                                           + " AS v UNION ALL SELECT 3, " + b + ", " + f
                                           + ") AS chunk ON target.`id` = chunk.k0 AND CAST(target.`c` AS BINARY)"
                                             " = CAST(CONVERT(chunk.o USING utf8mb4) AS BINARY) SET target.`c` = chunk.v,"
                                             " target.`changed` = target.`changed`",
                                       "COMMIT"}));
}

// A row changed on the server after planning, even to a value the column's
// collation counts as equal, or deleted, is left alone and counted.
void TestColumnJob::conflictsLeftAlone()
{
    const std::string table = "`" + db_ + "`.conflict";
    // This collation ignores case and trailing spaces, so the edits made below to rows 1 and 2
    // compare as equal to the planned old text. Only a comparison of bytes can tell them apart.
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c VARCHAR(20) COLLATE utf8mb4_general_ci)");
    for (int id = 1; id <= 4; ++id)
        admin_->exec("INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", " + admin_->quote(Broken) + ")");
    BatchConnection connection(settingsFor(db_));
    const ColumnRef ref{db_, "conflict", "c"};
    const ColumnPlan plan = PlanColumn(connection, ref, RepairMethod::List, nullptr, nullptr);
    const std::string caseChanged = "caf\xC3\x83\xC2\xA9";
    admin_->exec("UPDATE " + table + " SET c = " + admin_->quote(caseChanged) + " WHERE id = 1");
    admin_->exec("UPDATE " + table + " SET c = " + admin_->quote(Broken + " ") + " WHERE id = 2");
    admin_->exec("DELETE FROM " + table + " WHERE id = 3");

    QTemporaryDir dir;
    WriteOptions options;
    options.backupPath = dir.filePath("backup.jsonl").toStdString();
    const WriteResult result = writeChanges(connection, ref, plan.keyColumns, plan.changes, options);
    // The four planned changes split into one written and three conflicts; a deleted row counts as
    // a conflict just like an edited one.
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
    // Row 3 is gone, so index 2 below is the row with id 4.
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
    // seq_1_to_5 is a virtual table of MariaDB's Sequence engine that yields the numbers 1 to 5.
    admin_->exec("INSERT INTO " + table + " SELECT seq, " + admin_->quote(Broken) + " FROM `" + db_ + "`.seq_1_to_5");
    BatchConnection connection(settingsFor(db_));
    const ColumnRef ref{db_, "cancel", "c"};
    const ColumnPlan plan = PlanColumn(connection, ref, RepairMethod::List, nullptr, nullptr);
    std::atomic<bool> cancel{false};
    // With one row per chunk, the flag is raised when two of the five rows are done. Those two
    // updates are pending in the open transaction, so finding five old values afterwards shows
    // that they were undone and not merely that nothing had begun.
    ActAt cancelAfterTwo(2, [&] { cancel = true; });
    WriteOptions options;
    options.chunkSize = 1;
    QVERIFY_THROWS_EXCEPTION(EAbort, writeChanges(connection, ref, plan.keyColumns, plan.changes, options,
                                                  &cancelAfterTwo, &cancel));
    QCOMPARE(admin_->value("SELECT COUNT(*) FROM " + table + " WHERE c = " + admin_->quote(Broken)), std::optional<std::string>("5"));
    // The connection must come out of the abort without an open transaction, or its row locks
    // would outlive the job.
    QVERIFY(!connection.inTransaction());
    const std::vector<std::string> statements = admin_->statementsOf(connection.threadId());
    QCOMPARE(statements.back(), std::string("ROLLBACK"));
    // WriteChanges keeps all chunks in one transaction, so no chunk may have been committed before
    // the cancel. FixColumn differs: it commits after each chunk.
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
    BatchConnection connection(settingsFor(db_));
    const ColumnRef ref{db_, "backup", "c"};
    const ColumnPlan plan = PlanColumn(connection, ref, RepairMethod::List, nullptr, nullptr);
    WriteOptions options;
    options.backupPath = path;
    options.chunkSize = 1;
    // At the first of two reports the file must already hold exactly one line, so an entry cannot
    // wait in a buffer until the job ends. A failed QCOMPARE in here leaves only the lambda.
    ActAt beforeCommit(1, [&] { QCOMPARE(lines(path).size(), 1u); });
    writeChanges(connection, ref, plan.keyColumns, plan.changes, options, &beforeCommit);
    // Row 2 was clean and has no line. Text that is valid UTF-8 stands in the file as it is,
    // without escapes.
    const std::vector<std::string> expected{
        R"({"database":")" + db_ + R"(","table":"backup","column":"c","key":{"id":"1"},"old":")" + Broken
            + R"(","new":")" + Fixed + R"("})",
        R"({"database":")" + db_ + R"(","table":"backup","column":"c","key":{"id":"3"},"old":"x)" + Broken
            + R"(","new":"x)" + Fixed + R"("})"};
    QCOMPARE(lines(path), expected);

    // Row 3 now holds neither its old nor its new text, which makes its backup entry a conflict on
    // restoring.
    admin_->exec("UPDATE " + table + " SET c = 'edited' WHERE id = 3");
    RestoreTally dry;
    // With false, entries are compared and counted but nothing is written: the tally says one row
    // can be restored, yet row 1 keeps its repaired text.
    RestoreBackup(connection, path, false, 1000, nullptr, nullptr, dry);
    QCOMPARE(dry.entries, 2u);
    QCOMPARE(dry.restored, 1u);
    QCOMPARE(dry.conflicts, 1u);
    QCOMPARE(admin_->value("SELECT c FROM " + table + " WHERE id = 1"), std::optional(Fixed));

    RestoreTally tally;
    // With true, the same counts come out and row 1 gets its old text back, while the edit in row
    // 3 survives.
    RestoreBackup(connection, path, true, 1000, nullptr, nullptr, tally);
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
    // Of the numbers 1 to 25, eight are multiples of 3 and get clean text, which leaves 17 broken
    // rows.
    admin_->exec("INSERT INTO " + table + " SELECT seq, IF(seq % 3 = 0, 'clean', " + admin_->quote(Broken)
                 + ") FROM `" + db_ + "`.seq_1_to_25");
    BatchConnection connection(settingsFor(db_));
    WriteOptions options;
    // Chunks are filled with changes, not with rows read: 17 changes at 4 per chunk make 4 + 4 + 4
    // + 4 + 1, so five commits.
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
    // The table is already repaired, so there are no changes to fill a chunk and therefore nothing
    // to commit.
    FixColumn(connection, {db_, "chunks", "c"}, RepairMethod::List, options, nullptr, nullptr, again);
    QCOMPARE(again.changed, 0u);
    QCOMPARE(again.chunksCommitted, 0u);
}

// `message` is the end of the expected error text; whatever comes before it is not compared.
void TestColumnJob::refusedTables_data()
{
    QTest::addColumn<std::string>("definition");
    QTest::addColumn<std::string>("column");
    QTest::addColumn<std::string>("message");
    // A UNIQUE index on a nullable column admits many rows with NULL, so it cannot single out a
    // row.
    QTest::newRow("no primary key, a UNIQUE key of a nullable column")
        << std::string("(id INT, c TEXT, UNIQUE KEY (id))") << std::string("c")
        << std::string(" has no primary key and no UNIQUE index of NOT NULL columns: its rows cannot be told apart"
                       " safely, so it is left alone.");
    // `u` is unique but nullable, so it cannot stand in for the DOUBLE key.
    QTest::newRow("floating-point primary key")
        << std::string("(f DOUBLE PRIMARY KEY, c TEXT, u INT UNIQUE)") << std::string("c")
        << std::string(" has a primary key on the floating-point column `f`, whose values cannot be matched exactly,"
                       " and no UNIQUE index of NOT NULL columns to use instead, so it is left alone.");
    QTest::newRow("no such column") << std::string("(id INT PRIMARY KEY, c TEXT)") << std::string("d")
                                    << std::string(" has no column `d`.");
    QTest::newRow("not text") << std::string("(id INT PRIMARY KEY, c BLOB)") << std::string("c")
                              << std::string("Column `c` holds blob, not text.");
    // The column is asked for as `C` and reported as `c`: column names ignore case, and the
    // message uses the spelling in the table. Without ignoring case, this request would look like
    // a missing column.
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
    BatchConnection connection(settingsFor(db_));
    try {
        PlanColumn(connection, {db_, "refused", column}, RepairMethod::List, nullptr, nullptr);
        // Reached only when planning did not throw; QFAIL then ends the test.
        QFAIL("planned");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.message().ends_with(message), e.what());
    }
    // The backquotes matter: they match the table used as an identifier. A catalogue lookup that
    // passes the name as a quoted string is not counted.
    QVERIFY(!mentions(admin_->statementsOf(connection.threadId()), "`refused`"));
}

void TestColumnJob::unwritableBackupWritesNothing()
{
    const std::string table = "`" + db_ + "`.nobackup";
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT)");
    admin_->exec("INSERT INTO " + table + " VALUES (1, " + admin_->quote(Broken) + ")");
    BatchConnection connection(settingsFor(db_));
    const ColumnRef ref{db_, "nobackup", "c"};
    const ColumnPlan plan = PlanColumn(connection, ref, RepairMethod::List, nullptr, nullptr);
    WriteOptions options;
    // Opens, but every write fails as on a full disk.
    options.backupPath = "/dev/full";
    // The failed write must surface as an exception while the transaction is still open. If it
    // were noticed only on closing the file after the commit, the rows would be changed with no
    // backup of their old text.
    QVERIFY_THROWS_EXCEPTION(EInOutError,
                             writeChanges(connection, ref, plan.keyColumns, plan.changes, options));
    QCOMPARE(admin_->value("SELECT c FROM " + table), std::optional(Broken));
    const std::vector<std::string> statements = admin_->statementsOf(connection.threadId());
    QVERIFY(!mentions(statements, "COMMIT"));
    QCOMPARE(statements.back(), std::string("ROLLBACK"));
}

// Two worker threads load the library, open connections of their own and
// plan at the same time, each ending with the library's thread clean-up.
void TestColumnJob::jobsOnWorkerThreads()
{
    const std::string table = "`" + db_ + "`.threads";
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT)");
    admin_->exec("INSERT INTO " + table + " SELECT seq, " + admin_->quote(Broken) + " FROM `" + db_ + "`.seq_1_to_50");
    // Each thread writes only to its own element, and the arrays are read after the joins, so no
    // lock is needed.
    std::array<std::size_t, 2> planned{};
    std::array<std::string, 2> failures;
    std::vector<std::thread> workers;
    // `i` is captured by value because the loop goes on changing it while the threads run.
    for (std::size_t i = 0; i < planned.size(); ++i)
        workers.emplace_back([&, i] {
            // An exception that leaves a thread function ends the whole program, so its text is
            // kept for the main thread to check.
            try {
                // Declared before the connection, so it is destroyed after it: the connection
                // closes before the library's clean-up for this thread runs.
                const ClientThreadScope scope(ClientLibrary::load(ClientLibrary::DefaultFileName));
                BatchConnection connection(settingsFor(db_));
                planned[i] = PlanColumn(connection, {db_, "threads", "c"}, RepairMethod::Any, nullptr, nullptr).changes.size();
            } catch (const std::exception &e) {
                failures[i] = e.what();
            }
        });
    for (std::thread &worker : workers)
        worker.join();
    // Checked before the counts, so a failed thread is reported with its error text and not just
    // as a count of 0.
    QCOMPARE(failures, (std::array<std::string, 2>{}));
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // argument.
    QCOMPARE(planned, (std::array<std::size_t, 2>{50, 50}));
}

QTEST_APPLESS_MAIN(TestColumnJob)
#include "tst_ColumnJob.moc"
