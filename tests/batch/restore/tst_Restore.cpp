#include "BackupFile.h"
#include "BatchConnection.h"
#include "Exception.h"
#include "Restore.h"
#include "TableShape.h"
#include "support/JobSettings.h"
#include "support/Sandbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>

using namespace kelmora;

namespace {

// One backup line: row `id` went from `old` to `now`.
struct Line {
    int id = 0;
    std::string old, now;
};

std::string lineOf(const ColumnRef &ref, const Line &line)
{
    return BackupLine({ref, {"id"}, {{std::to_string(line.id)}, line.old, line.now}});
}

void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

void writeBackup(const std::string &path, const ColumnRef &ref, const std::vector<Line> &lines)
{
    std::string content;
    for (const Line &line : lines)
        content += lineOf(ref, line);
    writeFile(path, content);
}

struct Run {
    int exitCode = -1;
    QByteArray out, err;
};

Run runCli(const QStringList &arguments)
{
    QProcess process;
    process.start(KELMORA_CLI, arguments);
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

} // namespace

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<Line>)

class TestRestore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void counts_data();
    void counts();
    void badLinesSkipped();
    void intoAnotherDatabase();
    void cliTarget_data();
    void cliTarget();
    void refusedRowsNamed();
    void craftedFilesChangeNothing_data();
    void craftedFilesChangeNothing();
    void otherServerOnlyWhenAsked();
    void notABackup();
    void cliRefusals();
    void workersKeepEachRowsLinesInOrder();

private:
    // The rows of a table as "1=a,2=b".
    std::string content(const std::string &database, const std::string &table);
    std::string createTable(const std::string &database, const std::string &name, const std::string &rows,
                            const std::string &engine = "InnoDB");

    std::unique_ptr<sandbox::Admin> admin_;
    std::string db_;
};

void TestRestore::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
    db_ = admin_->freshDatabase("restore");
}

std::string TestRestore::content(const std::string &database, const std::string &table)
{
    return admin_->value("SELECT COALESCE(GROUP_CONCAT(id, '=', c ORDER BY id), '') FROM `" + database + "`.`" + table
                         + "`")
        .value_or("NULL");
}

std::string TestRestore::createTable(const std::string &database, const std::string &name, const std::string &rows,
                                     const std::string &engine)
{
    const std::string table = "`" + database + "`.`" + name + "`";
    admin_->exec("DROP TABLE IF EXISTS " + table);
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c VARCHAR(20)) ENGINE=" + engine);
    if (!rows.empty())
        admin_->exec("INSERT INTO " + table + " VALUES " + rows);
    return table;
}

void TestRestore::counts_data()
{
    QTest::addColumn<std::string>("engine");
    QTest::addColumn<std::string>("rows");
    QTest::addColumn<std::vector<Line>>("lines");
    QTest::addColumn<int>("restored");
    QTest::addColumn<int>("notWritten");
    QTest::addColumn<int>("conflicts");
    QTest::addColumn<std::string>("after");
    // Last line first: C goes back to B, then B to A.
    QTest::newRow("fixed twice") << std::string("InnoDB") << std::string("(1, 'C'), (2, 'E')")
                                 << std::vector<Line>{{1, "A", "B"}, {2, "D", "E"}, {1, "B", "C"}} << 2 << 0 << 0
                                 << std::string("1=A,2=D");
    QTest::newRow("fixed twice, edited between") << std::string("InnoDB") << std::string("(1, 'C')")
                                                 << std::vector<Line>{{1, "A", "B"}, {1, "X", "C"}} << 0 << 0 << 1
                                                 << std::string("1=X");
    // A table without transactions has the line on the disk before its update.
    QTest::newRow("not written") << std::string("MyISAM") << std::string("(1, 'A'), (2, 'E')")
                                 << std::vector<Line>{{1, "A", "B"}, {2, "D", "E"}} << 1 << 1 << 0
                                 << std::string("1=A,2=D");
    QTest::newRow("fixed twice, second update not written")
        << std::string("MyISAM") << std::string("(1, 'B')") << std::vector<Line>{{1, "A", "B"}, {1, "B", "C"}} << 1
        << 0 << 0 << std::string("1=A");
    QTest::newRow("edited and deleted") << std::string("InnoDB") << std::string("(1, 'edited')")
                                        << std::vector<Line>{{1, "A", "B"}, {2, "D", "E"}} << 0 << 0 << 2
                                        << std::string("1=edited");
}

