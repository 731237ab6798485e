/*
 * Drives the command-line program as a child process over fixture dumps and checks what it writes,
 * reports and returns. The round trip takes two separate paths from one fixture, import then fix
 * and fix-dump then import, and expects both databases to end up equal. Each database is obtained
 * from freshDatabase just before its dump is imported. Output files and reports go to one
 * temporary directory shared by the tests, so each test picks its own file names there.
 */
#include "support/Sandbox.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <tuple>

// addColumn and QFETCH carry values by meta type, which std::string needs declared before it can
// be a test column.
Q_DECLARE_METATYPE(std::string)

namespace {

QString fixture(const QString &name)
{
    // KELMORA_DUMPS must expand to a string literal, since QStringLiteral takes nothing else.
    return QStringLiteral(KELMORA_DUMPS) + "/" + name;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// run() fills this by position, so the order of the fields must match the order in its return
// statement.
struct Run {
    int exit = -1;
    QByteArray out, err;
};

// Arguments go to the program as a list, with no shell between, so paths need no quoting. The two
// output channels are read separately, which lets tests compare a dump on standard output while
// messages go to standard error.
Run run(const QString &program, const QStringList &arguments, const QString &input = {})
{
    QProcess process;
    // An empty input leaves standard input alone; otherwise the child reads the named file there,
    // as with a shell's "<".
    if (!input.isEmpty())
        process.setStandardInputFile(input);
    process.start(program, arguments);
    // The limit is in milliseconds: two minutes for one command.
    process.waitForFinished(120000);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

QStringList server(const std::string &database)
{
    // Both the mariadb client and the program under test are given these options, so they reach
    // the same server and database.
    return {"-S", QString::fromStdString(sandbox::socket()), "-uroot", "-D", QString::fromStdString(database)};
}

// Imports a dump as an administrator would, with the mariadb client.
void import(const std::string &database, const QString &dump)
{
    // The client accepts --no-defaults only as its first argument, so it stands before the server
    // options. It keeps option files on the machine from changing how the dump is imported.
    const Run imported = run("mariadb", QStringList{"--no-defaults"} + server(database), dump);
    QVERIFY2(imported.exit == 0, imported.err.constData());
}

} // namespace

// fix-dump against the server: importing its output gives the rows that
// fix gives on the imported input, byte for byte.
class TestFixDump : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the tests, so admin_ exists by the time they ask for
    // databases.
    void initTestCase();
    void roundTrip_data();
    void roundTrip();
    void convertedImport();
    void exitStatus();
    void fromStandardInput();

private:
    std::unique_ptr<sandbox::Admin> admin_;
    QTemporaryDir dir_;
};

void TestFixDump::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
    QVERIFY(dir_.isValid());
}

void TestFixDump::roundTrip_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<std::string>("table");
    QTest::addColumn<QStringList>("columns");
    const QStringList posts{"title", "body", "meta", "doc"};
    QTest::newRow("mariadb-dump, extended") << "extended.sql" << std::string("posts") << posts;
    QTest::newRow("mariadb-dump --skip-extended-insert") << "skip-extended.sql" << std::string("posts") << posts;
    QTest::newRow("phpMyAdmin") << "phpmyadmin.sql" << std::string("posts") << posts;
    // In this SQL mode a backslash in a string literal is an ordinary character, so the literals
    // must be read by other rules than in the rows above.
    QTest::newRow("NO_BACKSLASH_ESCAPES") << "no-backslash-escapes.sql" << std::string("notes")
                                         << QStringList{"text", "path"};
}

