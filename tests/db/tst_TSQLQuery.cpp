/*
 * Drives a SQL query dataset against a live MySQL-type server and checks it from two sides: what
 * the dataset reports, and what a second connection sees. Each test asks the shared admin_ for its
 * own database, fills it, opens a table through a Components object, and then edits, posts and
 * applies. Posting keeps a change in memory, and ApplyUpdates turns pending changes into SQL.
 * Several tests take the connection's thread id first and use it to read back the statements the
 * server recorded, so the exact text, order and number of statements is part of what is pinned
 * down. The admin connection stands outside the dataset's transaction, so it sees the dataset's
 * writes after a commit and not before.
 */
#include "Exception.h"
#include "SqlText.h"
#include "support/Components.h"
#include "support/Lists.h"
#include "support/Sandbox.h"

#include <QtTest>

#include <memory>

using namespace kelmora;
using namespace std::string_literals;

namespace {

// Gives the log entries that follow the first skip ones, so a test can look at what one step sent.
// The skip is clamped to the size: with 4 entries and skip 6 the result is empty, where an
// unclamped iterator would run past the end.
std::vector<std::string> after(const std::vector<std::string> &all, std::size_t skip)
{
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())), all.end());
}

std::string allBytes(int count)
{
    // A count of 256 gives each byte value once, starting with NUL, and 16 gives 0 to 15. Past 256
    // the values start again from 0. The result holds NUL and quote bytes, so it must be quoted
    // before it goes into a statement.
    std::string bytes;
    for (int b = 0; b < count; ++b)
        bytes += static_cast<char>(b % 256);
    return bytes;
}

// The message of the error `operation` raises ("no error" if none).
std::string failureOf(const std::function<void()> &operation)
{
    // Catches Exception and what derives from it; another kind of exception passes through to the
    // test runner. Returning the message as text lets a test compare it in one line, and a call
    // that wrongly succeeds shows up as "no error" in the failed comparison.
    try {
        operation();
    } catch (const Exception &e) {
        return e.message();
    }
    return "no error";
}

// Writes `text` into `field` of every row and posts it: pending changes only.
void writeEveryRow(Components &c, const char *field, const std::string &text)
{
    forEachRecord(c.query, [&] {
        // Edit has to come before the assignment, since a field refuses a value while the dataset
        // is browsing. Post then ends the edit, leaving one pending change per row.
        c.query.Edit();
        c.query.FieldByName(field).SetAsString(text);
        c.query.Post();
    });
}

// Records the events a link hears, tagged with its name.
class RecordingLink final : public TDataLink {
public:
    // The heard list belongs to the caller and is held by reference, so several links can write
    // into one list and their relative order is kept. The list must outlive the links.
    RecordingLink(std::string name, bool visual, std::vector<std::string> &heard)
        : TDataLink(visual), name_(std::move(name)), heard_(heard) {}
    void DataEvent(TDataEvent event, const TField *) override
    {
        // The event is stored as its number, giving entries of the form name:number. The field
        // argument is ignored.
        heard_.push_back(name_ + ":" + std::to_string(static_cast<int>(event)));
    }

private:
    std::string name_;
    std::vector<std::string> &heard_;
};

} // namespace

// QtTest runs the private slots in the order declared, with initTestCase before the tests. A slot
// whose name ends in _data fills a table, and the test of the same name then runs once for each
// row of it. The tests share admin_ and nothing else, so one test's rows cannot disturb another's.
class TestTSQLQuery : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void everyOtherColumnSurvivesAnUpdate();
    void fieldKindsAndKeys();
    void statementsTheServerReceives();
    void insertAndDeleteRules();
    void tableWithoutPrimaryKeyAppliesNothing();
    void rejectedUpdateStopsTheApply();
    void rowChangedElsewhereIsLeft_data();
    void rowChangedElsewhereIsLeft();
    void deleteOfARowChangedElsewhereIsLeft();
    void allNullInsertFails();
    void namesThatNeedQuoting_data();
    void namesThatNeedQuoting();
    void twoColumnKeyAndNullKey();
    void generatedColumnsAreNeverWritten();
    void viewOpens();
    void emptyTableEditStartsInsert();
    void latin1ConnectionStoresSingleBytes();
    void writingTextIntoFields();
    void operationErrors();
    void refreshAndClose();
    void linksHearNonVisualFirst();

private:
    // Created in initTestCase and not in the constructor. The tests use it without a null check.
    std::unique_ptr<sandbox::Admin> admin_;
};

void TestTSQLQuery::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
}

