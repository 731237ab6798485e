/*
 * Runs character set conversions against a real server and compares tables, stored bytes and
 * backups before and after. Test tables hold a mix of UTF-8 bytes and true single-byte text in
 * latin1, cp1251 or utf8mb4 columns. A conversion is first planned, which counts and checks
 * without writing, and then executed; on the way the columns become binary, the single-byte values
 * are rewritten as UTF-8, and the columns end as utf8mb4. Other tests stop a run halfway, restore
 * it from its backup, feed the restore forged records, call the command-line program and use two
 * workers. One admin connection and one database serve the whole class.
 */
#include "BackupFile.h"
#include "BatchConnection.h"
#include "ColumnConversion.h"
#include "ColumnJob.h"
#include "ConvertJob.h"
#include "DatabaseScan.h"
#include "Exception.h"
#include "Restore.h"
#include "support/JobSettings.h"
#include "support/Sandbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <optional>

using namespace kelmora;

namespace {

// Writes bytes as an SQL hex literal, so é in latin1 becomes X'E9' and an empty value X''. Such a
// literal is a binary string, so the column gets exactly these bytes whatever character set the
// connection uses.
std::string hex(std::string_view bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text = "X'";
    for (const char c : bytes) {
        // Without the cast a byte from 0x80 up could be negative as a plain char and index outside
        // the digits.
        const auto byte = static_cast<unsigned char>(c);
        text += Digits[byte >> 4];
        text += Digits[byte & 15];
    }
    return text + "'";
}

// One row: the bytes the column holds, and the text it should read as once
// converted and fixed (nullopt: NULL).
struct Row {
    std::optional<std::string> stored;
    std::optional<std::string> reads;
};

// Sets the cancel flag at the given progress report.
class CancelAt final : public ProgressSink {
public:
    // Keeps a reference to the caller's flag, which must outlive this object. The same flag is
    // handed to the job, which has to look at it to stop; this class only raises it.
    CancelAt(std::uint64_t at, std::atomic<bool> &cancel) : at_(at), cancel_(cancel) {}
    void progress(std::uint64_t done, std::uint64_t) override
    {
        if (done >= at_)
            cancel_ = true;
    }

private:
    std::uint64_t at_;
    std::atomic<bool> &cancel_;
};

} // namespace

// Needed for carrying these types through Qt Test's data columns.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<Row>)

class TestConvert : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void convertsAndFixes_data();
    void convertsAndFixes();
    void checks_data();
    void checks();
    void stopBetweenStepsFinishedByRerun();
    void restoreOfConversion();
    void definitionsParsedStrictly_data();
    void definitionsParsedStrictly();
    void craftedRecordsChangeNothing_data();
    void craftedRecordsChangeNothing();
    void readerRefusesUnknownRecords_data();
    void readerRefusesUnknownRecords();
    void commandLine();
    void workersConvertAsOneDoes();

private:
    // A table `t` of the given character set: `v` VARCHAR with an index, `w`
    // TEXT NOT NULL, both holding `rows` (`w` an empty string for NULL).
    void makeTable(const std::string &table, const std::string &charset, const std::vector<Row> &rows);
    std::string createTable(const std::string &table);
    std::vector<sandbox::Row> storedBytes(const std::string &table);
    ConvertRequest request(const std::string &table);

    std::unique_ptr<sandbox::Admin> admin_;
    std::string db_;
    QTemporaryDir dir_;
    // Numbers the backup files, so that each request made gets a path of its own in the shared
    // temporary directory.
    int backups_ = 0;
};

void TestConvert::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
    db_ = admin_->freshDatabase("convert");
}

// Row ids follow the vector and start at 1, so rows[0] is id 1. The default, the comment, the
// index and the column n are there to show that a conversion keeps everything else about the
// table.
void TestConvert::makeTable(const std::string &table, const std::string &charset, const std::vector<Row> &rows)
{
    admin_->exec("CREATE TABLE `" + db_ + "`.`" + table + "` (id INT PRIMARY KEY, v VARCHAR(60) CHARACTER SET "
                 + charset + " DEFAULT 'd' COMMENT 'a value', w TEXT CHARACTER SET " + charset
                 + " NOT NULL, n INT NOT NULL DEFAULT 7, KEY k_v (v)) ENGINE=InnoDB");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string value = rows[i].stored ? hex(*rows[i].stored) : "NULL";
        admin_->exec("INSERT INTO `" + db_ + "`.`" + table + "` (id, v, w) VALUES (" + std::to_string(i + 1) + ", "
                     + value + ", " + (rows[i].stored ? value : "''") + ")");
    }
}

// The second column of SHOW CREATE TABLE is the statement's text. Comparing it before and after
// catches a change to any part of the definition at once.
std::string TestConvert::createTable(const std::string &table)
{
    return admin_->rows("SHOW CREATE TABLE `" + db_ + "`.`" + table + "`").front().at(1).value();
}