void TestFixDump::roundTrip()
{
    QFETCH(QString, file);
    QFETCH(std::string, table);
    QFETCH(QStringList, columns);
    const std::string fixed = admin_->freshDatabase("dump_fixed");
    import(fixed, fixture(file));
    // Counted before fix runs, so that the later comparison shows whether fix lost or added rows.
    const std::string before = admin_->rows("SELECT COUNT(*) FROM `" + fixed + "`.`" + table + "`")[0][0].value();
    // One fix run per column, all on the same database; the rows are read after the last one.
    for (const QString &column : columns) {
        const Run fix = run(KELMORA_CLI, QStringList{"fix", "-t", QString::fromStdString(table), "-c", column,
                                                     "--execute", "--no-backup", "-q"}
                                             + server(fixed));
        QVERIFY2(fix.exit == 0, fix.err.constData());
    }

    const QString out = dir_.filePath(file + ".out.sql");
    // fix-dump reads the fixture itself, not the database just fixed, so neither path can pass its
    // result to the other.
    const Run dump = run(KELMORA_CLI, {"fix-dump", fixture(file), "-o", out});
    QVERIFY2(dump.exit == 0, dump.err.constData());
    const std::string repaired = admin_->freshDatabase("dump_repaired");
    import(repaired, out);

    const auto everything = [&](const std::string &database) {
        // Sorting by the first column keeps the comparison free of the order in which the server
        // happens to return rows.
        return admin_->rows("SELECT * FROM `" + database + "`.`" + table + "` ORDER BY 1");
    };
    const std::vector<sandbox::Row> expected = everything(fixed);
    // The count came back from the server as text, so the size is turned into text too.
    QCOMPARE(std::to_string(expected.size()), before);
    QCOMPARE(everything(repaired), expected);
    // The repair did something, and the dump's own definition came through.
    const std::string raw = admin_->freshDatabase("dump_raw");
    import(raw, fixture(file));
    // Without this, two commands that both left the text alone would agree and pass.
    QVERIFY(everything(raw) != expected);
    // SHOW CREATE TABLE returns the table's name in cell 0 and its definition in cell 1. The names
    // match in both databases, so the definitions can be compared as they are.
    QCOMPARE(admin_->rows("SHOW CREATE TABLE `" + repaired + "`.`" + table + "`")[0][1],
             admin_->rows("SHOW CREATE TABLE `" + fixed + "`.`" + table + "`")[0][1]);
}

// A latin1 table holding UTF-8 bytes, converted in the dump, imports as
// utf8mb4 with the text those bytes stand for; the refused table stays.
void TestFixDump::convertedImport()
{
    const QString out = dir_.filePath("latin1.out.sql");
    const QString report = dir_.filePath("latin1.json");
    const Run dump = run(KELMORA_CLI, {"fix-dump", fixture("latin1.sql"), "-o", out, "--convert", "--report", report,
                                       "-q"});
    QVERIFY2(dump.exit == 0, dump.err.constData());
    // With -q even the refused table is not mentioned on standard error; the refusal is looked for
    // in the JSON report below.
    QVERIFY(dump.err.isEmpty());
    const std::string database = admin_->freshDatabase("dump_convert");
    import(database, out);
    // Joining the names in id order checks three rows as one string: two that needed conversion
    // and one plain ASCII name that must stay the same.
    QCOMPARE(admin_->value("SELECT GROUP_CONCAT(name ORDER BY id) FROM `" + database + "`.legacy"),
             std::optional<std::string>("Café,plain,Señor"));
    const auto charset = [&](const std::string &table, const std::string &column) {
        return admin_->value("SELECT CHARACTER_SET_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '"
                             + database + "' AND TABLE_NAME = '" + table + "' AND COLUMN_NAME = '" + column + "'");
    };
    QCOMPARE(charset("legacy", "note"), std::optional<std::string>("utf8mb4"));
    QCOMPARE(charset("wide", "code"), std::optional<std::string>("latin1"));
    // Left in latin1, its text is repaired as fix repairs it there: "ÃƒÅ“ber"
    // (stored C3 83 C5 93 ...) becomes "Über", latin1's DC.
    QCOMPARE(admin_->value("SELECT HEX(code) FROM `" + database + "`.wide WHERE id = 1"),
             std::optional<std::string>("DC626572"));
    const QJsonObject json = QJsonDocument::fromJson(fileBytes(report)).object();
    const QJsonArray tables = json["tables"].toArray();
    QCOMPARE(tables.size(), 2);
    QCOMPARE(tables[0].toObject()["table"].toString(), "legacy");
    QVERIFY(tables[0].toObject()["conversion"].toObject()["converted"].toBool());
    QVERIFY(tables[1].toObject()["conversion"].toObject()["refused"].toString().contains("3200 bytes"));
    QCOMPARE(json["values_decided"].toString(), "by column");
}