// One column of every type; one text column is written in every row and
// applied; every other column of every row must be byte for byte as before.
void TestTSQLQuery::everyOtherColumnSurvivesAnUpdate()
{
    const std::string db = admin_->freshDatabase("fidelity");
    // Lets the admin statements below name their tables without the database prefix.
    admin_->exec("USE `" + db + "`");
    const std::vector<std::pair<std::string, std::string>> columns{
        {"ti", "TINYINT"}, {"tiu", "TINYINT UNSIGNED"}, {"si", "SMALLINT"}, {"siu", "SMALLINT UNSIGNED"},
        {"mi", "MEDIUMINT"}, {"iu", "INT UNSIGNED"}, {"bi", "BIGINT"}, {"biu", "BIGINT UNSIGNED"},
        {"de", "DECIMAL(65,30)"}, {"d2", "DECIMAL(10,2)"}, {"fl", "FLOAT"}, {"db", "DOUBLE"}, {"b1", "BIT(1)"},
        {"b64", "BIT(64)"}, {"d", "DATE"}, {"tm", "TIME(6)"}, {"dt", "DATETIME(6)"}, {"ts", "TIMESTAMP(6) NULL"},
        {"yr", "YEAR"}, {"ch", "CHAR(10)"}, {"vc", "VARCHAR(200)"}, {"tx", "TEXT"},
        {"l1", "VARCHAR(50) CHARACTER SET latin1"}, {"bn", "BINARY(16)"}, {"vb", "VARBINARY(300)"},
        {"bl", "BLOB"}, {"en", "ENUM('a','b','c d')"}, {"st", "SET('x','y','z')"}, {"js", "JSON"},
        {"geo", "POINT"}};
    // The columns are created in the order of the list, after id and note. The full-row inserts
    // below give their values by position, so a column added to or moved in the list needs the
    // same change in both of them.
    std::string create = "CREATE TABLE fidelity (id INT PRIMARY KEY, note VARCHAR(100)";
    for (const auto &[name, type] : columns)
        create += ", `" + name + "` " + type;
    admin_->exec(create + ")");
    const std::string bytes256 = admin_->quote(allBytes(256));
    const std::string bytes16 = admin_->quote(allBytes(16));
    // Row 1 holds mostly limits and awkward content: the ends of the integer ranges, 64 set bits,
    // the lowest TIME, text with quotes, line breaks and a NUL, and binary columns with all byte
    // values. The s suffix on the text literal keeps its full length; a plain literal would end at
    // the embedded NUL.
    admin_->exec(
        "INSERT INTO fidelity VALUES (1, 'n', -128, 255, -32768, 65535, -8388608, 4294967295, -9223372036854775808,"
        " 18446744073709551615, '-12345678901234567890123456789012345.123456789012345678901234567891', 12345678.91,"
        " 123456.789, 0.30000000000000004, b'1', b'1111111111111111111111111111111111111111111111111111111111111111',"
        " '2024-02-29', '-838:59:59.000000', '2024-12-31 23:59:59.999999', '2038-01-19 03:14:07.999999', 2155,"
        " 'añ😀', " + admin_->quote("quote ' backslash \\ CR LF\r\n NUL\0 emoji 😀 Ã¡"s) + ", 'long text ü',"
        " 'café', " + bytes16 + ", " + bytes256 + ", " + bytes256 + ", 'c d', 'x,z', '{\"a\": [1, 2.50, \"ü\"]}',"
        " ST_PointFromText('POINT(1 2)'))");
    // Row 2 holds the opposite cases: zeros, empty strings, zero dates and an empty SET. These are
    // values that a careless conversion turns into NULL. The insert needs a SQL mode that accepts
    // zero dates.
    admin_->exec("INSERT INTO fidelity VALUES (2, 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0000001, 1.2345678901234567e-300,"
                 " b'0', b'0', '0000-00-00', '838:59:59.999999', '0000-00-00 00:00:00.000000', NULL, 0, '', '', '',"
                 " '', '', '', '', 'a', '', '[]', NULL)");
    // Row 3 has NULL in each column but the key, so a NULL that comes back as zero or an empty
    // string is noticed.
    std::string nulls = "INSERT INTO fidelity (id) VALUES (3)";
    admin_->exec(nulls);
    admin_->exec("INSERT INTO fidelity (id, fl, db, tm, dt) VALUES (4, -3.40282e38, -1.7976931348623157e308,"
                 " '-00:00:00.000001', '1000-01-01 00:00:00.000001')");
    // The copy is made inside the server and before the dataset opens, so its values never pass
    // through the code under test.
    admin_->exec("CREATE TABLE snapshot LIKE fidelity");
    admin_->exec("INSERT INTO snapshot SELECT * FROM fidelity");

    Components c(db);
    c.open("`fidelity`");
    QCOMPARE(c.query.RecordCount(), std::size_t{4});
    // The POINT column gets no field in the dataset. It stays in the column list, so the
    // comparison below still proves that its stored value survived the update.
    QVERIFY(c.query.FindField("geo") == nullptr);
    forEachRecord(c.query, [&] {
        c.query.Edit();
        // The column is called note, so finding it as NOTE also shows that field lookup ignores
        // case.
        TField &note = c.query.FieldByName("NOTE");
        note.SetAsString("changed " + c.query.FieldByName("id").AsString());
        c.query.Post();
    });
    c.query.ApplyUpdates(0);
    QCOMPARE(c.query.ChangeCount(), std::size_t{0});

    for (const auto &[name, type] : columns) {
        // FLOAT and DOUBLE are compared as numbers, because turning a FLOAT into text rounds it
        // and would hide a small change. The other types are compared as bytes, so a difference in
        // letter case or trailing blanks counts too.
        const bool numeric = type.starts_with("FLOAT") || type.starts_with("DOUBLE");
        const std::string a = numeric ? "f.`" + name + "`" : "BINARY f.`" + name + "`";
        const std::string b = numeric ? "s.`" + name + "`" : "BINARY s.`" + name + "`";
        // The null-safe operator yields 1 for two NULLs and 0 for NULL against a value. With a
        // plain equals sign both would yield NULL, and a value lost to NULL would slip through the
        // WHERE. GROUP_CONCAT over no rows gives NULL, so an empty optional means the column is
        // intact.
        const auto differing = admin_->value("SELECT GROUP_CONCAT(f.id) FROM fidelity f JOIN snapshot s USING (id) "
                                             "WHERE NOT (" + a + " <=> " + b + ")");
        QVERIFY2(!differing.has_value(), (name + " differs in rows " + differing.value_or("")).c_str());
    }
    // Proves that the four updates really reached the table. Without it, a dataset that wrote
    // nothing would pass the column checks above.
    QCOMPARE(admin_->value("SELECT GROUP_CONCAT(note ORDER BY id) FROM fidelity"),
             std::optional<std::string>("changed 1,changed 2,changed 3,changed 4"));
}

// Checks what opening derives from the server's column and index descriptions. The table has no
// rows, so none of this can come from data.
void TestTSQLQuery::fieldKindsAndKeys()
{
    const std::string db = admin_->freshDatabase("kinds");
    admin_->exec("CREATE TABLE `" + db + "`.k (id INT AUTO_INCREMENT PRIMARY KEY, need VARCHAR(5) NOT NULL,"
                 " c CHAR(3), b VARBINARY(4), t TEXT, bl BLOB, si SMALLINT UNSIGNED, big BIGINT, f DOUBLE,"
                 " small DECIMAL(6,2), wide DECIMAL(30,10), d DATE, tm TIME, dt DATETIME, j JSON, e ENUM('a'))");
    Components c(db);
    c.open("`k`");
    const auto kind = [&](const char *name) { return c.query.FieldByName(name).DataType(); };
    QVERIFY(kind("id") == TFieldType::ftAutoInc);
    QVERIFY(kind("need") == TFieldType::ftString);
    QCOMPARE(c.query.FieldByName("need").Size(), 5);
    QVERIFY(c.query.FieldByName("need").Required());
    // The key column is NOT NULL as well, but the server supplies its number, so leaving it empty
    // must be allowed. The need column has no default and is therefore required.
    QVERIFY(!c.query.FieldByName("id").Required());
    QVERIFY(kind("c") == TFieldType::ftFixedChar);
    QVERIFY(kind("b") == TFieldType::ftVarBytes);
    QVERIFY(kind("t") == TFieldType::ftMemo);
    QVERIFY(kind("bl") == TFieldType::ftBlob);
    QVERIFY(kind("si") == TFieldType::ftWord);
    QVERIFY(kind("big") == TFieldType::ftLargeint);
    QVERIFY(kind("f") == TFieldType::ftFloat);
    // Both columns are DECIMAL, and precision and scale decide the field type: (6,2) becomes
    // ftBCD, (30,10) becomes ftFMTBcd. Where the border lies between them is not pinned here.
    QVERIFY(kind("small") == TFieldType::ftBCD);
    QVERIFY(kind("wide") == TFieldType::ftFMTBcd);
    QVERIFY(kind("d") == TFieldType::ftDate);
    QVERIFY(kind("tm") == TFieldType::ftTime);
    QVERIFY(kind("dt") == TFieldType::ftDateTime);
    QVERIFY(kind("j") == TFieldType::ftMemo);
    QVERIFY(kind("e") == TFieldType::ftFixedChar);
    QVERIFY(c.query.FieldByName("id").InKey());
    QVERIFY(!c.query.FieldByName("need").InKey());
    QCOMPARE(c.query.ServerIndexDefs().size(), std::size_t{1});
    QCOMPARE(c.query.ServerIndexDefs()[0].fields, std::string("id"));
    QVERIFY(c.query.ServerIndexDefs()[0].primary && c.query.ServerIndexDefs()[0].unique);
    QVERIFY(c.query.IsEmpty());
}