// HEX shows the bytes as stored, so two tables compare equal only if their bytes do, not when
// their texts merely look alike.
std::vector<sandbox::Row> TestConvert::storedBytes(const std::string &table)
{
    return admin_->rows("SELECT id, HEX(v), HEX(w) FROM `" + db_ + "`.`" + table + "` ORDER BY id");
}

// Every call yields a new backup path. A test that wants to continue or restore an earlier run
// must therefore keep and reuse the same request object.
ConvertRequest TestConvert::request(const std::string &table)
{
    ConvertRequest request;
    request.table = table;
    request.columns = {"v", "w"};
    request.backupPath = dir_.filePath(QString("backup-%1.jsonl").arg(++backups_)).toStdString();
    return request;
}

// Gives raw column contents with the text expected at the end, plus how many values of one column
// are UTF-8 bytes already and how many are in the column's own single-byte set. ASCII, empty and
// NULL values fall in neither group, as they read the same either way.
void TestConvert::convertsAndFixes_data()
{
    QTest::addColumn<std::string>("charset");
    QTest::addColumn<std::vector<Row>>("rows");
    QTest::addColumn<int>("utf8Bytes");
    QTest::addColumn<int>("singleByte");

    // The first eight rows are valid UTF-8, including the one encoded twice, and the next three
    // are real latin1, hence 8 and 3. One literal is split before "bing" because b is a hex digit
    // and would otherwise be taken into the \xF8 escape.
    QTest::newRow("latin1") << std::string("latin1")
                            << std::vector<Row>{{"café", "café"},
                                                {"Straße", "Straße"},
                                                {"Привет, мир", "Привет, мир"},
                                                {"日本語のテキスト", "日本語のテキスト"},
                                                {"Ελληνικά", "Ελληνικά"},
                                                {"עברית", "עברית"},
                                                {"😀 €5", "😀 €5"},
                                                {"\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9", "été"}, // double-encoded: fix repairs it
                                                {"M\xFCller", "Müller"},                      // true latin1
                                                {"na\xEFve \x80", "naïve €"},                  // cp1252's euro sign
                                                {"\xC6r\xF8sk\xF8" "bing", "Ærøskøbing"},
                                                {"plain", "plain"},
                                                {"", ""},
                                                {std::nullopt, std::nullopt}}
                            << 8 << 3;
    // Three values are UTF-8 bytes and two are true cp1251, hence 3 and 2.
    QTest::newRow("cp1251") << std::string("cp1251")
                            << std::vector<Row>{{"Привет", "Привет"},
                                                {"日本", "日本"},
                                                {"Ünïcödé", "Ünïcödé"},
                                                {"\xCC\xEE\xF1\xEA\xE2\xE0", "Москва"}, // true cp1251
                                                {"\xB9 5", "№ 5"},
                                                {"ascii", "ascii"},
                                                {"", ""},
                                                {std::nullopt, std::nullopt}}
                            << 3 << 2;
}

void TestConvert::convertsAndFixes()
{
    QFETCH(std::string, charset);
    QFETCH(std::vector<Row>, rows);
    QFETCH(int, utf8Bytes);
    QFETCH(int, singleByte);
    const std::string table = "t_" + charset;
    makeTable(table, charset, rows);
    const std::string before = createTable(table);
    BatchConnection connection(sandbox::jobSettings(db_));

    // The scan's diagnosis counts the same as the conversion's plan.
    const DatabaseScan scan = ScanDatabase(connection, RepairMethod::Any, {table}, 3, nullptr, nullptr);
    QCOMPARE(scan.columns.size(), std::size_t{2});
    QVERIFY(scan.columns[0].stored.has_value());
    QCOMPARE(scan.columns[0].charset, charset);
    QCOMPARE(scan.columns[0].stored->utf8Bytes, std::uint64_t(utf8Bytes));
    QCOMPARE(scan.columns[0].stored->singleByte, std::uint64_t(singleByte));

    const ConvertRequest convert = request(table);
    const ConversionPlan plan = PlanConversion(connection, convert, nullptr, nullptr);
    QVERIFY(!plan.refused());
    QCOMPARE(plan.columns.front().utf8Bytes, std::uint64_t(utf8Bytes));
    QCOMPARE(plan.columns.front().singleByte, std::uint64_t(singleByte));
    // Only single-byte values need new bytes. UTF-8 values are left alone, since declaring the
    // column utf8mb4 is enough to make them read right.
    QCOMPARE(plan.columns.front().changes.size(), std::size_t(singleByte));
    ConversionTally tally;
    ExecuteConversion(connection, plan, convert, nullptr, nullptr, tally);
    QVERIFY(tally.converted);
    // Columns v and w hold the same values, so the total is twice the count for one: 6 for latin1
    // and 4 for cp1251.
    QCOMPARE(tally.outcome.written, std::uint64_t(2 * singleByte));
    // The conversion alone leaves text that was encoded twice as it is, now validly stored as
    // UTF-8. The fix that follows turns it into the "été" expected in the table of rows.
    for (const char *column : {"v", "w"}) {
        FixTally fixed;
        FixColumn(connection, {db_, table, column}, RepairMethod::Any, {}, nullptr, nullptr, fixed);
    }

    // Every row reads right through utf8mb4.
    admin_->exec("SET NAMES utf8mb4");
    const std::vector<sandbox::Row> read =
        admin_->rows("SELECT v, w, CHARSET(v), CHARSET(w) FROM `" + db_ + "`.`" + table + "` ORDER BY id");
    QCOMPARE(read.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QCOMPARE(read[i][0], rows[i].reads);
        // makeTable put an empty string into w where v is NULL, because w is NOT NULL.
        QCOMPARE(read[i][1], std::optional<std::string>(rows[i].reads.value_or("")));
        QCOMPARE(read[i][2], std::optional<std::string>("utf8mb4"));
    }
    // The definition is the same but for the character set and collation
    // (the table's own now, which SHOW CREATE TABLE leaves out).
    std::string expected = before;
    // Either collation may be the set's default, so both spellings of the clause are taken out
    // wherever they occur. For example `v` varchar(60) CHARACTER SET latin1 COLLATE
    // latin1_swedish_ci DEFAULT 'd' becomes `v` varchar(60) DEFAULT 'd'.
    for (const std::string &clause : {" CHARACTER SET " + charset + " COLLATE " + charset + "_general_ci",
                                     " CHARACTER SET " + charset + " COLLATE " + charset + "_swedish_ci"})
        for (std::size_t at; (at = expected.find(clause)) != std::string::npos;)
            expected.erase(at, clause.size());
    QCOMPARE(createTable(table), expected);
}