// The dry run counts what the executed restore then does, a row once
// however many lines name it; a second restore finds every row that went
// back holding its old value.
void TestRestore::counts()
{
    QFETCH(std::string, engine);
    QFETCH(std::string, rows);
    QFETCH(std::vector<Line>, lines);
    QFETCH(int, restored);
    QFETCH(int, notWritten);
    QFETCH(int, conflicts);
    QFETCH(std::string, after);
    createTable(db_, "counts", rows, engine);
    const std::string before = content(db_, "counts");
    QTemporaryDir dir;
    const std::string path = dir.filePath("backup.jsonl").toStdString();
    writeBackup(path, {db_, "counts", "c"}, lines);
    BatchConnection connection(sandbox::jobSettings(db_));

    RestoreTally dry;
    RestoreBackup(connection, path, {}, nullptr, nullptr, dry);
    QCOMPARE(dry.entries, lines.size());
    QCOMPARE(dry.restored, std::uint64_t(restored));
    QCOMPARE(dry.notWritten, std::uint64_t(notWritten));
    QCOMPARE(dry.conflicts, std::uint64_t(conflicts));
    QCOMPARE(content(db_, "counts"), before);

    RestoreSettings settings;
    settings.execute = true;
    settings.chunkSize = 1;
    RestoreTally executed;
    RestoreBackup(connection, path, settings, nullptr, nullptr, executed);
    QCOMPARE(executed.entries, dry.entries);
    QCOMPARE(executed.restored, dry.restored);
    QCOMPARE(executed.notWritten, dry.notWritten);
    QCOMPARE(executed.conflicts, dry.conflicts);
    QCOMPARE(executed.failed, 0u);
    QCOMPARE(content(db_, "counts"), after);

    RestoreTally again;
    RestoreBackup(connection, path, settings, nullptr, nullptr, again);
    QCOMPARE(again.restored, 0u);
    QCOMPARE(again.notWritten, executed.restored + executed.notWritten);
    QCOMPARE(again.conflicts, executed.conflicts);
    QCOMPARE(content(db_, "counts"), after);
}

// Every whole line goes back; the unparsable and the cut line are named.
void TestRestore::badLinesSkipped()
{
    createTable(db_, "bad", "(1, 'new 1'), (2, 'new 2'), (3, 'new 3'), (4, 'new 4')");
    QTemporaryDir dir;
    const std::string path = dir.filePath("backup.jsonl").toStdString();
    const ColumnRef ref{db_, "bad", "c"};
    writeFile(path, lineOf(ref, {1, "old 1", "new 1"}) + "{\"database\":\n" + lineOf(ref, {2, "old 2", "new 2"})
                        + lineOf(ref, {3, "old 3", "new 3"}) + lineOf(ref, {4, "old 4", "new 4"}).substr(0, 40));
    BatchConnection connection(sandbox::jobSettings(db_));
    RestoreSettings settings;
    settings.execute = true;
    RestoreTally tally;
    RestoreBackup(connection, path, settings, nullptr, nullptr, tally);
    QCOMPARE(tally.entries, 3u);
    QCOMPARE(tally.restored, 3u);
    QCOMPARE(tally.badLines.size(), 2u);
    QCOMPARE(tally.badLines[0].number, 2u);
    QCOMPARE(tally.badLines[1].number, 5u);
    QVERIFY(tally.badLines[1].reason.starts_with("cut off"));
    QCOMPARE(content(db_, "bad"), std::string("1=old 1,2=old 2,3=old 3,4=new 4"));
}