// Pins the exact text and order of the SQL sent by open, post and two successive applies.
void TestTSQLQuery::statementsTheServerReceives()
{
    const std::string db = admin_->freshDatabase("log");
    admin_->exec("CREATE TABLE `" + db + "`.people (id INT PRIMARY KEY, name VARCHAR(40), city VARCHAR(40))");
    admin_->exec("INSERT INTO `" + db + "`.people VALUES (1, 'Ana', 'Lugo'), (2, 'Bo', NULL), (3, 'Cy', 'Vigo')");
    Components c(db);
    // Identifies the dataset's connection in the server's log, which separates its statements from
    // those of the admin connection.
    const unsigned long thread = c.connection.ThreadId();
    c.open("`people`");
    // The transaction starts before the index and column lookups, and the rows are fetched last.
    // Other tests pick statements out of the log by these positions, with the first update at
    // index 4.
    QCOMPARE(admin_->statementsOf(thread),
             (std::vector<std::string>{"START TRANSACTION", "show index from `people`", "show columns from `people`",
                                       "select * from `people`"}));
    std::size_t seen = 4;

    forEachRecord(c.query, [&] {
        c.query.Edit();
        // The added quote character makes escaping visible: Ana becomes Ana's and has to be sent
        // with a backslash before the quote.
        c.query.FieldByName("name").SetAsString(c.query.FieldByName("name").AsString() + "'s");
        c.query.Post();
    });
    QCOMPARE(admin_->statementsOf(thread).size(), seen); // posting sends nothing
    c.query.ApplyUpdates(0);
    // Each update sets all columns, changed or not. Its WHERE names the row by key and then
    // compares each column byte by byte with the value fetched, so a row altered by someone else
    // is not found. A fetched NULL is compared with the null-safe operator, as for Bo's city.
    // Three updates and one COMMIT make the 4 added to seen below.
    QCOMPARE(after(admin_->statementsOf(thread), seen),
             (std::vector<std::string>{
                 "update `people` set `id`=1,`name`='Ana\\'s',`city`='Lugo' where (`id`=1)"
                 " and cast(`id` as binary)<=>_binary'1' and cast(convert(`name` using utf8mb4) as binary)<=>_binary'Ana'"
                 " and cast(convert(`city` using utf8mb4) as binary)<=>_binary'Lugo'",
                 "update `people` set `id`=2,`name`='Bo\\'s',`city`=Null where (`id`=2)"
                 " and cast(`id` as binary)<=>_binary'2' and cast(convert(`name` using utf8mb4) as binary)<=>_binary'Bo'"
                 " and cast(convert(`city` using utf8mb4) as binary)<=>Null",
                 "update `people` set `id`=3,`name`='Cy\\'s',`city`='Vigo' where (`id`=3)"
                 " and cast(`id` as binary)<=>_binary'3' and cast(convert(`name` using utf8mb4) as binary)<=>_binary'Cy'"
                 " and cast(convert(`city` using utf8mb4) as binary)<=>_binary'Vigo'",
                 "COMMIT"}));
    seen += 4;
    QCOMPARE(c.query.RecNo(), std::size_t{2}); // the dataset stays on the row it was on
    QVERIFY(c.query.Active());

    // A second apply starts a new transaction; an unchanged value still gives an update.
    c.query.First();
    c.query.Edit();
    c.query.FieldByName("city").SetAsString(c.query.FieldByName("city").AsString());
    c.query.Post();
    c.query.ApplyUpdates(0);
    // The guard on name now expects Ana's and not Ana, so a successful apply must make the written
    // values the new fetched ones. If it kept the old ones, this second update would find no row.
    QCOMPARE(after(admin_->statementsOf(thread), seen),
             (std::vector<std::string>{
                 "START TRANSACTION",
                 "update `people` set `id`=1,`name`='Ana\\'s',`city`='Lugo' where (`id`=1)"
                 " and cast(`id` as binary)<=>_binary'1' and cast(convert(`name` using utf8mb4) as binary)<=>_binary'Ana\\'s'"
                 " and cast(convert(`city` using utf8mb4) as binary)<=>_binary'Lugo'",
                 "COMMIT"}));
    // The row found but not changed counts as written.
    QCOMPARE(c.query.LastApply().written, std::uint64_t{1});
    QVERIFY(c.query.LastApply().changedElsewhere.empty());
    QCOMPARE(admin_->value("SELECT name FROM `" + db + "`.people WHERE id = 2"), std::optional<std::string>("Bo's"));
}

