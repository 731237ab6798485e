/*
 * Runs the whole-database character set conversion against a real server and compares stored
 * bytes, not decoded text, before and after. One helper builds a database that mixes convertible,
 * refused, unclear and already converted columns, and another takes a snapshot of its bytes and
 * column character sets. The first test takes a plan through execution and then restore, using one
 * backup file and ending at the first snapshot. The second drives the command line program in its
 * dry run and checks its output, its exit status and that the snapshot has not changed.
 */
#include "BatchConnection.h"
#include "DatabaseConvert.h"
#include "Restore.h"
#include "support/JobSettings.h"
#include "support/Sandbox.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmora;

// Qt Test runs the private slots in declaration order, with initTestCase first. Both tests build
// their own database, so neither relies on what the other left behind.
class TestDatabaseConvert : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void convertsEachTableInOnePairOfAlters();
    void commandLineNamesTheRefusedTable();

private:
    // Four tables: latin1 ones holding UTF-8 bytes and latin1 text, one with
    // a FULLTEXT index that its checks refuse, one with a cp1251 column
    // holding a byte cp1251 has no character for, and a utf8mb4 one.
    std::string makeSite(const std::string &hint);
    std::vector<sandbox::Row> storedBytes(const std::string &db);

    // Empty until initTestCase fills it; makeSite and storedBytes dereference it without a check,
    // so neither may run earlier.
    std::unique_ptr<sandbox::Admin> admin_;
    // Holds the backup file of the first test and is the working directory of the second; it is
    // deleted with the test object.
    QTemporaryDir dir_;
};

void TestDatabaseConvert::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
}

std::string TestDatabaseConvert::makeSite(const std::string &hint)
{
    const std::string db = admin_->freshDatabase(hint);
    const std::string in = "`" + db + "`.";
    admin_->exec("CREATE TABLE " + in + "a_posts (id INT PRIMARY KEY, title VARCHAR(60) NOT NULL DEFAULT '', body "
                 "TEXT) CHARACTER SET latin1");
    // Hex literals put exact bytes into the latin1 columns. 436166C3A9 is "Café" in UTF-8, while
    // 436166E9 is the same word in latin1, so title needs only a new label and body needs its
    // bytes rewritten.
    admin_->exec("INSERT INTO " + in + "a_posts VALUES (1, X'436166C3A9', X'436166E9'), (2, 'plain', NULL)");
    admin_->exec("CREATE TABLE " + in + "b_search (id INT PRIMARY KEY, v TEXT, FULLTEXT KEY ft (v)) CHARACTER SET "
                 "latin1");
    admin_->exec("INSERT INTO " + in + "b_search VALUES (1, X'436166C3A9')");
    // k names no character set and takes latin1 from the table, so one table holds a column that
    // converts beside one that stays. In m, 0x98 is the byte without a cp1251 character.
    admin_->exec("CREATE TABLE " + in + "c_mixed (id INT PRIMARY KEY, m VARCHAR(20) CHARACTER SET cp1251, k "
                 "VARCHAR(20)) CHARACTER SET latin1");
    admin_->exec("INSERT INTO " + in + "c_mixed VALUES (1, X'436166C3A9', 'a'), (2, X'4198', X'E9'), (3, X'E9', X'436166C3A9')");
    admin_->exec("CREATE TABLE " + in + "d_new (id INT PRIMARY KEY, v TEXT) CHARACTER SET utf8mb4");
    admin_->exec("INSERT INTO " + in + "d_new VALUES (1, 'Café')");
    return db;
}

std::vector<sandbox::Row> TestDatabaseConvert::storedBytes(const std::string &db)
{
    std::vector<sandbox::Row> rows;
    // HEX shows the bytes as stored, free of any translation for the connection. The results are
    // joined without separators, so the ORDER BY clauses are what make two snapshots comparable.
    // For d_new only the column character sets are read, not its values.
    for (const std::string &query : {"SELECT id, HEX(title), HEX(body) FROM `" + db + "`.a_posts ORDER BY id",
                                     "SELECT id, HEX(v) FROM `" + db + "`.b_search ORDER BY id",
                                     "SELECT id, HEX(m), HEX(k) FROM `" + db + "`.c_mixed ORDER BY id",
                                     "SELECT CHARACTER_SET_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = '"
                                         + db + "' ORDER BY TABLE_NAME, ORDINAL_POSITION"}) {
        const std::vector<sandbox::Row> part = admin_->rows(query);
        rows.insert(rows.end(), part.begin(), part.end());
    }
    return rows;
}