void TestRestore::intoAnotherDatabase()
{
    const std::string other = admin_->freshDatabase("restoreinto");
    createTable(db_, "moved", "(1, 'new 1')");
    createTable(other, "moved", "(1, 'new 1')");
    QTemporaryDir dir;
    const std::string path = dir.filePath("backup.jsonl").toStdString();
    writeBackup(path, {db_, "moved", "c"}, {{1, "old 1", "new 1"}});
    BatchConnection connection(sandbox::jobSettings(db_));
    RestoreSettings settings;
    settings.database = other;
    settings.execute = true;
    RestoreTally tally;
    RestoreBackup(connection, path, settings, nullptr, nullptr, tally);
    QCOMPARE(tally.restored, 1u);
    QCOMPARE(tally.tables.size(), 1u);
    QCOMPARE(tally.tables[0].database, other);
    QCOMPARE(tally.tables[0].table, std::string("moved"));
    QCOMPARE(content(other, "moved"), std::string("1=old 1"));
    QCOMPARE(content(db_, "moved"), std::string("1=new 1"));
}

void TestRestore::cliTarget_data()
{
    QTest::addColumn<bool>("onCommandLine");
    QTest::addColumn<bool>("inOptionFile");
    QTest::newRow("-D names the target") << true << true;
    QTest::newRow("an option file's database does not") << false << true;
    QTest::newRow("no database anywhere") << false << false;
}

// Only a database named with -D redirects a restore.
void TestRestore::cliTarget()
{
    QFETCH(bool, onCommandLine);
    QFETCH(bool, inOptionFile);
    const std::string own = admin_->freshDatabase("restoreown");
    const std::string other = admin_->freshDatabase("restoreother");
    createTable(own, "t", "(1, 'new 1')");
    createTable(other, "t", "(1, 'new 1')");
    QTemporaryDir dir;
    const std::string path = dir.filePath("backup.jsonl").toStdString();
    writeBackup(path, {own, "t", "c"}, {{1, "old 1", "new 1"}});
    QFile options(dir.filePath("my.cnf"));
    QVERIFY(options.open(QIODevice::WriteOnly));
    options.write(QByteArray::fromStdString("[client]\nuser=root\nsocket=" + sandbox::socket() + "\n"
                                            + (inOptionFile ? "database=" + other + "\n" : std::string())));
    options.close();
    QStringList arguments{"restore", QString::fromStdString(path), "--execute", "--format", "json", "--defaults-file",
                          options.fileName()};
    if (onCommandLine)
        arguments << "-D" << QString::fromStdString(other);

    const Run restore = runCli(arguments);
    QCOMPARE(restore.exitCode, 0);
    const std::string target = onCommandLine ? other : own;
    const QJsonObject report = QJsonDocument::fromJson(restore.out).object();
    QCOMPARE(report["database"].toString().toStdString(), target);
    QCOMPARE(report["tables"].toArray(),
             (QJsonArray{QJsonObject{{"database", QString::fromStdString(target)}, {"table", "t"}}}));
    QCOMPARE(report["restored"].toInt(), 1);
    QCOMPARE(content(target, "t"), std::string("1=old 1"));
    QCOMPARE(content(onCommandLine ? own : other, "t"), std::string("1=new 1"));
}