// Mixes an insert, an insert taken back, a change followed by a delete, and a plain delete in one
// apply, to pin what each is reduced to.
void TestTSQLQuery::insertAndDeleteRules()
{
    const std::string db = admin_->freshDatabase("insdel");
    // The default of 7 on b shows whether the insert leaves the column out: naming it with NULL
    // would store NULL.
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT AUTO_INCREMENT PRIMARY KEY, a VARCHAR(10), b INT DEFAULT 7)");
    admin_->exec("INSERT INTO `" + db + "`.t (id, a, b) VALUES (1, 'one', 1), (2, 'two', 2), (3, 'three', 3)");
    Components c(db);
    const unsigned long thread = c.connection.ThreadId();
    c.open("`t`");
    const std::size_t seen = admin_->statementsOf(thread).size();

    // Appended with NULL columns left out; the auto-increment id comes back.
    c.query.Append();
    c.query.FieldByName("a").SetAsString("four");
    c.query.Post();
    // Inserted then deleted: nothing is sent.
    c.query.Append();
    c.query.FieldByName("a").SetAsString("gone");
    c.query.Post();
    c.query.Delete();
    // Changed then deleted: one delete keyed by the values first fetched.
    c.query.First();
    c.query.Edit();
    // The key is changed before the row is deleted. The delete must still look for id 1, since the
    // server has never heard of id 10.
    c.query.FieldByName("id").SetAsString("10");
    c.query.Post();
    c.query.Delete();
    // Deleted as it was.
    c.query.First();
    // Row 1 is already gone from the dataset, so the first row is now the one with id 2.
    c.query.Delete();
    // One change is counted per touched row: the kept append, the append that was deleted again,
    // row 1 and row 2. The second counts although it produces no SQL.
    QCOMPARE(c.query.ChangeCount(), std::size_t{4});
    c.query.ApplyUpdates(0);
    // The statements follow the order in which the rows were first touched. There is no START
    // TRANSACTION, because the transaction begun by opening the table is still in use.
    QCOMPARE(after(admin_->statementsOf(thread), seen),
             (std::vector<std::string>{
                 "insert into `t` (`a`) values ('four')",
                 "delete from `t` where (`id`=1) and cast(`id` as binary)<=>_binary'1'"
                 " and cast(convert(`a` using utf8mb4) as binary)<=>_binary'one' and cast(`b` as binary)<=>_binary'1'",
                 "delete from `t` where (`id`=2) and cast(`id` as binary)<=>_binary'2'"
                 " and cast(convert(`a` using utf8mb4) as binary)<=>_binary'two' and cast(`b` as binary)<=>_binary'2'",
                 "COMMIT"}));
    // Each item is id, a and b joined: 4four7 is the new row with the server's next number and the
    // default for b.
    QCOMPARE(admin_->value("SELECT GROUP_CONCAT(CONCAT(id, a, b) ORDER BY id) FROM `" + db + "`.t"),
             std::optional<std::string>("3three3,4four7"));
    // The appended row had no id when it was posted. Reading 4 here means the apply fetched the
    // generated number back into the dataset.
    c.query.Last();
    QCOMPARE(c.query.FieldByName("id").AsString(), std::string("4"));
}

// Without a primary key there is nothing to identify a row by, so the apply has to fail before it
// sends anything.
void TestTSQLQuery::tableWithoutPrimaryKeyAppliesNothing()
{
    const std::string db = admin_->freshDatabase("nokey");
    admin_->exec("CREATE TABLE `" + db + "`.t (a INT, b VARCHAR(10))");
    admin_->exec("INSERT INTO `" + db + "`.t VALUES (1, 'x'), (2, 'y')");
    Components c(db);
    const unsigned long thread = c.connection.ThreadId();
    c.open("`t`");
    const std::size_t seen = admin_->statementsOf(thread).size();
    writeEveryRow(c, "b", "z");
    QCOMPARE(failureOf([&] { c.query.ApplyUpdates(0); }),
             std::string("An error occurred while applying the updates in a record: MySQL57Connection : "
                         "No update query specified and failed to generate one. (No fields for "
                         "inclusion in where statement found)"));
    // The first row ends the apply, and both changes stay pending. The unchanged log length shows
    // that not even a COMMIT or ROLLBACK was sent.
    QCOMPARE(c.query.ChangeCount(), std::size_t{2});
    QCOMPARE(admin_->statementsOf(thread).size(), seen);
}

// A server error in the middle of an apply stops it there, leaves the earlier updates in the open
// transaction, and keeps the rest pending.
void TestTSQLQuery::rejectedUpdateStopsTheApply()
{
    const std::string db = admin_->freshDatabase("trigger");
    admin_->exec("USE `" + db + "`");
    admin_->exec("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10))");
    for (int i = 1; i <= 10; ++i)
        admin_->exec("INSERT INTO t VALUES (" + std::to_string(i) + ", 'old')");
    // Raises an error for row 4 of 10, so there are accepted rows before it and untried rows after
    // it.
    admin_->exec("CREATE TRIGGER no_four BEFORE UPDATE ON t FOR EACH ROW "
                 "BEGIN IF NEW.id = 4 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'row four is frozen'; END IF; END");
    // Declared outside the block because the log is read once more after the connection has been
    // destroyed.
    unsigned long thread = 0;
    {
        // The block ends the lifetime of the Components object, and with it the connection, before
        // the final checks run.
        Components c(db);
        thread = c.connection.ThreadId();
        c.open("`t`");
        writeEveryRow(c, "v", "new");
        QCOMPARE(failureOf([&] { c.query.ApplyUpdates(0); }),
                 std::string("An error occurred while applying the updates in a record: "
                             "MySQL57Connection : Error executing query: row four is frozen"));
        // Rows 1 to 3 went through, so 10 - 3 = 7 remain: the refused row 4 and rows 5 to 10.
        QCOMPARE(c.query.ChangeCount(), std::size_t{7});
        const auto sent = admin_->statementsOf(thread);
        // Three accepted updates and the refused one; nothing was sent for rows 5 to 10.
        QCOMPARE(std::count_if(sent.begin(), sent.end(), [](const auto &s) { return s.starts_with("update"); }), 4);
        QVERIFY(std::find(sent.begin(), sent.end(), "COMMIT") == sent.end());
        // Uncommitted: another connection still sees the old values.
        QCOMPARE(admin_->value("SELECT COUNT(*) FROM t WHERE v = 'new'"), std::optional<std::string>("0"));
        QCOMPARE(c.query.LastApply().written, std::uint64_t{3});
        // Opening again keeps the transaction that holds them: no commit.
        QVERIFY(c.transaction.HoldsWrites());
        const std::size_t seen = admin_->statementsOf(thread).size();
        // A START TRANSACTION here would commit the three held rows implicitly, so neither it nor
        // a COMMIT may appear in the log.
        c.open("`t`");
        QCOMPARE(after(admin_->statementsOf(thread), seen),
                 (std::vector<std::string>{"show index from `t`", "show columns from `t`", "select * from `t`"}));
        QCOMPARE(admin_->value("SELECT COUNT(*) FROM t WHERE v = 'new'"), std::optional<std::string>("0"));
    }
    // The end of the program commits the three that went through.
    QCOMPARE(admin_->statementsOf(thread).back(), std::string("COMMIT"));
    QCOMPARE(admin_->value("SELECT GROUP_CONCAT(id ORDER BY id) FROM t WHERE v = 'new'"),
             std::optional<std::string>("1,2,3"));
}