// One obstacle for each row. The setup is one or more statements parted by semicolons; the table
// under test must be the last one created and have a name of two characters, since checks() cuts
// the name out of the text.
void TestConvert::checks_data()
{
    QTest::addColumn<std::string>("setup");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<std::string>("message");   // a check's message holds it
    QTest::addColumn<std::string>("statement"); // and its statement this

    // With utf8mb4 a character may take 4 bytes: 255 of them make 1020, above the 767 bytes that
    // InnoDB allows for an index column in COMPACT rows. As latin1 the same column needs only 255.
    QTest::newRow("index too long for COMPACT rows")
        << std::string("CREATE TABLE r1 (id INT PRIMARY KEY, v VARCHAR(255) CHARACTER SET latin1, KEY k_long (v))"
                       " ROW_FORMAT=COMPACT")
        << true << std::string("`k_long`") << std::string("ROW_FORMAT=DYNAMIC");
    // MyISAM allows 1000 bytes for a key. 300 characters would need 1200, while a prefix of 250
    // takes exactly 1000, which is why that length is expected in the proposed statement.
    QTest::newRow("index too long for MyISAM")
        << std::string("CREATE TABLE r2 (id INT PRIMARY KEY, v VARCHAR(300) CHARACTER SET latin1, KEY k_wide (v))"
                       " ENGINE=MyISAM")
        << true << std::string("`k_wide`") << std::string("ADD INDEX `k_wide` (`v`(250))");
    // A FULLTEXT index cannot cover a binary column, and the conversion passes through a binary
    // type.
    QTest::newRow("FULLTEXT")
        << std::string("CREATE TABLE r3 (id INT PRIMARY KEY, v VARCHAR(100) CHARACTER SET latin1, FULLTEXT KEY ft_v (v))")
        << true << std::string("FULLTEXT index `ft_v`") << std::string("ADD FULLTEXT INDEX `ft_v` (`v`)");
    // String columns joined by a foreign key must share character set and collation, so v cannot
    // change while the parent's column stays latin1.
    QTest::newRow("foreign key")
        << std::string("CREATE TABLE p4 (id INT PRIMARY KEY, code VARCHAR(10) CHARACTER SET latin1, UNIQUE KEY (code));"
                       "CREATE TABLE r4 (id INT PRIMARY KEY, v VARCHAR(10) CHARACTER SET latin1,"
                       " CONSTRAINT fk_r4 FOREIGN KEY (v) REFERENCES p4 (code))")
        << true << std::string("Foreign key `fk_r4`") << std::string("DROP FOREIGN KEY `fk_r4`");
    // Row 1 holds é as latin1 and becomes the bytes C3 A9, which row 2 holds already. The two
    // differ now and would collide after the conversion; row 3 is a different letter and must not
    // be named.
    QTest::newRow("UNIQUE values that become equal")
        << std::string("CREATE TABLE r5 (id INT PRIMARY KEY, v VARCHAR(20) CHARACTER SET latin1, UNIQUE KEY uk_v (v));"
                       "INSERT INTO r5 VALUES (1, X'E9'), (2, X'C3A9'), (3, X'C3B6')")
        << true << std::string("rows id=1; id=2 would hold the same value \"é\"") << std::string();
    // TINYTEXT holds 255 bytes. Row 1 has 200 latin1 letters that grow to 400 bytes, while row 2
    // is 200 bytes of UTF-8 already and does not grow, so only row 1 is named.
    QTest::newRow("value too long for TINYTEXT")
        << std::string("CREATE TABLE r6 (id INT PRIMARY KEY, v TINYTEXT CHARACTER SET latin1);"
                       "INSERT INTO r6 VALUES (1, REPEAT(X'E9', 200)), (2, REPEAT(X'C3A9', 100))")
        << true << std::string("Row id=1") << std::string("MODIFY `v` TEXT");
    // cp1251 assigns no character to 0x98, so there is no UTF-8 text the value could become.
    QTest::newRow("byte the set lacks")
        << std::string("CREATE TABLE r7 (id INT PRIMARY KEY, v VARCHAR(20) CHARACTER SET cp1251);"
                       "INSERT INTO r7 VALUES (1, X'41983B')")
        << true << std::string("0x98") << std::string();
    // A trigger is reported, but does not stop the plan.
    QTest::newRow("trigger: a warning")
        << std::string("CREATE TABLE r8 (id INT PRIMARY KEY, v VARCHAR(20) CHARACTER SET latin1, n INT);"
                       "CREATE TRIGGER tr_v BEFORE UPDATE ON r8 FOR EACH ROW SET NEW.n = LENGTH(NEW.v)")
        << false << std::string("Trigger `tr_v`") << std::string();
}