// A row the server refuses is named with its message and sets the exit
// code; the other rows go back.
void TestRestore::refusedRowsNamed()
{
    createTable(db_, "refused", "(1, 'new 1'), (2, 'new 2'), (3, 'new 3')");
    QTemporaryDir dir;
    const std::string path = dir.filePath("backup.jsonl").toStdString();
    writeBackup(path, {db_, "refused", "c"},
                {{1, "old 1", "new 1"}, {2, "an old value far too long for the column", "new 2"}, {3, "old 3", "new 3"}});
    const QStringList arguments{"restore", QString::fromStdString(path), "--execute", "-S",
                                QString::fromStdString(sandbox::socket()), "-uroot", "-D", QString::fromStdString(db_)};

    const Run text = runCli(arguments);
    QCOMPARE(text.exitCode, 3);
    QVERIFY2(text.out.contains(", 1 failed.\nFailed rows, with the server's reason:\n  refused.c id=2: "),
             text.out.constData());
    QCOMPARE(content(db_, "refused"), std::string("1=old 1,2=new 2,3=old 3"));

    admin_->exec("UPDATE `" + db_ + "`.refused SET c = CONCAT('new ', id)");
    const Run json = runCli(arguments + QStringList{"--format", "json"});
    QCOMPARE(json.exitCode, 3);
    const QJsonObject report = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(report["restored"].toInt(), 2);
    QCOMPARE(report["failed"].toInt(), 1);
    const QJsonObject failure = report["failures"].toArray().at(0).toObject();
    QCOMPARE(failure["key"].toObject(), (QJsonObject{{"id", "2"}}));
    QVERIFY2(failure["message"].toString().contains("too long"), qPrintable(failure["message"].toString()));
}

// The header of a fix of `column` of `table` (keyed by id) on the sandbox.
std::string headerOf(BatchConnection &connection, const std::string &database, const std::string &table,
                     const std::string &column = "c")
{
    TableShape shape;
    shape.keyName = "PRIMARY";
    shape.keyColumns = {"id"};
    return BackupHeaderLine(MakeBackupHeader(connection, BackupKind::Fix, database, table, {column}, shape));
}

// A backup line as an attacker writes it: any database, table, column and key.
std::string forgedLine(const std::string &database, const std::string &table, const std::string &column,
                       const std::vector<std::string> &keyColumns, const std::vector<std::string> &key,
                       const std::string &old, const std::string &now)
{
    return BackupLine({{database, table, column}, keyColumns, {key, old, now}});
}

void TestRestore::craftedFilesChangeNothing_data()
{
    QTest::addColumn<std::string>("content"); // $H: the genuine header, $L: the genuine line, $V: the database
    QTest::addColumn<std::uint64_t>("refusedLine");
    QTest::newRow("another table") << std::string("$H$L{victim c}") << std::uint64_t{3};
    QTest::newRow("a system schema") << std::string("$H$L{global_priv}") << std::uint64_t{3};
    QTest::newRow("a header naming a system schema") << std::string("{mysql header}{global_priv}") << std::uint64_t{1};
    QTest::newRow("another column") << std::string("$H$L{crafted d}") << std::uint64_t{3};
    QTest::newRow("another key") << std::string("$H$L{crafted c by code}") << std::uint64_t{3};
    QTest::newRow("a line before the header") << std::string("$L$H$L") << std::uint64_t{1};
    QTest::newRow("a cut header") << std::string("{cut header}$L") << std::uint64_t{1};
    QTest::newRow("a second section of another table") << std::string("$H$L{victim header}$L") << std::uint64_t{4};
    QTest::newRow("a headerless file naming two tables") << std::string("$L{victim c}") << std::uint64_t{2};
    QTest::newRow("a headerless file naming a system schema") << std::string("{global_priv}$L") << std::uint64_t{1};
}