void TestTSQLQuery::rowChangedElsewhereIsLeft_data()
{
    // Each entry is one statement run by the other client between the read and the apply.
    QTest::addColumn<QString>("change");
    QTest::newRow("another column") << "UPDATE t SET other = 'theirs' WHERE id = 2";
    // Under a collation that ignores case, b equals B, so a plain comparison would miss this
    // change. The same goes for the trailing blank below under a collation that pads. The byte
    // comparison in the WHERE catches both.
    QTest::newRow("letter case only") << "UPDATE t SET other = 'B' WHERE id = 2";
    QTest::newRow("trailing blank only") << "UPDATE t SET other = 'b ' WHERE id = 2";
    QTest::newRow("NULL given a value") << "UPDATE t SET v = 'x' WHERE id = 2";
    QTest::newRow("on update column only") << "UPDATE t SET stamp = '2001-01-01 00:00:00' WHERE id = 2";
    // The value is already NULL, so the server changes nothing and leaves stamp alone. This is the
    // one case in which the dataset's update must still go through.
    QTest::newRow("same value written") << "UPDATE t SET v = NULL WHERE id = 2";
    QTest::newRow("row removed") << "DELETE FROM t WHERE id = 2";
}

// Another client changes row 2 between the read and the apply: its update
// finds no row, the server keeps their change, the dataset shows the row as
// read and the other rows are written.
void TestTSQLQuery::rowChangedElsewhereIsLeft()
{
    QFETCH(QString, change);
    const std::string db = admin_->freshDatabase("elsewhere");
    admin_->exec("USE `" + db + "`");
    // The fixed default puts stamp in the past, so any real change by the other client moves it as
    // well, unless that client sets stamp itself.
    admin_->exec("CREATE TABLE t (id INT PRIMARY KEY, v TEXT, other VARCHAR(10),"
                 " stamp TIMESTAMP NOT NULL DEFAULT '2000-01-01 00:00:00' ON UPDATE CURRENT_TIMESTAMP)");
    admin_->exec("INSERT INTO t (id, v, other) VALUES (1, 'a', 'a'), (2, NULL, 'b'), (3, 'c', 'c')");
    Components c(db);
    c.open("`t`");
    admin_->exec(change.toStdString());
    // Taken after their change and before the apply. For the removed row it is an empty list, so
    // the later comparison also shows that the row was not put back.
    const auto theirs = admin_->rows("SELECT * FROM t WHERE id = 2");
    writeEveryRow(c, "v", "mine");
    // A row left alone is not an error: the call returns normally and the outcome is read from
    // LastApply. A statement the server rejects raises instead.
    c.query.ApplyUpdates(0);

    // The tag is a C string; comparing it with a QByteArray compares the characters, where two C
    // strings would be compared by address.
    const bool unchanged = QTest::currentDataTag() == QByteArray("same value written");
    QCOMPARE(c.query.LastApply().written, std::uint64_t{unchanged ? 3u : 2u});
    QCOMPARE(c.query.LastApply().changedElsewhere,
             unchanged ? std::vector<std::string>{} : std::vector<std::string>{"(`id`=2)"});
    // The change to the skipped row is dropped along with the written ones, so a later apply would
    // not try it again.
    QCOMPARE(c.query.ChangeCount(), std::size_t{0});
    if (!unchanged)
        QCOMPARE(admin_->rows("SELECT * FROM t WHERE id = 2"), theirs);
    QCOMPARE(admin_->value("SELECT GROUP_CONCAT(v ORDER BY id) FROM t WHERE id <> 2"),
             std::optional<std::string>("mine,mine"));
    c.query.First();
    c.query.Next();
    // Where the update was skipped, v goes back to the NULL first read; where it was written, v
    // holds the new text. The other column shows b in both cases, even if the server now has
    // something else.
    QCOMPARE(c.query.FieldByName("v").IsNull(), !unchanged);
    QCOMPARE(c.query.FieldByName("other").AsString(), std::string("b"));
}

// A deletion is guarded the same way; the row comes back in its place.
void TestTSQLQuery::deleteOfARowChangedElsewhereIsLeft()
{
    const std::string db = admin_->freshDatabase("delguard");
    admin_->exec("USE `" + db + "`");
    admin_->exec("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10))");
    admin_->exec("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    Components c(db);
    c.open("`t`");
    admin_->exec("UPDATE t SET v = 'B' WHERE id = 2");
    c.query.Next();
    // After the delete the next row becomes current, so the two calls remove rows 2 and 3.
    c.query.Delete();
    c.query.Delete();
    c.query.Append();
    c.query.FieldByName("id").SetAsString("4");
    c.query.Post();
    c.query.ApplyUpdates(0);
    // Two of the three statements took effect: the delete of row 3 and the insert of row 4. Row 2
    // had turned from b to B, which is enough to keep its delete from finding it.
    QCOMPARE(c.query.LastApply().written, std::uint64_t{2});
    QCOMPARE(c.query.LastApply().changedElsewhere, std::vector<std::string>{"(`id`=2)"});
    QCOMPARE(admin_->value("SELECT GROUP_CONCAT(CONCAT(id, IFNULL(v, '')) ORDER BY id) FROM t"),
             std::optional<std::string>("1a,2B,4"));
    std::string shown;
    // Row 2 reappears between 1 and 4, not at the end, and with the b that was read, not the B now
    // on the server.
    forEachRecord(c.query, [&] { shown += c.query.FieldByName("id").AsString() + c.query.FieldByName("v").AsString() + ","; });
    QCOMPARE(shown, std::string("1a,2b,4,"));
}

// NULL columns are left out of an insert, so a row with nothing but NULLs leaves no column to name
// and the apply fails.
void TestTSQLQuery::allNullInsertFails()
{
    const std::string db = admin_->freshDatabase("allnull");
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT AUTO_INCREMENT PRIMARY KEY, a VARCHAR(3))");
    Components c(db);
    c.open("`t`");
    c.query.Append();
    c.query.FieldByName("a").Clear();
    c.query.Post();
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, c.query.ApplyUpdates(0));
    // The failed change is still pending, so applying again raises the same error. The second call
    // is there to read the message, as the macro above checks just the type.
    try {
        c.query.ApplyUpdates(0);
    } catch (const EDatabaseError &e) {
        QCOMPARE(e.message(), std::string("An error occurred while applying the updates in a record: MySQL57Connection : "
                                          "No insert query specified and failed to generate one. (No fields for "
                                          "insert- or update-statement found)"));
    }
    QCOMPARE(c.query.ChangeCount(), std::size_t{1});
}