void TestConvert::checks()
{
    QFETCH(std::string, setup);
    QFETCH(bool, refused);
    QFETCH(std::string, message);
    QFETCH(std::string, statement);
    // Runs the setup one statement at a time. The last one has no semicolon after it, so find
    // gives npos and min brings that down to the length of the text. No statement may contain a
    // semicolon of its own.
    for (std::size_t start = 0; start < setup.size();) {
        const std::size_t end = std::min(setup.find(';', start), setup.size());
        admin_->exec("USE `" + db_ + "`");
        admin_->exec(setup.substr(start, end - start));
        start = end + 1;
    }
    // Takes the two characters after the last "CREATE TABLE ", which is 13 characters long.
    // Searching from the end picks r4 rather than its parent p4.
    const std::string table = setup.substr(setup.rfind("CREATE TABLE ") + 13, 2);
    const std::string before = createTable(table);
    BatchConnection connection(sandbox::jobSettings(db_));
    ConvertRequest convert = request(table);
    convert.columns = {"v"};
    const ConversionPlan plan = PlanConversion(connection, convert, nullptr, nullptr);
    QCOMPARE(plan.refused(), refused);
    const auto check = std::find_if(plan.checks.begin(), plan.checks.end(), [&](const ConversionCheck &c) {
        return c.message.find(message) != std::string::npos;
    });
    QVERIFY2(check != plan.checks.end(), message.c_str());
    QCOMPARE(check->refusal, refused);
    // An empty expected statement is found in any text, so those rows leave the statement
    // unchecked.
    QVERIFY2(check->statement.find(statement) != std::string::npos, check->statement.c_str());
    if (!refused)
        return;
    ConversionTally tally;
    // Executing a refused plan has to throw before anything happens: the definition is unchanged
    // and not even a backup file exists afterwards.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ExecuteConversion(connection, plan, convert, nullptr, nullptr, tally));
    QCOMPARE(createTable(table), before);
    QVERIFY(!QFile::exists(QString::fromStdString(convert.backupPath)));
}