// Whatever a file names, a refused line means nothing of the file is
// written: neither the rows its header points to nor any other.
void TestRestore::craftedFilesChangeNothing()
{
    QFETCH(std::string, content);
    QFETCH(std::uint64_t, refusedLine);
    createTable(db_, "crafted", "(1, 'new 1')");
    admin_->exec("DROP TABLE IF EXISTS `" + db_ + "`.victim");
    admin_->exec("CREATE TABLE `" + db_ + "`.victim (id INT PRIMARY KEY, code INT UNIQUE, c VARCHAR(20), "
                 "d VARCHAR(20))");
    admin_->exec("INSERT INTO `" + db_ + "`.victim VALUES (1, 1, 'now', 'now')");
    admin_->exec("ALTER TABLE `" + db_ + "`.crafted ADD d VARCHAR(20) DEFAULT 'now', ADD code INT UNIQUE");
    admin_->exec("UPDATE `" + db_ + "`.crafted SET code = 1");
    // The rows a forged line aims at; other tests add and drop users of their
    // own meanwhile.
    const auto privileges = [&] {
        return admin_->rows("SELECT Host, User, Priv FROM mysql.global_priv WHERE User IN ('plain', 'root') ORDER BY 1, 2");
    };
    const auto victim = [&] { return admin_->rows("SELECT * FROM `" + db_ + "`.victim"); };
    const auto crafted = [&] { return admin_->rows("SELECT * FROM `" + db_ + "`.crafted"); };
    const auto privilegesBefore = privileges();
    const auto victimBefore = victim();
    const auto craftedBefore = crafted();

    BatchConnection connection(sandbox::jobSettings(db_));
    const std::string root = admin_->value("SELECT Priv FROM mysql.global_priv WHERE User = 'root' AND Host = 'localhost'")
                                 .value_or("{}");
    const std::map<std::string, std::string> parts{
        {"$H", headerOf(connection, db_, "crafted")},
        {"$L", forgedLine(db_, "crafted", "c", {"id"}, {"1"}, "old 1", "new 1")},
        {"{victim c}", forgedLine(db_, "victim", "c", {"id"}, {"1"}, "stolen", "now")},
        {"{crafted d}", forgedLine(db_, "crafted", "d", {"id"}, {"1"}, "stolen", "now")},
        {"{crafted c by code}", forgedLine(db_, "crafted", "c", {"code"}, {"1"}, "stolen", "new 1")},
        {"{global_priv}", forgedLine("mysql", "global_priv", "Priv", {"Host", "User"}, {"%", "plain"},
                                     R"({"access":18446744073709551615})", root)},
        {"{mysql header}", headerOf(connection, "mysql", "global_priv", "Priv")},
        {"{victim header}", headerOf(connection, db_, "victim")},
        {"{cut header}", headerOf(connection, db_, "crafted").substr(0, 40) + "\n"},
    };
    std::string file;
    for (std::size_t at = 0; at < content.size();) {
        const auto part = std::find_if(parts.begin(), parts.end(),
                                       [&](const auto &p) { return content.compare(at, p.first.size(), p.first) == 0; });
        QVERIFY2(part != parts.end(), content.c_str());
        file += part->second;
        at += part->first.size();
    }
    QTemporaryDir dir;
    const std::string path = dir.filePath("crafted.jsonl").toStdString();
    writeFile(path, file);

    for (const bool execute : {false, true}) {
        RestoreSettings settings;
        settings.execute = execute;
        RestoreTally tally;
        RestoreBackup(connection, path, settings, nullptr, nullptr, tally);
        QVERIFY(!tally.refusals.empty());
        QCOMPARE(tally.refusals.front().number, refusedLine);
        QCOMPARE(tally.restored, 0u);
        QCOMPARE(tally.entries, 0u);
    }
    // Nor do workers, nor a restore into another database.
    RestoreSettings elsewhere;
    elsewhere.execute = true;
    elsewhere.database = db_;
    RestoreTally tally;
    RestoreBackupInParallel(connection, sandbox::jobSettings(db_), path, elsewhere, nullptr, 4, nullptr, nullptr, tally);
    QVERIFY(!tally.refusals.empty());
    QCOMPARE(privileges(), privilegesBefore);
    QCOMPARE(victim(), victimBefore);
    QCOMPARE(crafted(), craftedBefore);
}