void TestTSQLQuery::namesThatNeedQuoting_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::newRow("reserved word") << "order" << "value";
    QTest::newRow("blank") << "my table" << "my column";
    // Inside a quoted name a backtick has to be written twice, so simply wrapping the name in
    // backticks would break the statement.
    QTest::newRow("backtick") << "we`ird" << "co`l";
}

void TestTSQLQuery::namesThatNeedQuoting()
{
    QFETCH(QString, table);
    QFETCH(QString, column);
    const std::string db = admin_->freshDatabase("quoting");
    // The quoted forms go into the table definition, the query and the expected log text, while
    // field lookup below takes the bare column name.
    const std::string t = QuoteIdentifier(table.toStdString());
    const std::string col = QuoteIdentifier(column.toStdString());
    admin_->exec("CREATE TABLE `" + db + "`." + t + " (id INT PRIMARY KEY, " + col + " VARCHAR(10))");
    admin_->exec("INSERT INTO `" + db + "`." + t + " VALUES (1, 'a')");
    Components c(db);
    const unsigned long thread = c.connection.ThreadId();
    c.open(t);
    QVERIFY(c.query.FieldByName("id").InKey());
    c.query.Edit();
    c.query.FieldByName(column.toStdString()).SetAsString("b");
    // No Post comes before this: the apply has to finish the edit in progress first, or the new
    // value would not be sent.
    c.query.ApplyUpdates(0);
    const auto sent = admin_->statementsOf(thread);
    // Position 0 is START TRANSACTION and 3 is the select, so 1, 2 and 4 are the statements that
    // carry the names.
    QCOMPARE(sent[1], "show index from " + t);
    QCOMPARE(sent[2], "show columns from " + t);
    QCOMPARE(sent[4], "update " + t + " set `id`=1," + col + "='b' where (`id`=1) and cast(`id` as binary)<=>_binary'1'"
                      " and cast(convert(" + col + " using utf8mb4) as binary)<=>_binary'a'");
    QCOMPARE(admin_->value("SELECT " + col + " FROM `" + db + "`." + t), std::optional<std::string>("b"));
}

void TestTSQLQuery::twoColumnKeyAndNullKey()
{
    const std::string db = admin_->freshDatabase("twokey");
    // The key lists b before a, the reverse of the column order, so the two orders can be told
    // apart below.
    admin_->exec("CREATE TABLE `" + db + "`.t (a INT, b INT, v VARCHAR(5), PRIMARY KEY (b, a))");
    admin_->exec("INSERT INTO `" + db + "`.t VALUES (1, 2, 'x')");
    admin_->exec("CREATE TABLE `" + db + "`.u (k INT NULL, v VARCHAR(5), UNIQUE KEY (k))");
    Components c(db);
    const unsigned long thread = c.connection.ThreadId();
    c.open("`t`");
    // The index description keeps the key's own order, b;a, whereas the WHERE of the update
    // follows the column order, a and then b.
    QCOMPARE(c.query.ServerIndexDefs()[0].fields, std::string("b;a"));
    QVERIFY(c.query.FieldByName("a").InKey() && c.query.FieldByName("b").InKey());
    QVERIFY(!c.query.FieldByName("v").InKey());
    c.query.Edit();
    c.query.FieldByName("v").SetAsString("y");
    c.query.ApplyUpdates(0);
    QCOMPARE(admin_->statementsOf(thread)[4],
             std::string("update `t` set `a`=1,`b`=2,`v`='y' where (`a`=1) and (`b`=2) and cast(`a` as binary)<=>_binary'1'"
                         " and cast(`b` as binary)<=>_binary'2' and cast(convert(`v` using utf8mb4) as binary)<=>_binary'x'"));
}

// Virtual and stored generated columns are read like any other, refuse a
// value, and are left out of inserts and updates; the server computes them.
void TestTSQLQuery::generatedColumnsAreNeverWritten()
{
    const std::string db = admin_->freshDatabase("generated");
    // The made column gets its default from the server but is an ordinary column: it must not be
    // reported as generated, and updates do write it.
    admin_->exec("CREATE TABLE `" + db + "`.g (id INT AUTO_INCREMENT PRIMARY KEY, txt VARCHAR(20) NOT NULL,"
                 " n INT AS (CHAR_LENGTH(txt)) VIRTUAL, `Up` VARCHAR(20) AS (UPPER(txt)) PERSISTENT,"
                 " made TIMESTAMP DEFAULT CURRENT_TIMESTAMP)");
    admin_->exec("INSERT INTO `" + db + "`.g (id, txt) VALUES (1, 'abc')");
    Components c(db);
    const unsigned long thread = c.connection.ThreadId();
    c.open("`g`");
    // The value depends on the clock, so it is read here and put into the expected statement
    // further down.
    const std::string made = c.query.FieldByName("made").AsString();
    QCOMPARE(c.query.FieldByName("n").AsString(), std::string("3"));
    QCOMPARE(c.query.FieldByName("up").AsString(), std::string("ABC"));
    QVERIFY(c.query.FieldByName("n").Generated() && c.query.FieldByName("UP").Generated());
    QVERIFY(!c.query.FieldByName("txt").Generated() && !c.query.FieldByName("made").Generated());

    c.query.Edit();
    // The field itself refuses the value at once, before anything is posted. Clear is refused too,
    // because setting NULL is also a write.
    QCOMPARE(failureOf([&] { c.query.FieldByName("n").SetAsString("9"); }),
             std::string("SQLQuery : Field \"n\" is a generated column and cannot be written"));
    QCOMPARE(failureOf([&] { c.query.FieldByName("Up").Clear(); }),
             std::string("SQLQuery : Field \"Up\" is a generated column and cannot be written"));
    c.query.FieldByName("txt").SetAsString("hello");
    c.query.Post();
    c.query.Append();
    c.query.FieldByName("txt").SetAsString("xy");
    c.query.Post();
    const std::size_t seen = admin_->statementsOf(thread).size();
    c.query.ApplyUpdates(0);
    // The generated columns are missing from the WHERE guard as well as from the SET list. The
    // insert names txt alone, as id and made are still NULL in the dataset.
    QCOMPARE(after(admin_->statementsOf(thread), seen),
             (std::vector<std::string>{"update `g` set `id`=1,`txt`='hello',`made`='" + made + "' where (`id`=1)"
                                       " and cast(`id` as binary)<=>_binary'1' and cast(convert(`txt` using utf8mb4) as"
                                       " binary)<=>_binary'abc' and cast(`made` as binary)<=>_binary'" + made + "'",
                                       "insert into `g` (`txt`) values ('xy')", "COMMIT"}));
    // The third and fourth parts come from the server: hello gives 5 and HELLO, xy gives 2 and XY.
    QCOMPARE(admin_->value("SELECT GROUP_CONCAT(CONCAT_WS(' ', id, txt, n, Up) ORDER BY id) FROM `" + db + "`.g"),
             std::optional<std::string>("1 hello 5 HELLO,2 xy 2 XY"));
}