// The program's exit codes, as checked here: 0 for success, 2 when it stops without doing the
// work, 3 when it writes a dump but met a problem in the input.
void TestFixDump::exitStatus()
{
    // A cut dump: the problem named with its line and byte, the rest passed
    // through, exit 3.
    const QString cutOut = dir_.filePath("cut.out.sql");
    const Run cut = run(KELMORA_CLI, {"fix-dump", fixture("cut.sql"), "-o", cutOut});
    QCOMPARE(cut.exit, 3);
    QVERIFY2(cut.err.contains("line 50, byte "), cut.err.constData());
    QVERIFY(cut.err.contains("does not end"));
    const QByteArray input = fileBytes(fixture("cut.sql"));
    // The tail from the line starting with "(3," must end the output byte for byte, which shows
    // that nothing after that point was dropped or changed.
    QVERIFY(fileBytes(cutOut).endsWith(input.mid(input.indexOf("\n(3,"))));

    // -o naming the input is refused, and the input stays.
    const QString copy = dir_.filePath("copy.sql");
    QFile::copy(fixture("extended.sql"), copy);
    // The "/./" spells the same file differently from the input argument, so comparing the two
    // paths as text would not catch it.
    const Run same = run(KELMORA_CLI, {"fix-dump", copy, "-o", dir_.path() + "/./copy.sql"});
    QCOMPARE(same.exit, 2);
    QVERIFY(same.err.contains("-o names the input itself"));
    QCOMPARE(fileBytes(copy), fileBytes(fixture("extended.sql")));

    // An input that cannot be read stops it.
    const Run missing = run(KELMORA_CLI, {"fix-dump", dir_.filePath("none.sql")});
    QCOMPARE(missing.exit, 2);
    QVERIFY(missing.err.contains("Cannot open"));

    // --report-only writes no dump.
    const Run reportOnly = run(KELMORA_CLI, {"fix-dump", fixture("extended.sql"), "--report-only"});
    QCOMPARE(reportOnly.exit, 0);
    // Without -o a dump would go to standard output, so empty output shows that none was written.
    QVERIFY(reportOnly.out.isEmpty());
    QVERIFY(reportOnly.err.contains("posts.title: 10 values, 4 changed."));
}

// From a pipe, each value decides alone, and the report says so; the dump
// goes to standard output.
void TestFixDump::fromStandardInput()
{
    const QString report = dir_.filePath("pipe.json");
    // The input is compressed and "-" gives no file name, so compression has to be recognised from
    // the bytes themselves.
    const Run piped = run(KELMORA_CLI, {"fix-dump", "-", "--report", report}, fixture("extended.sql.gz"));
    QCOMPARE(piped.exit, 0);
    QVERIFY(piped.err.contains("read once from standard input: each value decided alone."));
    const Run file = run(KELMORA_CLI, {"fix-dump", fixture("extended.sql")});
    // For this fixture, deciding value by value gives the same dump as reading the plain file by
    // name.
    QCOMPARE(piped.out, file.out);
    QCOMPARE(QJsonDocument::fromJson(fileBytes(report)).object()["values_decided"].toString(), "alone");
}

// No application object is created; run() blocks until the child ends and needs no event loop.
QTEST_APPLESS_MAIN(TestFixDump)
#include "tst_FixDump.moc"