// Interrupts a conversion after its first chunk and runs the same request again. In between, the
// table stays in its binary state, and the backup is what tells the second run how the columns
// were defined.
void TestConvert::stopBetweenStepsFinishedByRerun()
{
    const std::vector<Row> rows{{"caf\xE9", "café"}, {"Привет", "Привет"}, {"\xE0 la", "à la"}, {"\xFC", "ü"}};
    makeTable("stop", "latin1", rows);
    BatchConnection connection(sandbox::jobSettings(db_));
    ConvertRequest convert = request("stop");
    convert.chunkSize = 1;
    {
        std::atomic<bool> cancel{false};
        // With chunks of one row, the first progress report already reaches 1 and raises the flag.
        // The chunk in hand is still completed, so exactly one value has been written when the job
        // aborts.
        CancelAt stopper(1, cancel);
        const ConversionPlan plan = PlanConversion(connection, convert, nullptr, nullptr);
        ConversionTally tally;
        QVERIFY_THROWS_EXCEPTION(EAbort, ExecuteConversion(connection, plan, convert, &stopper, &cancel, tally));
        QVERIFY(tally.binary);
        QVERIFY(!tally.converted);
        QCOMPARE(tally.outcome.written, std::uint64_t{1}); // one chunk of one row, committed
    }
    QCOMPARE(admin_->value("SELECT DATA_TYPE FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = '" + db_
                           + "' AND TABLE_NAME = 'stop' AND COLUMN_NAME = 'v'"),
             std::optional<std::string>("varbinary"));

    // The same request finds the columns binary, with the backup, and finishes.
    const ConversionPlan plan = PlanConversion(connection, convert, nullptr, nullptr);
    QVERIFY(plan.resumed());
    // The column is varbinary by now, so its original type can no longer be read from the table
    // itself.
    QCOMPARE(plan.columns.front().column.original.type, std::string("varchar(60)"));
    // Three of the four rows are latin1. One value of v was rewritten before the stop, which
    // leaves 2 changes for v and all 3 for w.
    QCOMPARE(plan.columns.front().changes.size(), std::size_t{2}); // `v` of the rewritten row is UTF-8 now
    QCOMPARE(plan.columns.back().changes.size(), std::size_t{3});
    ConversionTally tally;
    ExecuteConversion(connection, plan, convert, nullptr, nullptr, tally);
    QVERIFY(tally.converted);
    admin_->exec("SET NAMES utf8mb4");
    const std::vector<sandbox::Row> read = admin_->rows("SELECT v, CHARSET(v), COLLATION(w) FROM `" + db_
                                                        + "`.stop ORDER BY id");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QCOMPARE(read[i][0], rows[i].reads);
        QCOMPARE(read[i][1], std::optional<std::string>("utf8mb4"));
        QCOMPARE(read[i][2], std::optional<std::string>("utf8mb4_general_ci"));
    }
}

// Converts, restores as a dry run, restores for real, and then checks a restore that has to be
// refused. The expected texts of the rows are left empty, since this test compares definitions and
// raw bytes only.
void TestConvert::restoreOfConversion()
{
    makeTable("back", "latin1", {{"caf\xE9", {}}, {"café", {}}, {"😀", {}}, {std::nullopt, {}}, {"", {}}});
    const std::string before = createTable("back");
    const std::vector<sandbox::Row> bytes = storedBytes("back");
    BatchConnection connection(sandbox::jobSettings(db_));
    const ConvertRequest convert = request("back");
    ConversionTally tally;
    ExecuteConversion(connection, PlanConversion(connection, convert, nullptr, nullptr), convert, nullptr, nullptr,
                      tally);
    QVERIFY(tally.converted);
    QVERIFY(createTable("back") != before);

    RestoreSettings settings;
    RestoreTally dry;
    RestoreBackup(connection, convert.backupPath, settings, nullptr, nullptr, dry);
    // Only the first row held latin1 text, and it did so in both columns, hence 2 values. The dry
    // run counts them and lists its statements without touching the table.
    QCOMPARE(dry.restored, std::uint64_t{2});
    QCOMPARE(dry.statements.size(), std::size_t{2});
    QVERIFY(createTable("back") != before);

    settings.execute = true;
    RestoreTally done;
    RestoreBackup(connection, convert.backupPath, settings, nullptr, nullptr, done);
    QCOMPARE(done.restored, std::uint64_t{2});
    QCOMPARE(createTable("back"), before);
    // The definition alone would not prove the restore: the rewritten values must have their
    // single-byte form back, and the others must have kept their UTF-8 bytes.
    QCOMPARE(storedBytes("back"), bytes);

    // A value the old definition cannot hold stops the restore before it writes.
    ExecuteConversion(connection, PlanConversion(connection, convert, nullptr, nullptr), convert, nullptr, nullptr,
                      tally);
    // Sixty characters fit the utf8mb4 column, but they are 120 bytes of UTF-8. Each byte counts
    // as one character in latin1, so the old VARCHAR(60) has no room for them.
    admin_->exec("UPDATE `" + db_ + "`.back SET v = REPEAT('é', 60) WHERE id = 2");
    const std::string converted = createTable("back");
    RestoreTally refused;
    QVERIFY_THROWS_EXCEPTION(EDatabaseError,
                             RestoreBackup(connection, convert.backupPath, settings, nullptr, nullptr, refused));
    QCOMPARE(createTable("back"), converted);
}