// A view has no indexes of its own, so opening one has to work without a key. The dataset still
// calls itself modifiable; applying changes to it is not tried here.
void TestTSQLQuery::viewOpens()
{
    const std::string db = admin_->freshDatabase("view");
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, v VARCHAR(5))");
    admin_->exec("INSERT INTO `" + db + "`.t VALUES (1, 'x'), (2, 'y')");
    admin_->exec("CREATE VIEW `" + db + "`.w AS SELECT id, v FROM `" + db + "`.t");
    Components c(db);
    c.open("`w`");
    QCOMPARE(c.query.RecordCount(), std::size_t{2});
    QVERIFY(c.query.CanModify());
    QCOMPARE(c.query.FieldByName("v").AsString(), std::string("x"));
}

// Edit on an empty dataset begins a new record instead of failing. That record counts at once, and
// Cancel removes it without leaving a pending change.
void TestTSQLQuery::emptyTableEditStartsInsert()
{
    const std::string db = admin_->freshDatabase("empty");
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, v VARCHAR(5))");
    Components c(db);
    c.open("`t`");
    QVERIFY(c.query.IsEmpty());
    QVERIFY(c.query.Bof() && c.query.Eof());
    c.query.Edit();
    QVERIFY(c.query.State() == TDataSetState::dsInsert);
    QCOMPARE(c.query.RecordCount(), std::size_t{1});
    QVERIFY(!c.query.IsEmpty());
    c.query.Cancel();
    QVERIFY(c.query.IsEmpty());
    QCOMPARE(c.query.ChangeCount(), std::size_t{0});
}

void TestTSQLQuery::latin1ConnectionStoresSingleBytes()
{
    const std::string db = admin_->freshDatabase("latin");
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, v VARCHAR(10) CHARACTER SET latin1, u TEXT)");
    // In latin1 these two characters are the bytes C3 A1, which read as UTF-8 would be the single
    // letter á. A conversion skipped or done twice therefore shows up as different text.
    admin_->exec("INSERT INTO `" + db + "`.t VALUES (1, 'Ã¡', 'Ã¡')");
    Components c(db, "latin1");
    c.open("`t`");
    // The server's latin1 corresponds to Windows code page 1252.
    QCOMPARE(c.query.FieldByName("v").CodePage(), 1252);
    QCOMPARE(c.query.FieldByName("v").AsString(), std::string("Ã¡"));
    QCOMPARE(c.query.FieldByName("u").AsString(), std::string("Ã¡"));
    c.query.Edit();
    c.query.FieldByName("v").SetAsString("á");
    c.query.ApplyUpdates(0);
    // Both columns compare as read in the connection's character set.
    QCOMPARE(c.query.LastApply().written, std::uint64_t{1});
    // E1 is á as one latin1 byte; C3A1 here would mean that the UTF-8 bytes had been stored
    // unconverted.
    QCOMPARE(admin_->value("SELECT HEX(v) FROM `" + db + "`.t"), std::optional<std::string>("E1"));
    QCOMPARE(c.query.FieldByName("v").AsString(), std::string("á"));
}

void TestTSQLQuery::writingTextIntoFields()
{
    const std::string db = admin_->freshDatabase("write");
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, short VARCHAR(5), n INT, t TEXT, fl FLOAT, bits BIT(12))");
    admin_->exec("INSERT INTO `" + db + "`.t VALUES (1, NULL, 5, NULL, 123456.789, b'101000000001')");
    Components c(db);
    c.open("`t`");
    TField &shortField = c.query.FieldByName("short");
    TField &n = c.query.FieldByName("n");
    QCOMPARE(shortField.AsString(), std::string());
    QVERIFY(shortField.IsNull());
    // A FLOAT is read as text with six significant digits, so 123456.789 appears as 123457. The
    // BIT value is shown as a decimal number: 2048 + 512 + 1 = 2561.
    QCOMPARE(c.query.FieldByName("fl").AsString(), std::string("123457"));
    QCOMPARE(c.query.FieldByName("bits").AsString(), std::string("2561"));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, shortField.SetAsString("x")); // browsing
    c.query.Edit();
    // For a text field an empty string is a value of its own and not NULL. The integer field below
    // treats it the other way and becomes NULL.
    shortField.SetAsString("");
    QVERIFY(!shortField.IsNull());
    shortField.SetAsString("ñandú ÃÃÃ abcdefghijklmnopqrstuvwxyz"); // 5 characters' worth of UTF-8 bytes: 20
    // The limit is 5 characters times 4 bytes, 20 bytes in all. The accented letters take two
    // bytes each: 7 for the first word, 1 blank, 6, 1 blank and 5 letters make 20. That is still
    // 15 characters, too many for the column, so a shorter text is set before posting.
    QCOMPARE(shortField.AsString(), std::string("ñandú ÃÃÃ abcde"));
    shortField.SetAsString("ñandú");
    try {
        // Bad text is refused on assignment, not when the row is posted or applied. QFAIL marks
        // the test as failed if no error comes.
        n.SetAsString("12a");
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        QCOMPARE(e.message(), std::string("Field \"n\" error: \"12a\" is not a valid integer"));
    }
    n.SetAsString("");
    QVERIFY(n.IsNull());
    c.query.FieldByName("fl").SetAsString("123457"); // the text it reads as: the stored value stays
    c.query.FieldByName("bits").SetAsString("7");
    c.query.Post();
    c.query.ApplyUpdates(0);
    // CONCAT_WS skips NULL arguments, so IFNULL is needed to make an empty n visible. The 1 in
    // third place means that fl still equals the stored 123456.789 and was not overwritten with
    // the rounded 123457. Adding 0 turns the bits into a number.
    QCOMPARE(admin_->value("SELECT CONCAT_WS('|', short, IFNULL(n, 'null'), fl = CAST(123456.789 AS FLOAT), bits + 0) FROM `"
                           + db + "`.t"),
             std::optional<std::string>("ñandú|null|1|7"));
}