// Each table's columns go through one pair of ALTERs, the second making
// utf8mb4 the table's default; a refused table and an unclear column are
// left as they are while the rest converts; the database's default follows,
// and restore puts every column back.
void TestDatabaseConvert::convertsEachTableInOnePairOfAlters()
{
    const std::string db = makeSite("dbconvert");
    const auto before = storedBytes(db);
    BatchConnection connection(sandbox::jobSettings(db));
    ConvertRequest request;
    request.backupPath = dir_.filePath("convert.jsonl").toStdString();

    DatabaseConversion conversion = PlanDatabaseConversion(connection, {}, request, true, nullptr, nullptr);
    QStringList tables;
    // Flattens each planned table into one line, so a single comparison covers the table order,
    // the columns to convert, the unclear ones and the refusal. A refused table still lists its
    // columns.
    for (const TableConversion &table : conversion.tables) {
        QStringList columns;
        for (const ColumnConversionPlan &column : table.plan.columns)
            columns << QString::fromStdString(column.column.original.name);
        QStringList unclear;
        for (const UnclearColumn &column : table.unclear)
            unclear << QString::fromStdString(column.column);
        tables << QString("%1 [%2] unclear [%3]%4")
                      .arg(QString::fromStdString(table.table), columns.join(','), unclear.join(','),
                           table.plan.refused() ? " refused" : "");
    }
    QCOMPARE(tables, (QStringList{"a_posts [title,body] unclear []", "b_search [v] unclear [] refused",
                                  "c_mixed [k] unclear [m]"}));
    const ConversionPlan &posts = conversion.tables[0].plan;
    // The binary step keeps the server from translating bytes when the label changes. 60
    // characters at up to 4 bytes each give varbinary(240). MODIFY replaces the whole column
    // definition, so NOT NULL and the default have to be repeated in both statements.
    QCOMPARE(posts.toBinary, "ALTER TABLE `" + db + "`.`a_posts` MODIFY `title` varbinary(240) NOT NULL DEFAULT '', "
                             "MODIFY `body` mediumblob DEFAULT NULL");
    QCOMPARE(posts.toText, "ALTER TABLE `" + db + "`.`a_posts` MODIFY `title` varchar(60) CHARACTER SET utf8mb4 "
                           "COLLATE utf8mb4_general_ci NOT NULL DEFAULT '', MODIFY `body` text CHARACTER SET utf8mb4 "
                           "COLLATE utf8mb4_general_ci DEFAULT NULL, DEFAULT CHARACTER SET utf8mb4 COLLATE "
                           "utf8mb4_general_ci");
    QCOMPARE(conversion.databaseDefault,
             "ALTER DATABASE `" + db + "` DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
    // Planning alone must leave the data and the column definitions untouched.
    QCOMPARE(storedBytes(db), before);

    // With the default forced to latin1 here, the utf8mb4 found after the run can only come from
    // the conversion.
    admin_->exec("ALTER DATABASE `" + db + "` CHARACTER SET latin1");
    ExecuteDatabaseConversion(connection, {}, request, nullptr, 1, nullptr, nullptr, conversion);
    QVERIFY(conversion.tables[0].tally.converted);
    QVERIFY(!conversion.tables[1].tally.binary);
    QVERIFY(conversion.tables[2].tally.converted);
    // In a_posts the body 436166E9 became 436166C3A9, and in c_mixed the k value E9 became C3A9,
    // while values already in UTF-8 kept their bytes. The closing rows are character sets by table
    // and column position; the id columns have none and give NULL.
    QCOMPARE(storedBytes(db),
             (std::vector<sandbox::Row>{{"1", "436166C3A9", "436166C3A9"}, {"2", "706C61696E", std::nullopt},
                                        {"1", "436166C3A9"},
                                        {"1", "436166C3A9", "61"}, {"2", "4198", "C3A9"}, {"3", "E9", "436166C3A9"},
                                        {std::nullopt}, {"utf8mb4"}, {"utf8mb4"}, {std::nullopt}, {"latin1"},
                                        {std::nullopt}, {"cp1251"}, {"utf8mb4"}, {std::nullopt}, {"utf8mb4"}}));
    // Table defaults are not part of the storedBytes snapshot, so they are queried separately.
    const auto tableDefault = [&](const std::string &table) {
        return admin_->value("SELECT TABLE_COLLATION FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = '" + db
                             + "' AND TABLE_NAME = '" + table + "'");
    };
    QCOMPARE(tableDefault("a_posts"), std::optional<std::string>("utf8mb4_general_ci"));
    QCOMPARE(tableDefault("b_search"), std::optional<std::string>("latin1_swedish_ci"));
    QCOMPARE(admin_->value("SELECT DEFAULT_CHARACTER_SET_NAME FROM INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME = '"
                           + db + "'"),
             std::optional<std::string>("utf8mb4"));

    RestoreSettings settings;
    settings.execute = true;
    RestoreTally restored;
    RestoreBackup(connection, request.backupPath, settings, nullptr, nullptr, restored);
    // Covers values and column character sets; table and database defaults lie outside this
    // comparison.
    QCOMPARE(storedBytes(db), before);
}

// On the command line a refused table is named with the exit status 2, and
// the dry run shows the other tables' plans and the unclear column.
void TestDatabaseConvert::commandLineNamesTheRefusedTable()
{
    const std::string db = makeSite("dbconvertcli");
    const auto before = storedBytes(db);
    QProcess process;
    process.setWorkingDirectory(dir_.path());
    process.start(KELMORA_CLI, {"convert", "--all", "--exclude-tables", "d_new", "-S",
                                QString::fromStdString(sandbox::socket()), "-uroot", "-D", QString::fromStdString(db)});
    // The exit code means something only once the process has ended, so a timeout of 60 seconds
    // fails the test first.
    QVERIFY(process.waitForFinished(60000));
    const QByteArray out = process.readAllStandardOutput();
    QCOMPARE(process.exitCode(), 2);
    // The title counts come from two rows: 436166C3A9 is valid UTF-8 beyond ASCII, and "plain" is
    // ASCII.
    QVERIFY2(out.contains("a_posts.title varchar(60) latin1 (latin1_swedish_ci) -> utf8mb4 (utf8mb4_general_ci)\n"
                          "  UTF-8 bytes 1 (kept as they are), latin1 text 0 (rewritten as UTF-8), ASCII 1, NULL 0."),
             out.constData());
    QVERIFY(out.contains("b_search: REFUSED by its checks (see above); left alone."));
    // 4198 and E9 are not valid UTF-8, so both count as cp1251 text, and 4198 is the one value
    // with the unmapped byte.
    QVERIFY2(out.contains("c_mixed.m (cp1251): UTF-8 bytes 1, cp1251 text 2, ASCII 0; 1 value holds a byte cp1251 has "
                          "no character for, so what the column holds is unclear and it is left alone."),
             out.constData());
    QVERIFY(out.endsWith("Total: 3 tables with columns of a single-byte set, 1 refused.\n"
                         "Dry run: nothing was written; add --execute to convert.\nConnection: not encrypted\n"));
    QCOMPARE(storedBytes(db), before);

    // A table name that matches nothing in the database must also end with status 2, not pass as
    // an empty success.
    process.start(KELMORA_CLI, {"convert", "--all", "--tables", "a_postz", "-S",
                                QString::fromStdString(sandbox::socket()), "-uroot", "-D", QString::fromStdString(db)});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 2);
}

// The tests need an event-capable application object but no display, hence the guiless main.
QTEST_GUILESS_MAIN(TestDatabaseConvert)
#include "tst_DatabaseConvert.moc"