// Accepted definitions list their parts joined by bars, with an empty place for a missing
// character set or collation. An empty expectation means that the text must be refused as a whole.
void TestConvert::definitionsParsedStrictly_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("parts"); // type|charset|collation|attributes; empty: refused
    // The attributes keep their leading space, and the column's name is not among the parts.
    QTest::newRow("plain") << std::string("`v` varchar(20) DEFAULT NULL") << std::string("varchar(20)||| DEFAULT NULL");
    QTest::newRow("every part")
        << std::string("`a``b` char(3) CHARACTER SET latin1 COLLATE latin1_bin NOT NULL DEFAULT 'it''s' "
                       "COMMENT 'a \\' b' INVISIBLE")
        << std::string("char(3)|latin1|latin1_bin| NOT NULL DEFAULT 'it''s' COMMENT 'a \\' b' INVISIBLE");
    QTest::newRow("a time") << std::string("`t` varchar(9) DEFAULT current_timestamp() ON UPDATE current_timestamp(6)")
                            << std::string("varchar(9)||| DEFAULT current_timestamp() ON UPDATE current_timestamp(6)");
    QTest::newRow("a second definition")
        << std::string("`txt` varchar(50) DEFAULT NULL, ADD COLUMN `injected` INT, RENAME TO `mysql`.`c1_moved`")
        << std::string();
    QTest::newRow("an expression") << std::string("`v` text DEFAULT (concat('a', user()))") << std::string();
    QTest::newRow("a function") << std::string("`v` text DEFAULT user()") << std::string();
    QTest::newRow("a clause twice") << std::string("`v` text NULL NOT NULL") << std::string();
    QTest::newRow("a comment cut") << std::string("`v` text COMMENT 'abc") << std::string();
    QTest::newRow("a length that is none") << std::string("`v` varchar(20) x) NULL") << std::string();
    QTest::newRow("a type with SQL") << std::string("`v` varchar(1);DROP") << std::string();
}

// A definition is one column's, in parts, or none.
void TestConvert::definitionsParsedStrictly()
{
    QFETCH(std::string, text);
    QFETCH(std::string, parts);
    // The expectation is checked on both paths, so a bad text that parses fails just as a good
    // text that throws does.
    try {
        const ColumnDefinition read = ParseColumnDefinition(text, "here");
        QVERIFY2(!parts.empty(), text.c_str());
        QCOMPARE(read.type + "|" + read.charset + "|" + read.collation + "|" + AttributesText(read), parts);
    } catch (const EConvertError &) {
        QVERIFY2(parts.empty(), text.c_str());
    }
}

// Forged conversion records. Most carry additional SQL in a field that a restore might paste into
// a statement; the last two are well formed but do not fit the character set or the table.
void TestConvert::craftedRecordsChangeNothing_data()
{
    QTest::addColumn<std::string>("version");    // of the record
    QTest::addColumn<std::string>("definition"); // version 1: its text; version 2: the type
    QTest::addColumn<std::string>("collation");  // the one the column had
    QTest::addColumn<std::string>("alter");      // what changed the column since, if anything
    const std::string injected = "`v` varchar(60) DEFAULT NULL, ADD COLUMN `injected` INT, RENAME TO `mysql`.`moved`";
    QTest::newRow("version 1, a definition with an extra clause")
        << std::string("1") << injected << std::string("latin1_swedish_ci") << std::string();
    QTest::newRow("version 2, a type with an extra clause")
        << std::string("2") << std::string("varchar(60), ADD COLUMN `injected` INT") << std::string("latin1_swedish_ci")
        << std::string();
    QTest::newRow("version 2, a collation with an extra clause")
        << std::string("2") << std::string("varchar(60)") << std::string("latin1_bin, ADD COLUMN `injected` INT")
        << std::string();
    QTest::newRow("version 2, a collation of another set")
        << std::string("2") << std::string("varchar(60)") << std::string("utf8mb4_bin") << std::string();
    QTest::newRow("version 2, the column changed since")
        << std::string("2") << std::string("varchar(60)") << std::string("latin1_swedish_ci")
        << std::string("MODIFY v VARCHAR(60) CHARACTER SET utf8mb4 DEFAULT 'd' COMMENT 'another'");
}