// Pins the error texts and the state left behind by failed calls. Messages about the dataset's own
// rules mostly begin with the query's name, and an error from the server begins with the
// connection's.
void TestTSQLQuery::operationErrors()
{
    const std::string db = admin_->freshDatabase("errors");
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, g POINT, j JSON)");
    Components c(db);
    // Asking a query that was never opened whether it is empty is allowed, while editing, moving
    // and applying raise an error.
    QVERIFY(c.query.IsEmpty());
    QCOMPARE(failureOf([&] { c.query.Edit(); }), std::string("Operation cannot be performed on an inactive dataset"));
    QCOMPARE(failureOf([&] { c.query.Next(); }), std::string("Operation cannot be performed on an inactive dataset"));
    QCOMPARE(failureOf([&] { c.query.ApplyUpdates(0); }), std::string("Operation cannot be performed on an inactive dataset"));
    c.query.SetSQL("update t set id = 1");
    QCOMPARE(failureOf([&] { c.query.Open(); }), std::string("SQLQuery : Cannot open a non-select statement"));
    QVERIFY(!c.query.Active());
    c.query.SetSQL("select * from `missing`");
    QCOMPARE(failureOf([&] { c.query.Open(); }),
             std::string("MySQL57Connection : Error executing query: Table '" + db + ".missing' doesn't exist"));
    // A failed open must leave the query closed and without fields, so that it can be given
    // another statement and opened again.
    QVERIFY(!c.query.Active());
    QVERIFY(c.query.Fields().empty());
    c.open("`t`");
    QCOMPARE(failureOf([&] { c.query.FieldByName("g"); }), std::string("SQLQuery : Field not found : \"g\""));
    QVERIFY(c.query.FindField("J") != nullptr);
    QCOMPARE(failureOf([&] { c.query.Post(); }),
             std::string("SQLQuery : Operation not allowed, dataset \"SQLQuery\" is not in an edit or insert state."));
    // Unlike Edit, which starts a new record on an empty dataset, Delete has nothing to act on and
    // raises an error.
    QCOMPARE(failureOf([&] { c.query.Delete(); }), std::string("SQLQuery : The dataset is empty"));
    c.query.Close();
    // The rows come from a join and do not belong to one table reference, so the dataset opens
    // read-only.
    c.query.SetSQL("select * from `t` join `t` as u using (id)");
    c.query.Open();
    QVERIFY(!c.query.CanModify());
    QCOMPARE(failureOf([&] { c.query.Edit(); }), std::string("SQLQuery : Dataset is read-only."));
}

void TestTSQLQuery::refreshAndClose()
{
    const std::string db = admin_->freshDatabase("refresh");
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, v VARCHAR(5) NOT NULL)");
    admin_->exec("INSERT INTO `" + db + "`.t VALUES (1, 'a')");
    Components c(db);
    const unsigned long thread = c.connection.ThreadId();
    c.open("`t`");
    c.query.Edit();
    c.query.FieldByName("v").Clear();
    try {
        // The NOT NULL rule is enforced at Post, before the server is involved. The dataset stays
        // in edit state, so the value can be corrected and posted again, as happens below.
        c.query.Post();
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        QCOMPARE(e.message(), std::string("SQLQuery : Field v is required, but not supplied."));
    }
    QVERIFY(c.query.State() == TDataSetState::dsEdit);
    c.query.FieldByName("v").SetAsString("b");
    c.query.Post();
    try {
        // Reading the rows again would throw away the posted change, so Refresh refuses while one
        // is pending. Close does not refuse and discards it.
        c.query.Refresh();
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        QCOMPARE(e.message(), std::string("SQLQuery : Must apply updates before refreshing data"));
    }
    const std::size_t seen = admin_->statementsOf(thread).size();
    c.query.Close(); // the change is lost, nothing is sent
    QCOMPARE(admin_->statementsOf(thread).size(), seen);
    c.open("`t`");
    QCOMPARE(c.query.FieldByName("v").AsString(), std::string("a"));
    admin_->exec("INSERT INTO `" + db + "`.t VALUES (2, 'c')");
    const std::size_t before = admin_->statementsOf(thread).size();
    c.query.Refresh(); // in a new transaction, which sees the new row
    QCOMPARE(c.query.RecordCount(), std::size_t{2});
    // Under repeatable read the old transaction would go on showing its earlier snapshot, so it
    // has to be ended before the select. It holds no writes here, so the COMMIT stores nothing.
    QCOMPARE(after(admin_->statementsOf(thread), before),
             (std::vector<std::string>{"COMMIT", "START TRANSACTION", "select * from `t`"}));
    const QStringList sent = toList(admin_->statementsOf(thread));
    // The two counts come from the two opens in this test. Refresh reuses the column and index
    // descriptions it already has.
    QCOMPARE(sent.count("show index from `t`"), 2); // neither is repeated by refresh
    QCOMPARE(sent.count("show columns from `t`"), 2);
}

// Checks the order in which one dataset event reaches several links of the same data source.
void TestTSQLQuery::linksHearNonVisualFirst()
{
    const std::string db = admin_->freshDatabase("links");
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY)");
    admin_->exec("INSERT INTO `" + db + "`.t VALUES (1), (2)");
    Components c(db);
    TDataSource source;
    source.SetDataSet(&c.query);
    std::vector<std::string> heard;
    // Visual and non-visual links alternate, so plain registration order would give v1, n1, v2,
    // n2. The expected n1, n2, v1, v2 shows that the non-visual ones are told first, with
    // registration order kept inside each group.
    RecordingLink visual1("v1", true, heard), plain1("n1", false, heard), visual2("v2", true, heard),
        plain2("n2", false, heard);
    for (TDataLink *link : std::initializer_list<TDataLink *>{&visual1, &plain1, &visual2, &plain2})
        link->SetDataSource(&source);
    c.open("`t`");
    // Opening the table notifies the links too; clearing the list leaves just the events of the
    // one Next call.
    heard.clear();
    c.query.Next();
    const std::string scroll = std::to_string(static_cast<int>(TDataEvent::deDataSetScroll));
    QCOMPARE(toList(heard), (QStringList{QString::fromStdString("n1:" + scroll), QString::fromStdString("n2:" + scroll),
                                         QString::fromStdString("v1:" + scroll), QString::fromStdString("v2:" + scroll)}));
    QVERIFY(visual1.Active());
    // A link takes its active state from the dataset behind its source, so closing the dataset is
    // enough to make the link inactive.
    c.query.Close();
    QVERIFY(!visual1.Active());
}

// Builds a main function with a core application and no GUI. The .moc include after it is needed
// because a class with Q_OBJECT is defined in this .cpp and its generated code must be compiled
// along with it.
QTEST_GUILESS_MAIN(TestTSQLQuery)
#include "tst_TSQLQuery.moc"