// The nodes' names differ, the file is the same: a backup made on another
// server is refused, and restored only when asked for.
void TestRestore::otherServerOnlyWhenAsked()
{
    createTable(db_, "elsewhere", "(1, 'new 1')");
    BatchConnection connection(sandbox::jobSettings(db_));
    TableShape shape;
    shape.keyName = "PRIMARY";
    shape.keyColumns = {"id"};
    BackupHeader header = MakeBackupHeader(connection, BackupKind::Fix, db_, "elsewhere", {"c"}, shape);
    const std::string here = header.server.name();
    header.server.serverId += 1000;
    QTemporaryDir dir;
    const std::string path = dir.filePath("elsewhere.jsonl").toStdString();
    writeFile(path, BackupHeaderLine(header) + forgedLine(db_, "elsewhere", "c", {"id"}, {"1"}, "old 1", "new 1"));

    RestoreSettings settings;
    settings.execute = true;
    RestoreTally refused;
    RestoreBackup(connection, path, settings, nullptr, nullptr, refused);
    QCOMPARE(refused.refusals.size(), 1u);
    QCOMPARE(refused.refusals[0].number, 1u);
    QCOMPARE(refused.server, here);
    QCOMPARE(refused.madeOn, std::vector<std::string>{header.server.name()});
    QCOMPARE(content(db_, "elsewhere"), std::string("1=new 1"));

    settings.otherServer = true;
    RestoreTally restored;
    RestoreBackup(connection, path, settings, nullptr, nullptr, restored);
    QVERIFY(restored.refusals.empty());
    QCOMPARE(restored.madeOn, std::vector<std::string>{header.server.name()});
    QCOMPARE(restored.restored, 1u);
    QCOMPARE(content(db_, "elsewhere"), std::string("1=old 1"));
}

void TestRestore::notABackup()
{
    QTemporaryDir dir;
    BatchConnection connection(sandbox::jobSettings(db_));
    for (const std::string &text : {std::string(), std::string("just text\n[1,2]\n")}) {
        const std::string path = dir.filePath("other.txt").toStdString();
        writeFile(path, text);
        RestoreTally tally;
        try {
            RestoreBackup(connection, path, {}, nullptr, nullptr, tally);
            QFAIL("a file with no backup line was restored");
        } catch (const EInOutError &e) {
            QCOMPARE(e.message(), "\"" + path + "\" is not a Kelmora backup.");
        }
    }
}

// Refused lines: exit 2, each named, the dry run too; lines that cannot be
// read in a file otherwise accepted: exit 3, each named.
void TestRestore::cliRefusals()
{
    createTable(db_, "clirefused", "(1, 'new 1'), (2, 'new 2')");
    BatchConnection connection(sandbox::jobSettings(db_));
    QTemporaryDir dir;
    const std::string refused = dir.filePath("refused.jsonl").toStdString();
    const std::string unreadable = dir.filePath("unreadable.jsonl").toStdString();
    const std::string line1 = forgedLine(db_, "clirefused", "c", {"id"}, {"1"}, "old 1", "new 1");
    writeFile(refused, headerOf(connection, db_, "clirefused") + line1
                           + forgedLine("mysql", "user", "authentication_string", {"Host", "User"}, {"%", "x"}, "", ""));
    writeFile(unreadable, headerOf(connection, db_, "clirefused") + line1 + "garbage\n"
                              + forgedLine(db_, "clirefused", "c", {"id"}, {"2"}, "old 2", "new 2"));
    const QStringList login{"-S", QString::fromStdString(sandbox::socket()), "-uroot"};

    for (const QString &execute : {QString(), QStringLiteral("--execute")}) {
        QStringList arguments{"restore", QString::fromStdString(refused)};
        if (!execute.isEmpty())
            arguments << execute;
        const Run run = runCli(arguments + login);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.out.contains("refused, nothing of it was written"), run.out.constData());
        QVERIFY2(run.out.contains("Line 3 refused: names the system schema `mysql`"), run.out.constData());
    }
    const Run json = runCli(QStringList{"restore", QString::fromStdString(refused), "--format", "json"} + login);
    QCOMPARE(json.exitCode, 2);
    const QJsonArray lines = QJsonDocument::fromJson(json.out).object()["refused_lines"].toArray();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].toObject()["line"].toInt(), 3);
    QCOMPARE(content(db_, "clirefused"), std::string("1=new 1,2=new 2"));

    const Run partly = runCli(QStringList{"restore", QString::fromStdString(unreadable), "--execute"} + login);
    QCOMPARE(partly.exitCode, 3);
    QVERIFY2(partly.out.contains("Line 3 cannot be read, skipped"), partly.out.constData());
    QCOMPARE(content(db_, "clirefused"), std::string("1=old 1,2=old 2"));
}