// A conversion's record puts back the character set and collation of a
// column that is as the conversion left it, and nothing else: a table is
// left as it was by a record that says more.
void TestConvert::craftedRecordsChangeNothing()
{
    QFETCH(std::string, version);
    QFETCH(std::string, definition);
    QFETCH(std::string, collation);
    QFETCH(std::string, alter);
    admin_->exec("DROP TABLE IF EXISTS `" + db_ + "`.crafted");
    // The table is made as utf8mb4 at once, which is the state a real conversion would have left,
    // so that the record is refused for the field under test.
    makeTable("crafted", "utf8mb4", {{"café", {}}});
    if (!alter.empty())
        admin_->exec("ALTER TABLE `" + db_ + "`.crafted " + alter);
    const std::string before = createTable("crafted");
    // Asked of the server because the default collation of utf8mb4 differs between servers. A
    // wrong guess would make the record mismatch for a reason the test is not about.
    const std::string toCollation =
        admin_->value("SELECT COLLATION_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = '" + db_
                      + "' AND TABLE_NAME = 'crafted' AND COLUMN_NAME = 'v'")
            .value();
    nlohmann::ordered_json column{{"column", "v"}};
    // Version 1 keeps a column's definition as text and version 2 as separate parts, so the
    // crafted value goes into a different member for each.
    if (version == "1") {
        column["definition"] = definition;
        column["type"] = "varchar(60)";
    } else {
        column["type"] = definition;
    }
    column["charset"] = "latin1";
    column["collation"] = collation;
    if (version == "1") {
        column["attributes"] = "";
    } else {
        column["not_null"] = false;
        // These parts match what makeTable created, except in the case where the column is altered
        // afterwards and its comment no longer agrees.
        column["default"] = "'d'";
        column["on_update"] = "";
        column["comment"] = "'a value'";
        column["invisible"] = false;
    }
    // 60 characters at up to 4 bytes each make 240.
    column["binary"] = "varbinary(240)";
    column["to_collation"] = toCollation;
    const nlohmann::ordered_json record{{"kind", "conversion"}, {"version", std::stoi(version)}, {"database", db_},
                                        {"table", "crafted"}, {"key", {"id"}}, {"to", "utf8mb4"},
                                        {"columns", {column}}};
    const std::string path = dir_.filePath("crafted.jsonl").toStdString();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << record.dump() << '\n';

    BatchConnection connection(sandbox::jobSettings(db_));
    // Tried as a dry run and then for real. A refusal may come as an exception or as an entry in
    // the tally; what may not happen is a run that ends without either.
    for (const bool execute : {false, true}) {
        RestoreSettings settings;
        settings.execute = execute;
        RestoreTally tally;
        try {
            RestoreBackup(connection, path, settings, nullptr, nullptr, tally);
            QVERIFY2(!tally.refusals.empty(), tally.statements.empty() ? "" : tally.statements.front().c_str());
        } catch (const EDatabaseError &) {
        }
    }
    QCOMPARE(createTable("crafted"), before);
    // The injected rename would have moved the table into the mysql database, so that place is
    // checked as well as the table itself.
    QCOMPARE(admin_->value("SELECT COUNT(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 'mysql' AND "
                           "TABLE_NAME = 'moved'"),
             std::optional<std::string>("0"));
}

// A line without a kind is an ordinary fix entry. A line with a kind needs a known kind and a
// known version: 3 is refused where 1 and 2 are in use, and so is a missing version.
void TestConvert::readerRefusesUnknownRecords_data()
{
    QTest::addColumn<std::string>("line");
    QTest::addColumn<bool>("refused");

    const std::string fix = R"({"database":"d","table":"t","column":"c","key":{"id":"1"},"old":"a","new":"b"})";
    QTest::newRow("a fix line, no kind") << fix << false;
    QTest::newRow("a conversion's row") << std::string(R"({"kind":"conversion-row","version":1,"database":"d",)"
                                                       R"("table":"t","column":"c","key":{"id":"1"},)"
                                                       R"("old":{"hex":"e9"},"new":"é"})")
                                        << false;
    QTest::newRow("unknown kind") << std::string(R"({"kind":"reindex","version":1})") << true;
    QTest::newRow("unknown version") << std::string(R"({"kind":"conversion","version":3,"database":"d"})") << true;
    QTest::newRow("kind without version") << std::string(R"({"kind":"conversion-row"})") << true;
}

void TestConvert::readerRefusesUnknownRecords()
{
    QFETCH(std::string, line);
    QFETCH(bool, refused);
    const std::string path = dir_.filePath("records.jsonl").toStdString();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << line << '\n';
    if (refused) {
        // The whole file is refused on opening, unlike a damaged line, which is only set aside. An
        // unknown record may mean something that a restore must not skip.
        QVERIFY_THROWS_EXCEPTION(EInOutError, BackupReader reader(path));
        return;
    }
    BackupReader reader(path);
    QVERIFY(reader.badLines().empty());
    // A line is counted either as an entry or as a conversion's own record, so the sum covers
    // both.
    QCOMPARE(reader.remaining() + reader.conversionLines().size(), std::uint64_t{1});
}

void TestConvert::commandLine()
{
    makeTable("cli", "latin1", {{"caf\xE9", {}}, {"café", {}}});
    admin_->exec("CREATE TABLE `" + db_ + "`.cli_ft (id INT PRIMARY KEY, v TEXT CHARACTER SET latin1, FULLTEXT KEY ft (v))");
    // Runs the program with the connection options added after the given arguments and returns
    // exit code, output and error text. The working directory is the temporary one, so a backup
    // written under its default name ends up there.
    const auto run = [&](const QStringList &arguments) {
        QProcess process;
        process.setWorkingDirectory(dir_.path());
        process.start(KELMORA_CLI, arguments + QStringList{"-S", QString::fromStdString(sandbox::socket()), "-uroot",
                                                           "-D", QString::fromStdString(db_), "-q"});
        process.waitForFinished(60000);
        return std::make_tuple(process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError());
    };

    // Without --execute the command only reports. The table has one latin1 and one UTF-8 value in
    // v, so each count is 1.
    const auto [dryExit, dryOut, dryErr] = run({"convert", "-t", "cli", "-c", "v", "--format", "json"});
    QCOMPARE(dryExit, 0);
    const QJsonObject report = QJsonDocument::fromJson(dryOut).object();
    const QJsonObject column = report["columns"].toArray().at(0).toObject();
    QCOMPARE(column["charset"].toString(), "latin1");
    QCOMPARE(column["utf8_bytes"].toInt(), 1);
    QCOMPARE(column["single_byte"].toInt(), 1);
    QCOMPARE(report["statements"].toArray().at(0).toString(), "SET SESSION lock_wait_timeout = 10");
    QVERIFY(report["dry_run"].toBool());

    const auto [refusedExit, refusedOut, refusedErr] = run({"convert", "-t", "cli_ft", "-c", "v"});
    // A refusal has exit code 2 and shows up even in a dry run, with the reason on the standard
    // output and a summary on the error output.
    QCOMPARE(refusedExit, 2);
    QVERIFY(refusedOut.contains("REFUSED: FULLTEXT index `ft`"));
    QVERIFY(refusedErr.contains("refused"));

    const auto [doneExit, doneOut, doneErr] = run({"convert", "-t", "cli", "-c", "v", "--execute"});
    QCOMPARE(doneExit, 0);
    QVERIFY2(doneOut.contains("1 row rewritten as UTF-8; the columns are utf8mb4."), doneOut.constData());
    // No backup path was given, so the name is built from the database, the table and the command.
    QVERIFY(QFile::exists(dir_.filePath(QString::fromStdString("kelmora-" + db_ + "-cli-convert.jsonl"))));
}

// Two workers rewriting the rows leave the table, its definition and the
// backup's row records as one connection does.
void TestConvert::workersConvertAsOneDoes()
{
    // Divisible by both 2 and 3, so the expected number of rewritten values below comes out exact.
    constexpr int Rows = 6000;
    const std::vector<Row> none;
    for (const char *table : {"in_turn", "side_by_side"}) {
        makeTable(table, "latin1", none);
        // latin1 text, UTF-8 bytes and ASCII, in turn.
        admin_->exec("INSERT INTO `" + db_ + "`.`" + table + "` (id, v, w) SELECT seq, CONCAT(ELT(seq % 3 + 1, "
                     "X'636166E9', X'C3A9', 'plain'), seq), CONCAT(ELT(seq % 2 + 1, X'FC62', X'C3BC'), seq) FROM `"
                     + db_ + "`.seq_1_to_" + std::to_string(Rows));
    }
    BatchConnection connection(sandbox::jobSettings(db_));
    ConversionTally inTurn, sideBySide;
    const ConvertRequest one = request("in_turn");
    ExecuteConversion(connection, PlanConversion(connection, one, nullptr, nullptr), one, nullptr, nullptr, inTurn);
    const ConvertRequest two = request("side_by_side");
    ExecuteConversionInParallel(connection, sandbox::jobSettings(db_),
                                PlanConversion(connection, two, nullptr, nullptr), two, nullptr, 2, nullptr, nullptr,
                                sideBySide);

    QVERIFY(sideBySide.converted);
    QCOMPARE(sideBySide.outcome.written, inTurn.outcome.written);
    // 6000 / 3 + 6000 / 2 = 5000 values over both columns.
    QCOMPARE(sideBySide.outcome.written, std::uint64_t(Rows / 3 + Rows / 2));
    QCOMPARE(storedBytes("side_by_side"), storedBytes("in_turn"));
    std::string definition = createTable("side_by_side");
    // Replaces the first occurrence, the name right after CREATE TABLE, so that the two
    // definitions can be compared as text.
    definition.replace(definition.find("side_by_side"), std::string("side_by_side").size(), "in_turn");
    QCOMPARE(definition, createTable("in_turn"));
    // The same records, but for the table's name, in another order, after
    // the header (stamped with its own time).
    const auto records = [](const std::string &path, const std::string &table) {
        std::ifstream file(path);
        QStringList lines;
        std::string header;
        std::getline(file, header);
        if (!header.starts_with(R"({"kind":"backup")"))
            lines << "no header";
        for (std::string line; std::getline(file, line);)
            lines << QString::fromStdString(line).replace(QString::fromStdString(table), "T");
        lines.sort();
        return lines;
    };
    QCOMPARE(records(two.backupPath, "side_by_side"), records(one.backupPath, "in_turn"));
    // Two workers for each column, one column after the other.
    QCOMPARE(admin_->value("SELECT COUNT(DISTINCT thread_id) FROM mysql.general_log WHERE argument LIKE "
                           + admin_->quote("UPDATE `" + db_ + "`.`side_by_side`%")),
             std::optional<std::string>("4"));
}

QTEST_APPLESS_MAIN(TestConvert)
#include "tst_Convert.moc"