// Three workers share the rows of a composite key; the rows whose value was
// fixed twice (two lines, far apart in the file) go back to their first
// value, and the counts are those of a restore on one connection.
void TestRestore::workersKeepEachRowsLinesInOrder()
{
    const std::string table = "`" + db_ + "`.`workers`";
    admin_->exec("CREATE TABLE " + table + " (a INT, b VARCHAR(10), c VARCHAR(40), PRIMARY KEY (a, b))");
    constexpr int Rows = 6000;
    // Every third row was fixed twice: first to "one N", later to "two N".
    admin_->exec("INSERT INTO " + table + " SELECT seq % 7, CONCAT('k', seq), CONCAT(IF(seq % 3 = 0, 'two ', 'one '), "
                 "seq) FROM `" + db_ + "`.seq_1_to_" + std::to_string(Rows));
    const ColumnRef ref{db_, "workers", "c"};
    const auto line = [&](int n, const char *old, const char *now) {
        return BackupLine({ref, {"a", "b"}, {{std::to_string(n % 7), "k" + std::to_string(n)},
                                             old + std::to_string(n), now + std::to_string(n)}});
    };
    std::string content;
    for (int n = 1; n <= Rows; ++n)
        content += line(n, "zero ", "one ");
    for (int n = 3; n <= Rows; n += 3)
        content += line(n, "one ", "two ");
    QTemporaryDir dir;
    const std::string path = dir.filePath("backup.jsonl").toStdString();
    writeFile(path, content);
    const auto firstValues = [&] {
        return admin_->value("SELECT COUNT(*) FROM " + table + " WHERE c = CONCAT('zero ', SUBSTRING(b, 2))");
    };
    BatchConnection connection(sandbox::jobSettings(db_));

    RestoreSettings settings;
    RestoreTally dry;
    RestoreBackupInParallel(connection, sandbox::jobSettings(db_), path, settings, nullptr, 3, nullptr, nullptr, dry);
    QCOMPARE(dry.entries, std::uint64_t(Rows + Rows / 3));
    QCOMPARE(dry.restored, std::uint64_t(Rows));
    QCOMPARE(firstValues(), std::optional<std::string>("0"));

    settings.execute = true;
    RestoreTally executed;
    RestoreBackupInParallel(connection, sandbox::jobSettings(db_), path, settings, nullptr, 3, nullptr, nullptr,
                            executed);
    QCOMPARE(executed.entries, dry.entries);
    QCOMPARE(executed.restored, std::uint64_t(Rows));
    QCOMPARE(executed.notWritten + executed.conflicts + executed.failed, 0u);
    QCOMPARE(firstValues(), std::optional<std::string>(std::to_string(Rows)));
    QCOMPARE(admin_->value("SELECT COUNT(DISTINCT thread_id) FROM mysql.general_log WHERE argument LIKE "
                           + admin_->quote("UPDATE `" + db_ + "`.`workers`%")),
             std::optional<std::string>("3"));

    // Run again, it finds every row back already.
    RestoreTally again;
    RestoreBackupInParallel(connection, sandbox::jobSettings(db_), path, settings, nullptr, 3, nullptr, nullptr, again);
    QCOMPARE(again.restored, 0u);
    QCOMPARE(again.notWritten, std::uint64_t(Rows));
    QCOMPARE(firstValues(), std::optional<std::string>(std::to_string(Rows)));
}

QTEST_GUILESS_MAIN(TestRestore)
#include "tst_Restore.moc"
