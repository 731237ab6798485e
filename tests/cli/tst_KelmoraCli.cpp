/*
 * Runs the built command line as a child process against a sandbox server and checks what a user
 * or a script gets: exit status, text and JSON reports, backup files and the rows left in the
 * tables. A test that fills tables does so in a database of its own, through the shared admin_
 * connection, then calls run() and reads the tables back. Tests of terminal behaviour use
 * TerminalRun, and one drives a QProcess itself to cut its connection midway. The fixture for fix
 * --all and its tests stand after the main macro.
 */
#include "support/Sandbox.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// é is C3 A9 in UTF-8. Read as latin1 these bytes are Ã and ©, which UTF-8 writes as C3 83 and C2
// A9: 7 bytes for the whole word instead of 5. The lengths in the serialized values below rest on
// this.
const std::string Broken = "Caf\xC3\x83\xC2\xA9"; // "CafÃ©"
const std::string Fixed = "Caf\xC3\xA9";          // "Café"
// A report's count of serialized values left alone, where there are none.
const QJsonObject NoneLeftSerialized{{"count", 0}, {"examples", QJsonArray{}}};
// A report's connection over the sandbox's socket, and its text line.
const QJsonObject InClear{{"encrypted", false}, {"tls_version", QJsonValue::Null}};
const QByteArray InClearLine = "Connection: not encrypted\n";

struct Run {
    int exitCode = -1;
    QByteArray out, err;
};

QStringList connectionTo(const std::string &database)
{
    // The options name root on the sandbox's socket and no password, so that no run stops to ask
    // for one.
    return {"-S", QString::fromStdString(sandbox::socket()), "-uroot", "-D", QString::fromStdString(database)};
}

// QVERIFY leaves this helper alone, not the test that called it: after a failed start the test is
// marked as failed and its next lines still run.
void start(QProcess &process, const QStringList &arguments)
{
    process.start(KELMORA_CLI, arguments);
    QVERIFY(process.waitForStarted());
}

// Waits up to two minutes and then collects both streams. QProcess reads them while it waits, so a
// long report cannot block the child on a full pipe. A child ended by a signal gives -1, which no
// normal exit can return.
Run run(const QStringList &arguments)
{
    QProcess process;
    process.start(KELMORA_CLI, arguments);
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// Text that is no JSON object gives an empty object, and lookups in it give 0, an empty string or
// an empty array instead of an error.
QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// The command line on a pseudo-terminal of its own, as someone at a terminal
// runs it: standard input, output and error, and /dev/tty, are the terminal.
class TerminalRun {
public:
    // Starts the program at once; started() tells whether that worked. The child's output waits in
    // the terminal until waitFor() or finish() reads it.
    explicit TerminalRun(const QStringList &arguments)
    {
        // Everything exec needs is ready before the fork.
        std::vector<QByteArray> storage{QByteArray(KELMORA_CLI)};
        for (const QString &argument : arguments)
            storage.push_back(argument.toUtf8());
        // The pointers are taken after all strings are in place. They point into storage, which
        // lives to the end of the constructor; the child has its own copy of that memory after the
        // fork.
        std::vector<char *> argv;
        for (QByteArray &argument : storage)
            argv.push_back(argument.data());
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        // forkpty opens the pair, forks and makes the far side the child's controlling terminal
        // and its three standard streams. The parent keeps the near side in terminal_ and talks to
        // the program through it.
        pid_ = ::forkpty(&terminal_, nullptr, nullptr, nullptr);
        // In the child execv returns only when it fails. _exit then ends the copy at once, without
        // running the exit handlers or flushing the buffers inherited from the test; 127 is what a
        // shell gives for a command it cannot run.
        if (pid_ == 0) {
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    // The object owns a process and a descriptor; a copy would kill and close them a second time.
    TerminalRun(const TerminalRun &) = delete;
    TerminalRun &operator=(const TerminalRun &) = delete;
    // A test that fails early leaves its program running, perhaps at a prompt, so it is killed and
    // reaped here. After finish() pid_ is -1 and there is nobody left to kill.
    ~TerminalRun()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0)
            ::close(terminal_);
    }

    // When forkpty fails it returns -1, and no test should go on to read from the terminal.
    bool started() const { return pid_ > 0 && terminal_ >= 0; }
    // Reads what the program shows until `text` appears; false when it ends
    // or a minute passes first.
    bool waitFor(const QByteArray &text)
    {
        // The search goes over all the output so far, so a text that came in two reads is found,
        // and so is one that an earlier call has already read.
        while (!output.contains(text))
            if (!readSome())
                return false;
        return true;
    }
    // Bytes written to the near side arrive at the program as if typed. The check makes sure that
    // all of them were accepted.
    void type(const QByteArray &keys) { QCOMPARE(::write(terminal_, keys.data(), static_cast<std::size_t>(keys.size())), keys.size()); }
    termios settings() const
    {
        // On Linux both sides of a pseudo-terminal share one set of settings, so asking the near
        // side shows what the program has set.
        termios settings{};
        ::tcgetattr(terminal_, &settings);
        return settings;
    }
    // Reads the rest of the output and waits for the end; the wait status.
    int finish()
    {
        // Reading comes before waiting: a program with more to say than the terminal holds would
        // block in its write, and waitpid would never return.
        while (readSome()) {
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The process is reaped and its number may be given to another one, so the destructor must
        // not signal it.
        pid_ = -1;
        return status;
    }

    QByteArray output;

private:
    bool readSome()
    {
        // The minute counts for one wait, not for the whole run; a program that keeps writing is
        // not cut off. A timeout and an error end the reading alike.
        pollfd ready{terminal_, POLLIN, 0};
        if (::poll(&ready, 1, 60000) != 1)
            return false;
        char buffer[4096];
        const ssize_t got = ::read(terminal_, buffer, sizeof buffer); // EIO once the program has closed it
        if (got <= 0)
            return false;
        output.append(buffer, got);
        return true;
    }

    // Until forkpty fills them in, -1 in both fields means nothing to close and nothing to kill.
    int terminal_ = -1;
    pid_t pid_ = -1;
};

} // namespace

class TestKelmoraCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void helpAndVersion();
    void scanCounts();
    void scanOfACleanDatabase();
    void scanOfAMissingTableRefused();
    void scanSideBySideAsInTurn_data();
    void scanSideBySideAsInTurn();
    void familiesAndHow();
    void lostBytes();
    void columnFamily();
    void columnFamilyAcrossWorkers();
    void dryRunWritesNothing();
    void executeThenRestoreRoundTrips();
    void restoreConflict();
    void systemSchemasLeftAlone_data();
    void systemSchemasLeftAlone();
    void optionFile();
    void optionFilesIncludedOrIgnored_data();
    void optionFilesIncludedOrIgnored();
    void wrongPassword();
    void killedRunCarriesOn();
    void failedRowsAreNamed();
    void controlsEscapedOnATerminal();
    void passwordPromptInterrupted();
    void fixAllOfAWordPressSite();
    void fixAllCarriesOn();
    void fixAllChoosesTables_data();
    void fixAllChoosesTables();

private:
    // One administrator connection serves all the tests. It prepares the tables and reads them
    // back, independently of the program under test.
    std::unique_ptr<sandbox::Admin> admin_;
};

void TestKelmoraCli::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
}

void TestKelmoraCli::helpAndVersion()
{
    const Run version = run({"--version"});
    QCOMPARE(version.exitCode, 0);
    QVERIFY(version.out.startsWith("kelmora-cli "));
    // The commands have a help text each, and the connection options have to be in all three.
    for (const char *command : {"scan", "fix", "restore"}) {
        const Run help = run({command, "--help"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(help.out.contains("--defaults-file"), command);
    }
    const QByteArray fixHelp = run({"fix", "--help"}).out;
    QVERIFY(fixHelp.contains("--chunk-size"));
    QVERIFY(fixHelp.contains("3 some rows failed"));
    QVERIFY(run({"--help"}).out.contains("Exit status of fix: 0 every planned row was written"));
    // A table alone is not enough for fix; a refused command line gives 2, the status also used
    // below for runs that cannot be carried out.
    QCOMPARE(run({"fix", "-t", "x"}).exitCode, 2);
}

// Every text column of every base table is counted, with the key that walks
// it (the primary key, or a UNIQUE index of NOT NULL columns); a table without
// either is skipped with its reason.
void TestKelmoraCli::scanCounts()
{
    const std::string db = admin_->freshDatabase("cliscan");
    const std::string b = admin_->quote(Broken), f = admin_->quote(Fixed);
    // Correct text and a NULL: both rows are counted, neither is to be changed.
    admin_->exec("CREATE TABLE `" + db + "`.clean (id INT PRIMARY KEY, t TEXT)");
    admin_->exec("INSERT INTO `" + db + "`.clean VALUES (1, " + f + "), (2, NULL)");
    // The JSON column is text to the scan and the INT column is not, so two of the three columns
    // beside the key are reported.
    admin_->exec("CREATE TABLE `" + db + "`.mixed (id INT PRIMARY KEY, a VARCHAR(20), j JSON, n INT)");
    admin_->exec("INSERT INTO `" + db + "`.mixed VALUES (1, " + b + ", '[\"" + Broken + "\"]', 1), (2, " + f
                 + ", NULL, 2), (3, '', '{}', 3)");
    admin_->exec("CREATE TABLE `" + db + "`.nokey (t TEXT)");
    admin_->exec("INSERT INTO `" + db + "`.nokey VALUES (" + b + ")");
    // The first two rows share a = 1, so the second key column is needed to tell them apart.
    admin_->exec("CREATE TABLE `" + db + "`.composite (a INT, b VARCHAR(5), t TEXT, PRIMARY KEY (a, b))");
    admin_->exec("INSERT INTO `" + db + "`.composite VALUES (1, 'x', " + b + "), (1, 'y', " + b + "), (2, 'x', 'ok')");
    // In a latin1 column Ã© is stored as C3 A9, which is also the UTF-8 spelling of é. The column
    // therefore holds UTF-8 bytes under the wrong name, and the text report below marks it.
    admin_->exec("CREATE TABLE `" + db + "`.latin (id INT PRIMARY KEY, t VARCHAR(20) CHARACTER SET latin1)");
    admin_->exec("INSERT INTO `" + db + "`.latin VALUES (1, " + b + ")");
    // There is no primary key, but code is unique and cannot be NULL, so it identifies a row just
    // as well.
    admin_->exec("CREATE TABLE `" + db + "`.uniq (code VARCHAR(5) NOT NULL, t TEXT, UNIQUE KEY uk_code (code))");
    admin_->exec("INSERT INTO `" + db + "`.uniq VALUES ('c1', " + b + ")");

    const Run scan = run(QStringList{"scan", "--format", "json"} + connectionTo(db));
    // 1 says that the scan found something to change. A database without mixed-up text gives 0.
    QCOMPARE(scan.exitCode, 1);
    const QJsonObject report = json(scan.out);
    QCOMPARE(report["database"].toString().toStdString(), db);
    QStringList counts;
    // Each column is reduced to one string, table.column changed/rows index(key columns), so a
    // single comparison covers the order, the counts and the key.
    for (const QJsonValue &column : report["columns"].toArray()) {
        const QJsonObject c = column.toObject();
        const QJsonObject key = c["key"].toObject();
        QStringList keyColumns;
        for (const QJsonValue &name : key["columns"].toArray())
            keyColumns << name.toString();
        counts << QString("%1.%2 %3/%4 %5(%6)").arg(c["table"].toString(), c["column"].toString())
                      .arg(c["changed"].toInt()).arg(c["rows"].toInt())
                      .arg(key["index"].toString(), keyColumns.join(','));
    }
    // composite.b and uniq.code hold text too but are part of the key that walks the table, and
    // they are not listed. nokey is missing here as it goes to the skipped tables.
    QCOMPARE(counts, (QStringList{"clean.t 0/2 PRIMARY(id)", "composite.t 2/3 PRIMARY(a,b)", "latin.t 1/1 PRIMARY(id)",
                                  "mixed.a 1/3 PRIMARY(id)", "mixed.j 1/3 PRIMARY(id)", "uniq.t 1/1 uk_code(code)"}));
    // Index 1 is composite.t, and its first example is the first row in key order. Key values are
    // strings in the report even where the column is an INT.
    const QJsonObject example = report["columns"].toArray()[1].toObject()["examples"].toArray()[0].toObject();
    QCOMPARE(example["key"].toObject(), (QJsonObject{{"a", "1"}, {"b", "x"}}));
    QCOMPARE(example["before"].toString(), QString::fromStdString(Broken));
    QCOMPARE(example["after"].toString(), QString::fromStdString(Fixed));
    // A whole table has no "column".
    const QJsonArray skipped = report["skipped"].toArray();
    QCOMPARE(skipped.size(), 1);
    // A QJsonObject gives its keys in alphabetical order, so the list can be compared as it is.
    QCOMPARE(skipped[0].toObject().keys(), (QStringList{"reason", "table"}));
    QCOMPARE(skipped[0]["table"].toString(), "nokey");
    // Taken from the JSON report and used again in the expected text below, so both formats must
    // give the same reason.
    const QByteArray reason = skipped[0]["reason"].toString().toUtf8();
    QVERIFY(reason.contains("no primary key"));
    QVERIFY(scan.err.isEmpty()); // no terminal, no progress

    // The same data as text, limited to two tables. The whole output is compared, so spacing, the
    // order of the sections and the closing connection line are all fixed here.
    const Run text = run(QStringList{"scan", "--tables", "latin,nokey"} + connectionTo(db));
    QCOMPARE(text.exitCode, 1);
    // The latin1 column holds UTF-8 bytes: marked, with the rows that show it.
    QCOMPARE(text.out, QByteArray("TABLE  COLUMN  CHARSET   ROWS  CHANGED  MIXED UP THROUGH\n"
                                  "latin  t       latin1 *     1        1  latin1\n"
                                  "\n"
                                  "* holds UTF-8 bytes under a single-byte character set: convert the column to "
                                  "utf8mb4 (kelmora-cli convert) before you fix it.\n"
                                  "\n"
                                  "latin.t (latin1): UTF-8 bytes 1, latin1 text 0, ASCII 0\n"
                                  "  UTF-8  id=1: ") + QByteArray::fromStdString(Broken + "  ->  " + Fixed)
                           + "\n\nlatin.t:\n  id=1: " + QByteArray::fromStdString(Broken + "  ->  " + Fixed)
                           + "\n\nlatin.t: the column's family is latin1: a value that two families repair alike is "
                             "repaired through latin1.\n"
                           + "\nSkipped:\n  nokey: " + reason + "\n" + InClearLine);
}

void TestKelmoraCli::scanOfACleanDatabase()
{
    const std::string db = admin_->freshDatabase("cliclean");
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, t TEXT)");
    admin_->exec("INSERT INTO `" + db + "`.t VALUES (1, " + admin_->quote(Fixed) + ")");
    // With nothing to change the status is 0, against 1 in the test above, so a script can tell
    // the two apart without reading the report.
    QCOMPARE(run(QStringList{"scan"} + connectionTo(db)).exitCode, 0);
}

// A table named that is not there stops the scan before it reads anything,
// even beside one that is: a typing error must not pass for a clean table.
void TestKelmoraCli::scanOfAMissingTableRefused()
{
    const std::string db = admin_->freshDatabase("climissing");
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, t TEXT)");
    admin_->exec("INSERT INTO `" + db + "`.t VALUES (1, " + admin_->quote(Broken) + ")");
    // t holds a value that a scan would report, so the empty output shows that t was not reported
    // on either.
    const Run scan = run(QStringList{"scan", "--tables", "t,nope"} + connectionTo(db));
    QCOMPARE(scan.exitCode, 2);
    QCOMPARE(scan.out, QByteArray());
    QCOMPARE(scan.err, QByteArray::fromStdString("kelmora-cli: database error: no such base table in " + db + ": nope\n"));
}

void TestKelmoraCli::scanSideBySideAsInTurn_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("text") << "text";
    QTest::newRow("json") << "json";
}

// Columns scanned side by side report what a scan of one column after the
// other reports, in the same order, though the first column takes longest.
void TestKelmoraCli::scanSideBySideAsInTurn()
{
    QFETCH(QString, format);
    const std::string db = admin_->freshDatabase("cliscanjobs");
    const std::string b = admin_->quote(Broken), f = admin_->quote(Fixed);
    // The first table in order is by far the largest, so with several jobs the small ones are done
    // before it. Its t has every fifth value mixed up, 8,000 of 40,000, and its u all of them.
    // MariaDB's sequence engine supplies the numbers without a table being created.
    admin_->exec("CREATE TABLE `" + db + "`.a_long (id INT PRIMARY KEY, t TEXT, u TEXT)");
    admin_->exec("INSERT INTO `" + db + "`.a_long SELECT seq, IF(seq % 5 = 0, " + b + ", " + f + "), CONCAT(" + b
                 + ", seq) FROM `" + db + "`.seq_1_to_40000");
    admin_->exec("CREATE TABLE `" + db + "`.b_short (id INT PRIMARY KEY, t VARCHAR(20), l VARCHAR(20) CHARACTER SET "
                 "latin1)");
    // Column l holds both kinds of latin1 content: row 1 has UTF-8 bytes and row 2 a single E9,
    // which is é in latin1.
    admin_->exec("INSERT INTO `" + db + "`.b_short VALUES (1, " + b + ", " + b + "), (2, 'x', X'E9')");
    // A table without a key has to turn up among the skipped ones in the same place too.
    admin_->exec("CREATE TABLE `" + db + "`.c_nokey (t TEXT)");
    admin_->exec("CREATE TABLE `" + db + "`.d_short (a INT, b VARCHAR(5), t TEXT, PRIMARY KEY (a, b))");
    admin_->exec("INSERT INTO `" + db + "`.d_short VALUES (1, 'x', " + b + "), (2, 'y', " + f + ")");

    const QStringList scan = QStringList{"scan", "--format", format} + connectionTo(db);
    // The run with one job is the measure for those with two and four; nothing here states the
    // figures themselves.
    const Run inTurn = run(scan + QStringList{"--jobs", "1"});
    QCOMPARE(inTurn.exitCode, 1);
    QVERIFY(inTurn.out.contains("d_short"));
    for (const char *jobs : {"2", "4"}) {
        const Run sideBySide = run(scan + QStringList{"--jobs", jobs});
        QCOMPARE(sideBySide.exitCode, inTurn.exitCode);
        // All bytes are compared, so counts, examples, notes and skipped tables must come in the
        // same order.
        QCOMPARE(sideBySide.out, inTurn.out);
    }
}

// UTF-8 sent through cp1251 loses 0x98, which the server stores as "?":
// scan and fix count such values, with examples, beside what they repair.
// A value whose family is not known (nothing undone in it, no --from) is
// not counted; fix still writes the rest of a value's repair.
void TestKelmoraCli::lostBytes()
{
    const std::string db = admin_->freshDatabase("clilost");
    const std::string table = "`" + db + "`.t";
    // As the server stores "Привет 😀" and "😀" sent through cp1251: the
    // emoji's third byte, 0x98, as "?".
    const std::string stored = "РџСЂРёРІРµС‚ рџ?Ђ";
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT)");
    // Row 3 is proper Russian with a question mark of its own. It must not be taken for a lost
    // byte in either run, not even once the family is given.
    admin_->exec("INSERT INTO " + table + " VALUES (1, " + admin_->quote(stored) + "), (2, " + admin_->quote("рџ?Ђ")
                 + "), (3, " + admin_->quote("Что? Да.") + ")");

    const Run scan = run(QStringList{"scan", "--format", "json"} + connectionTo(db));
    QCOMPARE(scan.exitCode, 1);
    const QJsonObject column = json(scan.out)["columns"].toArray()[0].toObject();
    // Row 1 alone is repaired, since its first word can be undone. That also reveals its family,
    // so the "?" in its second word counts as a lost byte. Row 2 has nothing that could be undone
    // and is not counted here.
    QCOMPARE(column["changed"].toInt(), 1);
    QCOMPARE(column["lost_bytes"].toObject(),
             (QJsonObject{{"count", 1},
                          {"examples", QJsonArray{QJsonObject{{"key", QJsonObject{{"id", "1"}}},
                                                              {"value", QString::fromStdString(stored)}}}}}));
    const Run text = run(QStringList{"scan"} + connectionTo(db));
    QVERIFY2(text.out.contains("\nt.c: 1 value lost bytes before it was read and cannot be fully repaired.\n  id=1: "
                               + QByteArray::fromStdString(stored) + "\n"),
             text.out.constData());

    // --from names the family for the whole column, so the emoji alone in row 2 can now be
    // recognised as damaged as well.
    const QStringList fix = QStringList{"fix", "-t", "t", "-c", "c", "--from", "cp1251"} + connectionTo(db);
    const Run dry = run(fix + QStringList{"--format", "json"});
    QCOMPARE(dry.exitCode, 0);
    const QJsonObject report = json(dry.out);
    QCOMPARE(report["changed"].toInt(), 1);
    // Rows 1 and 2. Counting a value as damaged does not make it a change, so changed above is
    // still 1.
    QCOMPARE(report["lost_bytes"]["count"].toInt(), 2);
    QTemporaryDir dir;
    const Run execute = run(fix + QStringList{"--execute", "--backup", dir.filePath("b.jsonl")});
    QCOMPARE(execute.exitCode, 0);
    QVERIFY2(execute.out.contains("t.c: 2 values lost bytes before they were read and cannot be fully repaired.\n"),
             execute.out.constData());
    // The word is repaired and the emoji keeps its stored form, since the byte that was lost
    // cannot be guessed.
    QCOMPARE(admin_->value("SELECT c FROM " + table + " WHERE id = 1"), std::optional<std::string>("Привет рџ?Ђ"));
    QCOMPARE(admin_->value("SELECT c FROM " + table + " WHERE id = 3"), std::optional<std::string>("Что? Да."));
}

// A column mixed up through cp1250 holds a few words that latin2 reads as
// words too ("på" through cp1250 is latin2's "pá"): the column's family
// decides them, in scan's examples and in what fix writes, and a value that
// only another family repairs is still repaired. Where no family explains
// enough of a column, each value decides alone.
void TestKelmoraCli::columnFamily()
{
    const std::string db = admin_->freshDatabase("clicolumnfamily");
    const auto through = [](const std::string &charset, const std::string &text) {
        // The hex literal is a plain string of bytes, and CONVERT reads them as text of the given
        // character set. UTF-8 bytes passed through it come out mixed up as a server would store
        // them.
        return "CONVERT(X'" + QByteArray::fromStdString(text).toHex().toStdString() + "' USING " + charset + ")";
    };
    // på is 70 C3 A5 and cp1250 shows it as pĂĄ. pá is 70 C3 A1, and latin2 shows that as pĂĄ too.
    // The stored text is the same, so the value alone cannot say which word it was.
    const std::vector<std::string> ambiguous{"på", "großes", "lång", "Straßenecke"};
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, c TEXT)");
    std::string rows;
    int id = 0;
    // These take ids 1 to 4, which the check by id after the repair relies on.
    for (const std::string &word : ambiguous)
        rows += "(" + std::to_string(++id) + ", " + through("cp1250", word) + "), ";
    // Id 5 went through another family, which the column's own family must not keep from being
    // repaired.
    rows += "(" + std::to_string(++id) + ", " + through("cp1251", "Привет, мир") + ")";
    // Ids 6 to 29 are Czech phrases that point to cp1250 clearly; the number in front makes each
    // one different.
    for (int i = 0; i < 24; ++i)
        rows += ", (" + std::to_string(++id) + ", " + through("cp1250", std::to_string(i) + " Příliš žluťoučká kůže") + ")";
    admin_->exec("INSERT INTO `" + db + "`.t VALUES " + rows);
    // 24 of 29: only a few short of every value, as a real column is.
    admin_->exec("CREATE TABLE `" + db + "`.u (id INT PRIMARY KEY, c TEXT)");
    // Two values of four came through cp1250, one of them ambiguous, and two through cp1251, so no
    // family stands for the column.
    admin_->exec("INSERT INTO `" + db + "`.u VALUES (1, " + through("cp1250", "på") + "), (2, "
                 + through("cp1250", "Příliš žluťoučká kůže") + "), (3, " + through("cp1251", "Привет, мир") + "), (4, "
                 + through("cp1251", "Спасибо") + ")");

    const Run scan = run(QStringList{"scan", "--format", "json"} + connectionTo(db));
    QCOMPARE(scan.exitCode, 1);
    const QJsonArray columns = json(scan.out)["columns"].toArray();
    // The columns come in table order: index 0 is t.c and index 1 is u.c.
    QCOMPARE(columns[0]["column_family"].toString(), "cp1250");
    QCOMPARE(columns[0]["examples"].toArray()[0].toObject()["after"].toString(), "på");
    QVERIFY(columns[1]["column_family"].isNull());
    // The same stored word as in t gives another result here: with no family for the column, the
    // reading through latin2 is taken.
    QCOMPARE(columns[1]["examples"].toArray()[0].toObject()["after"].toString(), "pá");
    const Run text = run(QStringList{"scan"} + connectionTo(db));
    QVERIFY2(text.out.contains("\nt.c: the column's family is cp1250: a value that two families repair alike is "
                               "repaired through cp1250.\n"),
             text.out.constData());

    QTemporaryDir dir;
    // A dry run first: the family must already be in its report, before anything is written.
    const Run fixT = run(QStringList{"fix", "-t", "t", "-c", "c", "--format", "json"} + connectionTo(db));
    QCOMPARE(json(fixT.out)["column_family"].toString(), "cp1250");
    const Run executeT = run(QStringList{"fix", "-t", "t", "-c", "c", "--execute", "--backup", dir.filePath("t.jsonl")}
                             + connectionTo(db));
    QCOMPARE(executeT.exitCode, 0);
    QVERIFY2(executeT.out.contains("t.c: the column's family is cp1250"), executeT.out.constData());
    // The ids start at 1 and the vector at 0. Each ambiguous word must have come back as it was
    // before it was mixed up, å and ß included.
    for (std::size_t k = 0; k < ambiguous.size(); ++k)
        QCOMPARE(admin_->value("SELECT c FROM `" + db + "`.t WHERE id = " + std::to_string(k + 1)),
                 std::optional<std::string>(ambiguous[k]));
    // The cp1251 value is repaired through its own family, although the column's is cp1250.
    QCOMPARE(admin_->value("SELECT c FROM `" + db + "`.t WHERE id = 5"), std::optional<std::string>("Привет, мир"));
    QCOMPARE(admin_->value("SELECT COUNT(*) FROM `" + db + "`.t WHERE c LIKE '% Příliš žluťoučká kůže'"),
             std::optional<std::string>("24"));

    // The table without a family is written as well, and the report says null instead of naming
    // one.
    const Run executeU = run(QStringList{"fix", "-t", "u", "-c", "c", "--execute", "--format", "json", "--backup",
                                         dir.filePath("u.jsonl")}
                             + connectionTo(db));
    QCOMPARE(executeU.exitCode, 0);
    QVERIFY(json(executeU.out)["column_family"].isNull());
    // What is written agrees with the example the scan showed for this row.
    QCOMPARE(admin_->value("SELECT c FROM `" + db + "`.u WHERE id = 1"), std::optional<std::string>("pá"));
    QCOMPARE(admin_->value("SELECT c FROM `" + db + "`.u WHERE id = 2"),
             std::optional<std::string>("Příliš žluťoučká kůže"));
}

// With workers, the whole column's family is found before the first write:
// the upper part alone, which a worker writes, holds too many ambiguous
// words to find it.
void TestKelmoraCli::columnFamilyAcrossWorkers()
{
    const std::string db = admin_->freshDatabase("clicolumnfamilyjobs");
    const auto through = [](const std::string &charset, const std::string &text) {
        return "CONVERT(X'" + QByteArray::fromStdString(text).toHex().toStdString() + "' USING " + charset + ")";
    };
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, c TEXT)");
    // The first 10,000 rows are clear and the last 2,000 all hold the ambiguous word, so the end
    // of the key range tells nothing about the family by itself.
    admin_->exec("INSERT INTO `" + db + "`.t SELECT seq, IF(seq <= 10000, " + through("cp1250", "Příliš žluťoučká kůže")
                 + ", " + through("cp1250", "på") + ") FROM `" + db + "`.seq_1_to_12000");
    // Brings the server's row statistics up to date with the 12,000 rows just inserted.
    admin_->exec("ANALYZE TABLE `" + db + "`.t");
    QTemporaryDir dir;
    const Run execute = run(QStringList{"fix", "-t", "t", "-c", "c", "--jobs", "2", "--execute", "--format", "json",
                                        "--backup", dir.filePath("t.jsonl")}
                            + connectionTo(db));
    QCOMPARE(execute.exitCode, 0);
    const QJsonObject report = json(execute.out);
    // The family is that of the whole column, found from the clear rows, and it is reported once
    // for both jobs.
    QCOMPARE(report["column_family"].toString(), "cp1250");
    QCOMPARE(report["written"].toInt(), 12000);
    QCOMPARE(admin_->value("SELECT COUNT(*) FROM `" + db + "`.t WHERE c = 'på'"), std::optional<std::string>("2000"));
}

// Scan names the families a column's values went through and counts the
// serialized values it must leave alone; fix --from undoes one family only,
// and says how each value was repaired, in its report and in the backup,
// which restore reads back.
void TestKelmoraCli::familiesAndHow()
{
    const std::string db = admin_->freshDatabase("clifamilies");
    const std::string table = "`" + db + "`.t";
    // Mixed up as the server does it: UTF-8 bytes taken for text of the
    // connection's character set.
    const auto through = [](const std::string &charset, const std::string &text) {
        return "CONVERT(X'" + QByteArray::fromStdString(text).toHex().toStdString() + "' USING " + charset + ")";
    };
    // Mixes a text up two times: the result of the first round is turned into its UTF-8 bytes, and
    // those are read as latin1 again. Repairing it takes two steps, reported as ×2.
    const auto twice = [&](const std::string &text) {
        return "CONVERT(CAST(CONVERT(" + through("latin1", text) + " USING utf8mb4) AS BINARY) USING latin1)";
    };
    const std::string unrepairable = "a:1:{s:3:\"key\";s:4:\"" + Broken + "\";}"; // 4: neither 7 nor 5
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT)");
    admin_->exec("INSERT INTO " + table + " VALUES (1, " + through("cp1251", "Привет, как дела?") + "), (2, "
                 + through("cp1251", "Спасибо за помощь.") + "), (3, " + through("cp1251", "До встречи завтра.")
                 + "), (4, " + twice("Señor Núñez") + "), (5, " + admin_->quote("{\"name\":\"Nicol\\u00c3\\u00a1s\"}")
                 + "), (6, " + admin_->quote("a:1:{s:4:\"city\";s:9:\"M\xC3\x83\xC2\xA1laga\";}") + "), (7, "
                 + admin_->quote(unrepairable) + "), (8, 'Tout va bien.')");
    // HEX makes the later comparison one of stored bytes, free of character sets and collations.
    const auto original = admin_->rows("SELECT id, HEX(c) FROM " + table + " ORDER BY id");

    const Run scan = run(QStringList{"scan", "--format", "json"} + connectionTo(db));
    QCOMPARE(scan.exitCode, 1);
    const QJsonObject column = json(scan.out)["columns"].toArray()[0].toObject();
    // Eight rows less row 7, which must be left alone, and row 8, which is correct.
    QCOMPARE(column["changed"].toInt(), 6);
    // The repairs inside JSON and serialized data, rows 5 and 6, count under plain latin1; the
    // double one has an entry of its own.
    QCOMPARE(column["families"].toObject(),
             (QJsonObject{{"cp1251", 3}, {"latin1", 2}, {QString::fromUtf8("latin1 ×2"), 1}}));
    QCOMPARE(column["serialized_not_repaired"].toObject(),
             (QJsonObject{{"count", 1},
                          {"examples", QJsonArray{QJsonObject{{"key", QJsonObject{{"id", "7"}}},
                                                              {"value", QString::fromStdString(unrepairable)}}}}}));
    QCOMPARE(column["examples"].toArray().first().toObject()["how"].toString(), "cp1251");
    // The text table has room for one family a column and shows cp1251, which three of the six
    // values went through.
    const Run text = run(QStringList{"scan"} + connectionTo(db));
    QVERIFY2(text.out.startsWith("TABLE  COLUMN  CHARSET  ROWS  CHANGED  MIXED UP THROUGH\n"
                                 "t      c       utf8mb4     8        6  cp1251\n"),
             text.out.constData());
    QVERIFY2(text.out.contains("\nt.c: 1 value serialized, not repaired: it looks PHP-serialized and holds mixed-up "
                               "text, but parses neither with its lengths as stored nor with those from before the "
                               "mix-up.\n  id=7: " + QByteArray::fromStdString(unrepairable) + "\n"),
             text.out.constData());

    // MySQL and MariaDB call this character set latin1. The unknown name is refused before any
    // work, and the message lists the names that are accepted.
    const Run unknown = run(QStringList{"fix", "-t", "t", "-c", "c", "--from", "cp1252"} + connectionTo(db));
    QCOMPARE(unknown.exitCode, 2);
    QVERIFY2(unknown.err.contains("\"cp1252\" is none of the client character sets") && unknown.err.contains("latin1, cp1251,")
                 && unknown.err.contains("koi8r"),
             unknown.err.constData());

    // With a family given, the latin1 values are no longer changes: three of the six remain.
    const Run cyrillic = run(QStringList{"fix", "-t", "t", "-c", "c", "--from", "cp1251", "--format", "json"}
                             + connectionTo(db));
    QCOMPARE(cyrillic.exitCode, 0);
    const QJsonObject dry = json(cyrillic.out);
    QCOMPARE(dry["from"].toString(), "cp1251");
    QCOMPARE(dry["changed"].toInt(), 3);
    QStringList hows;
    // Each example is joined to its key, so the check covers which rows were chosen as well as how
    // they were repaired.
    for (const QJsonValue &example : dry["examples"].toArray())
        hows << example["key"]["id"].toString() + ' ' + example["how"].toString();
    QCOMPARE(hows, (QStringList{"1 cp1251", "2 cp1251", "3 cp1251"}));
    // The value left alone holds no text mixed up through cp1251.
    QCOMPARE(dry["serialized_not_repaired"]["count"].toInt(), 0);

    // --show 1 prints a single change. Row 4 is the first in key order that went through latin1,
    // and its heading carries the ×2.
    const Run shown = run(QStringList{"fix", "-t", "t", "-c", "c", "--from", "latin1", "--show", "1"} + connectionTo(db));
    QVERIFY2(shown.out.startsWith(QByteArray("id=4 (latin1 ×2)\n  - ")), shown.out.constData());

    QTemporaryDir dir;
    const QString backup = dir.filePath("b.jsonl");
    // Rows 4, 5 and 6 are written. Row 7 is counted as not repaired again, because the text in it
    // did go through latin1.
    const Run execute = run(QStringList{"fix", "-t", "t", "-c", "c", "--from", "latin1", "--execute", "--backup",
                                        backup, "--format", "json"} + connectionTo(db));
    QCOMPARE(execute.exitCode, 0);
    const QJsonObject written = json(execute.out);
    QCOMPARE(written["written"].toInt(), 3);
    QCOMPARE(written["serialized_not_repaired"]["count"].toInt(), 1);
    // The JSON keeps its style: two escapes become one escape, not the letter á.
    QCOMPARE(admin_->value("SELECT c FROM " + table + " WHERE id = 5"),
             std::optional<std::string>("{\"name\":\"Nicol\\u00e1s\"}"));
    // MÃ¡laga has 9 bytes and Málaga 7, so the length in front of the string has to change with
    // it.
    QCOMPARE(admin_->value("SELECT c FROM " + table + " WHERE id = 6"),
             std::optional<std::string>("a:1:{s:4:\"city\";s:7:\"M\xC3\xA1laga\";}"));
    QFile file(backup);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList backedUp;
    // The trim drops the last line break, which would otherwise give an empty line at the end of
    // the list.
    QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    // The first line is a header and not a value; taking it off leaves one line for each row
    // written.
    QCOMPARE(json(lines.takeFirst())["kind"].toString(), QStringLiteral("backup"));
    for (const QByteArray &line : lines) {
        const QJsonObject entry = json(line);
        backedUp << entry["key"]["id"].toString() + ' ' + entry["how"].toString();
    }
    // The backup keeps how each value was repaired, with the kind of data it sat in, and restore
    // must be able to read such lines.
    QCOMPARE(backedUp, (QStringList{"4 latin1 ×2", "5 latin1 in JSON", "6 latin1 in serialized data"}));
    const Run restore = run(QStringList{"restore", backup, "--execute"} + connectionTo(db));
    QCOMPARE(restore.exitCode, 0);
    // The rows repaired through latin1 are back to their first bytes, the others were never
    // touched.
    QCOMPARE(admin_->rows("SELECT id, HEX(c) FROM " + table + " ORDER BY id"), original);
}

// Without --execute the server receives reads only.
void TestKelmoraCli::dryRunWritesNothing()
{
    const std::string db = admin_->freshDatabase("clidry");
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, c TEXT)");
    // One row that would change and one that would not, so the report can show 1 of 2.
    admin_->exec("INSERT INTO `" + db + "`.t VALUES (1, " + admin_->quote(Broken) + "), (2, 'x')");
    const Run fix = run(QStringList{"fix", "-t", "t", "-c", "c", "--show", "5"} + connectionTo(db));
    QCOMPARE(fix.exitCode, 0);
    QCOMPARE(fix.out, QByteArray::fromStdString("id=1 (latin1)\n  - " + Broken + "\n  + " + Fixed
                                                + "\nt.c: 2 rows, 1 would change. Dry run: nothing was written;"
                                                  " add --execute to write.\nKey: PRIMARY (id)\nt.c: the column's "
                                                  "family is latin1: a value that two families repair alike is "
                                                  "repaired through latin1.\n")
                           + InClearLine);
    // The server's general log tells which statements the program really sent. The inner query
    // finds its connections by their use of this table and leaves out the administrator's own,
    // whose CREATE and INSERT name the table as well.
    const auto statements = admin_->rows("SELECT argument FROM mysql.general_log WHERE command_type = 'Query'"
                                         " AND thread_id IN (SELECT thread_id FROM mysql.general_log WHERE argument LIKE "
                                         + admin_->quote("%`" + db + "`.`t`%") + " AND thread_id <> CONNECTION_ID())");
    // An empty list would let the loop below pass without having checked a statement.
    QVERIFY(!statements.empty());
    // Besides reading, a connection may set its character set and session variables. Any other
    // first word, such as UPDATE or START, fails with the statement shown.
    for (const auto &statement : statements)
        QVERIFY2(statement[0]->starts_with("SELECT") || statement[0]->starts_with("SHOW ")
                     || statement[0]->starts_with("SET NAMES") || statement[0]->starts_with("SET SESSION"),
                 statement[0]->c_str());
}

// Fixing in chunks and restoring the backup gives back every value byte for byte.
void TestKelmoraCli::executeThenRestoreRoundTrips()
{
    const std::string db = admin_->freshDatabase("cliround");
    const std::string table = "`" + db + "`.t";
    // The round trip goes through a latin1 column with a case-insensitive collation, where values
    // with different bytes can compare as equal.
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c VARCHAR(100) CHARACTER SET latin1 COLLATE latin1_general_ci)");
    // Rows 1, 4, 6 and 7 are to change. Around them stand a NULL, an empty string and a correct
    // value. Row 4 ends in spaces, which this collation ignores when it compares, and row 6 has a
    // backslash and quotes that must survive the SQL.
    admin_->exec("INSERT INTO " + table + " VALUES (1, " + admin_->quote(Broken) + "), (2, NULL), (3, ''), (4, "
                 + admin_->quote(Broken + "  ") + "), (5, " + admin_->quote(Fixed) + "), (6, "
                 + admin_->quote("\\ 'q' " + Broken) + "), (7, " + admin_->quote("x\xC3\x83\xC2\xB1") + ")");
    const auto original = admin_->rows("SELECT id, HEX(c) FROM " + table + " ORDER BY id");
    QTemporaryDir dir;
    const QString backup = dir.filePath("b.jsonl");

    // The fixed list is used here instead of the default method, and the report gives no column
    // family for it.
    const Run fix = run(QStringList{"fix", "-t", "t", "-c", "c", "--method", "list", "--execute", "--chunk-size", "2",
                                    "--backup", backup, "--format", "json"} + connectionTo(db));
    QCOMPARE(fix.exitCode, 0);
    QJsonObject report = json(fix.out);
    // Chunks of two rows: the four changes in two transactions.
    QCOMPARE(report.take("chunks").toObject()["committed"].toInt(), 2);
    // The report is compared as a whole, so a field that is added, dropped or renamed shows up
    // here. The count of chunks was taken out above because it was checked by itself.
    QCOMPARE(report, (QJsonObject{{"table", "t"}, {"column", "c"}, {"method", "list"}, {"from", QJsonValue::Null},
                                         {"column_family", QJsonValue::Null},
                                         {"key", QJsonObject{{"index", "PRIMARY"}, {"columns", QJsonArray{"id"}}}},
                                         {"cluster", QJsonValue::Null}, {"rows", 7}, {"changed", 4}, {"written", 4},
                                         {"conflicts", 0}, {"retried", 0}, {"failed", 0},
                                         {"failures", QJsonArray{}}, {"backup", backup},
                                         {"serialized_not_repaired", NoneLeftSerialized}, {"lost_bytes", NoneLeftSerialized},
                                         {"dry_run", false}, {"connection", InClear}}));
    // The two spaces at the end are still there after the repair.
    QCOMPARE(admin_->value("SELECT c FROM " + table + " WHERE id = 4"), std::optional(Fixed + "  "));
    QCOMPARE(admin_->value("SELECT c FROM " + table + " WHERE id = 7"), std::optional<std::string>("x\xC3\xB1"));

    // Without --execute restore only tells what it would do: restored is 4 and dry_run true, and
    // the table still holds the repaired values.
    const Run dry = run(QStringList{"restore", backup, "--format", "json"} + connectionTo(db));
    const QString database = QString::fromStdString(db);
    QCOMPARE(json(dry.out), (QJsonObject{{"file", backup}, {"database", database},
                                         {"tables", QJsonArray{QJsonObject{{"database", database}, {"table", "t"}}}},
                                         {"entries", 4}, {"restored", 4}, {"not_written", 0}, {"conflicts", 0},
                                         {"failed", 0}, {"failures", QJsonArray{}}, {"bad_lines", QJsonArray{}},
                                         {"dry_run", true}, {"connection", InClear}}));
    const Run restore = run(QStringList{"restore", backup, "--execute"} + connectionTo(db));
    QCOMPARE(restore.exitCode, 0);
    // Every row is back byte for byte, including the three that the backup does not mention.
    QCOMPARE(admin_->rows("SELECT id, HEX(c) FROM " + table + " ORDER BY id"), original);
}

void TestKelmoraCli::systemSchemasLeftAlone_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("fix") << QStringList{"fix", "-D", "mysql", "-t", "global_priv", "-c", "Priv", "--execute"} << 2
                         << "`mysql` is a system schema of the server, which Kelmora leaves alone.";
    // Even a run that would write nothing is refused for such a schema.
    QTest::newRow("fix, a dry run") << QStringList{"fix", "-D", "performance_schema", "-t", "users", "-c", "USER"}
                                    << 2 << "`performance_schema` is a system schema of the server";
    QTest::newRow("convert") << QStringList{"convert", "-D", "sys", "-t", "sys_config", "-c", "variable", "--execute"}
                             << 2 << "`sys` is a system schema of the server";
    // A scan is not refused: it ends with 0 and lists the table as skipped, with the reason.
    QTest::newRow("scan") << QStringList{"scan", "-D", "mysql", "--tables", "global_priv"} << 0
                          << "global_priv: in a system schema of the server, which Kelmora leaves alone";
}

// Whatever the options say, no job writes to the server's own schemas, and
// a scan reads none of their rows.
void TestKelmoraCli::systemSchemasLeftAlone()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    // This table holds the accounts and their privileges, so it is read before and after to show
    // that the job changed nothing in it.
    const auto privileges = admin_->rows("SELECT Host, User, Priv FROM mysql.global_priv ORDER BY 1, 2");
    QTemporaryDir dir;
    // fix and convert get a backup file in a folder that goes away with the test; scan is called
    // without one.
    if (arguments.front() != "scan")
        arguments << "--backup" << dir.filePath("b.jsonl");
    // The rows bring their own -D, so connectionTo(), which sets the database, is not used.
    const Run job = run(arguments + QStringList{"-S", QString::fromStdString(sandbox::socket()), "-uroot"});
    QCOMPARE(job.exitCode, exitCode);
    // A refusal goes to standard error and the scan's reason to its report, so both streams are
    // searched.
    QVERIFY2((job.out + job.err).contains(said.toUtf8()), (job.out + job.err).constData());
    QCOMPARE(admin_->rows("SELECT Host, User, Priv FROM mysql.global_priv ORDER BY 1, 2"), privileges);
}

// A row changed since the backup was written keeps its value and is reported.
void TestKelmoraCli::restoreConflict()
{
    const std::string db = admin_->freshDatabase("cliconflict");
    const std::string table = "`" + db + "`.t";
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT)");
    admin_->exec("INSERT INTO " + table + " VALUES (1, " + admin_->quote(Broken) + "), (2, " + admin_->quote(Broken) + ")");
    QTemporaryDir dir;
    const QString backup = dir.filePath("b.jsonl");
    QCOMPARE(run(QStringList{"fix", "-t", "t", "-c", "c", "--execute", "--backup", backup} + connectionTo(db)).exitCode, 0);
    // Someone edits row 2 after the fix. Its value is then not the one the backup says was
    // written, and writing the old one over it would lose the edit.
    admin_->exec("UPDATE " + table + " SET c = 'edited' WHERE id = 2");
    const Run restore = run(QStringList{"restore", backup, "--execute"} + connectionTo(db));
    // A row left alone for this reason is reported but is no failure, so the status stays 0.
    QCOMPARE(restore.exitCode, 0);
    QCOMPARE(restore.out, backup.toUtf8() + ": 2 lines in the backup, 1 row restored into " + QByteArray::fromStdString(db)
                              + ".t, 1 left alone because their value is no longer the one the backup wrote.\n"
                              + InClearLine);
    const auto rows = admin_->rows("SELECT c FROM " + table + " ORDER BY id");
    // Row 1 still held the repaired value and got its old text back.
    QCOMPARE(rows[0][0], std::optional(Broken));
    QCOMPARE(rows[1][0], std::optional<std::string>("edited"));
}

// The [client] group of an option file supplies what the command line leaves out.
void TestKelmoraCli::optionFile()
{
    const std::string db = admin_->freshDatabase("clifile");
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, c TEXT)");
    admin_->exec("INSERT INTO `" + db + "`.t VALUES (1, " + admin_->quote(Broken) + ")");
    QTemporaryDir dir;
    QFile file(dir.filePath("my.cnf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // User, socket and database all come from this file; the command below names none of them.
    file.write(QByteArray::fromStdString("[client]\nuser=root\nsocket=" + sandbox::socket() + "\ndatabase=" + db + "\n"));
    file.close();
    const Run scan = run({"scan", "--defaults-file", file.fileName(), "--format", "json"});
    QCOMPARE(scan.exitCode, 1);
    QCOMPARE(json(scan.out)["database"].toString().toStdString(), db);
}

void TestKelmoraCli::optionFilesIncludedOrIgnored_data()
{
    QTest::addColumn<QString>("top");     // the file given; DIR stands for the folder of the files
    QTest::addColumn<bool>("worldWritable"); // the file that holds the login
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    // Status 1 means that the scan ran and found the mixed-up value, so the login in the included
    // file was used.
    QTest::newRow("!include") << "!include DIR/login.cnf\n" << false << 1 << QString();
    // The port is set before the folder is read and again in the file inside it, so an earlier
    // value is there to be replaced by a later one.
    QTest::newRow("!includedir") << "[client]\nport=1\n!includedir DIR/conf.d\n" << false << 1 << QString();
    // Without the login there is no database to scan, so the run ends with 2 after the warning.
    QTest::newRow("a world-writable file included: ignored")
        << "!include DIR/login.cnf\n" << true << 2 << "kelmora-cli: warning: World-writable config file 'DIR/login.cnf' is ignored\n";
}

// Included files are read where they are named; one that anyone may change
// is left out with the mariadb client's warning (it could set init-command).
void TestKelmoraCli::optionFilesIncludedOrIgnored()
{
    QFETCH(QString, top);
    QFETCH(bool, worldWritable);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    const std::string db = admin_->freshDatabase("cliinclude");
    admin_->exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, c TEXT)");
    admin_->exec("INSERT INTO `" + db + "`.t VALUES (1, " + admin_->quote(Broken) + ")");
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("conf.d"));
    const QByteArray login = QByteArray::fromStdString("[client]\nuser=root\nport=0\nsocket=" + sandbox::socket()
                                                       + "\ndatabase=" + db + "\n");
    // Both files are written for every row; the contents of the top file decide which of them is
    // read.
    for (const QString &name : {QStringLiteral("login.cnf"), QStringLiteral("conf.d/login.cnf")}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(login);
        file.close();
        // The permission is added after writing, to both files, and the others already there are
        // kept.
        if (worldWritable)
            QVERIFY(file.setPermissions(file.permissions() | QFileDevice::WriteOther));
    }
    QFile file(dir.filePath("my.cnf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // replace() changes the string it is called on, so it works on a copy. The folder has a new
    // name in each run and can only be filled in now.
    file.write(QString(top).replace("DIR", dir.path()).toUtf8());
    file.close();
    const Run scan = run({"scan", "--defaults-file", file.fileName(), "--format", "json"});
    QVERIFY2(scan.exitCode == exitCode, scan.err.constData());
    // No warning expected means that the login was read, and the database named in it is the
    // proof. Otherwise the warning has to be the first thing on standard error.
    if (err.isEmpty())
        QCOMPARE(json(scan.out)["database"].toString().toStdString(), db);
    else
        QVERIFY2(QString::fromUtf8(scan.err).startsWith(err.replace("DIR", dir.path())), scan.err.constData());
}

void TestKelmoraCli::wrongPassword()
{
    const std::string db = admin_->freshDatabase("clipass");
    // Accounts belong to the server and not to the fresh database, so one may remain from an
    // earlier run.
    admin_->exec("CREATE USER IF NOT EXISTS 'kelmora_cli'@'localhost' IDENTIFIED BY 'right-one'");
    // The wrong password is attached to -p, so the run does not ask for it.
    const Run scan = run({"scan", "-S", QString::fromStdString(sandbox::socket()), "-u", "kelmora_cli",
                          "-pWr0ng-Secret", "-D", QString::fromStdString(db)});
    QCOMPARE(scan.exitCode, 2);
    QVERIFY2(scan.err.contains("Access denied for user 'kelmora_cli'"), scan.err.constData());
    // The password given must not be repeated anywhere, neither in the report nor in the error
    // about it.
    QVERIFY(!scan.out.contains("Wr0ng-Secret"));
    QVERIFY(!scan.err.contains("Wr0ng-Secret"));
}

// A connection killed in the middle stops the run with what it got done; the
// same command then finishes the job.
void TestKelmoraCli::killedRunCarriesOn()
{
    const std::string db = admin_->freshDatabase("clikill");
    const std::string table = "`" + db + "`.t";
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT)");
    // 10,000 rows in chunks of 5 make 2,000 transactions, enough work for the connection to be cut
    // while some are done and others are not.
    admin_->exec("INSERT INTO " + table + " SELECT seq, CONCAT(seq, " + admin_->quote(Broken) + ") FROM `" + db
                 + "`.seq_1_to_10000");
    QTemporaryDir dir;
    const QStringList fix = QStringList{"fix", "-t", "t", "-c", "c", "--execute", "--chunk-size", "5", "--backup",
                                        dir.filePath("b.jsonl")} + connectionTo(db);
    // Counts the rows already repaired: the mixed-up text ends in © and not in é, so it does not
    // match.
    const std::string fixedRows = "SELECT COUNT(*) FROM " + table + " WHERE c LIKE " + admin_->quote("%" + Fixed);

    QProcess first;
    start(first, fix);
    // Waits until the first committed chunk can be seen from the other connection. Killing it
    // sooner could leave nothing done, which the check further down excludes.
    QTRY_VERIFY_WITH_TIMEOUT(std::stoi(admin_->value(fixedRows).value_or("0")) > 0, 60000);
    // The program's connection is found by the database it uses, which no other test shares; the
    // administrator's own is left out.
    const auto thread = admin_->value("SELECT ID FROM INFORMATION_SCHEMA.PROCESSLIST WHERE DB = " + admin_->quote(db)
                                      + " AND ID <> CONNECTION_ID()");
    QVERIFY(thread);
    admin_->kill(std::stoul(*thread));
    QVERIFY(first.waitForFinished(60000));
    // A lost connection gives 2, not the 3 that stands for rows the server refused.
    QCOMPARE(first.exitCode(), 2);
    const QByteArray err = first.readAllStandardError();
    QVERIFY2(err.contains("what committed chunks wrote stays ("), err.constData());
    // Some rows are done and some are not, which shows that the kill came in the middle and that
    // committed chunks were kept.
    const int done = std::stoi(admin_->value(fixedRows).value_or("0"));
    QVERIFY2(done > 0 && done < 10000, std::to_string(done).c_str());

    // The arguments are the same, with the same backup file, and the repaired rows of the first
    // run must not get in the way.
    const Run second = run(fix);
    QVERIFY2(second.exitCode == 0, second.err.constData());
    QCOMPARE(admin_->value(fixedRows), std::optional<std::string>("10000"));
}

// A row whose repair collides with another row under a UNIQUE index is named
// with the server's reason; the other rows are written, and the exit status
// tells a script that some rows failed.
void TestKelmoraCli::failedRowsAreNamed()
{
    const std::string db = admin_->freshDatabase("clifailed");
    const std::string table = "`" + db + "`.t";
    // Repairing row 1 gives Café, which row 2 already holds, and the index on c forbids the second
    // one. Row 3 has no such trouble.
    admin_->exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c VARCHAR(50), UNIQUE KEY uk_c (c))");
    admin_->exec("INSERT INTO " + table + " VALUES (1, " + admin_->quote(Broken) + "), (2, " + admin_->quote(Fixed)
                 + "), (3, " + admin_->quote("M\xC3\x83\xC2\xA1s") + ")");
    const QJsonObject key{{"index", "PRIMARY"}, {"columns", QJsonArray{"id"}}};
    const QStringList fix = QStringList{"fix", "-t", "t", "-c", "c", "--format", "json"} + connectionTo(db);

    // A dry run writes nothing and so cannot meet the collision: it plans two changes, reports no
    // failure and ends with 0.
    const Run dry = run(fix);
    QCOMPARE(dry.exitCode, 0);
    QJsonObject dryReport = json(dry.out);
    QCOMPARE(dryReport.take("chunks").toObject()["committed"].toInt(), 0);
    // Builds one entry of the examples as the report writes it. All changes in this table went
    // through latin1, so that part is fixed.
    const auto change = [](const char *id, const std::string &before, const std::string &after) {
        return QJsonObject{{"key", QJsonObject{{"id", id}}}, {"before", QString::fromStdString(before)},
                           {"after", QString::fromStdString(after)}, {"how", "latin1"}};
    };
    QCOMPARE(dryReport, (QJsonObject{{"table", "t"}, {"column", "c"}, {"method", "any"}, {"from", QJsonValue::Null},
                                     {"column_family", "latin1"}, {"key", key}, {"cluster", QJsonValue::Null},
                                     {"rows", 3}, {"changed", 2}, {"written", 0},
                                     {"conflicts", 0}, {"retried", 0},
                                     {"failed", 0}, {"failures", QJsonArray{}}, {"backup", QJsonValue::Null},
                                     {"serialized_not_repaired", NoneLeftSerialized},
                                     {"lost_bytes", NoneLeftSerialized}, {"dry_run", true},
                                     {"examples", QJsonArray{change("1", Broken, Fixed),
                                                             change("3", "M\xC3\x83\xC2\xA1s", "M\xC3\xA1s")}},
                                     {"connection", InClear}}));

    QTemporaryDir dir;
    const QString backup = dir.filePath("b.jsonl");
    const Run execute = run(fix + QStringList{"--execute", "--backup", backup});
    QCOMPARE(execute.exitCode, 3);
    QJsonObject report = json(execute.out);
    // The failures are taken out of the report before it is compared, because their text comes
    // from the server; they are checked by key and by message below.
    const QJsonArray failures = report.take("failures").toArray();
    // Both changes fall into one chunk. It is committed with row 3 although row 1 failed in it.
    QCOMPARE(report.take("chunks").toObject()["committed"].toInt(), 1);
    QCOMPARE(report, (QJsonObject{{"table", "t"}, {"column", "c"}, {"method", "any"}, {"from", QJsonValue::Null},
                                  {"column_family", "latin1"}, {"key", key}, {"cluster", QJsonValue::Null},
                                  {"rows", 3}, {"changed", 2}, {"written", 1},
                                  {"conflicts", 0}, {"retried", 0},
                                  {"failed", 1}, {"backup", backup}, {"serialized_not_repaired", NoneLeftSerialized},
                                  {"lost_bytes", NoneLeftSerialized}, {"dry_run", false}, {"connection", InClear}}));
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures[0]["key"].toObject(), (QJsonObject{{"id", "1"}}));
    const QString message = failures[0]["message"].toString();
    QVERIFY2(message.contains("Duplicate entry '" + QString::fromStdString(Fixed) + "'"), qPrintable(message));
    // Row 1 keeps its mixed-up text, row 2 is as it was and row 3 is repaired.
    QCOMPARE(admin_->rows("SELECT c FROM " + table + " ORDER BY id"),
             (std::vector<sandbox::Row>{{Broken}, {Fixed}, {std::string("M\xC3\xA1s")}}));

    // Run again, the colliding row is all that is left to change.
    const Run text = run(QStringList{"fix", "-t", "t", "-c", "c", "--execute", "--no-backup"} + connectionTo(db));
    // Running again does not help a row that still collides, so the status is 3 once more. Row 3
    // is no longer among the changes.
    QCOMPARE(text.exitCode, 3);
    // The message from the JSON report must stand here unchanged, after the key of the row.
    QCOMPARE(QString::fromUtf8(text.out), "t.c: 3 rows, 1 to change, 0 written, 1 failed.\n"
                                          "Key: PRIMARY (id)\n"
                                          "t.c: the column's family is latin1: a value that two families "
                                          "repair alike is repaired through latin1.\n"
                                          "Failed rows, with the server's reason:\n"
                                          "  id=1: " + message + "\n" + QString::fromUtf8(InClearLine));
}

// Control characters in keys, values and the server's messages show escaped,
// and on a terminal the marks of a change are the only escape sequences.
void TestKelmoraCli::controlsEscapedOnATerminal()
{
    const std::string db = admin_->freshDatabase("cliterminal");
    const std::string table = "`" + db + "`.t";
    // ESC [2J clears the screen and 07 rings the bell, so on a terminal either one would act
    // instead of being shown.
    const std::string controls = "\x1B[2J\x07";
    const QByteArray shownControls = "\\x1B[2J\\x07";
    // The key column can hold controls too, and the unique index is there to provoke an error
    // message that quotes the value.
    admin_->exec("CREATE TABLE " + table + " (k VARCHAR(10) PRIMARY KEY, c VARCHAR(50), UNIQUE KEY uk_c (c))");
    // The second row already holds the repaired text of the first, with the same controls, so the
    // repair collides when it is executed.
    admin_->exec("INSERT INTO " + table + " VALUES (" + admin_->quote("k\xC2\x9B") + ", " + admin_->quote(Broken + controls)
                 + "), ('z', " + admin_->quote(Fixed + controls) + ")");
    const QStringList fix = QStringList{"fix", "-t", "t", "-c", "c", "--quiet"} + connectionTo(db);
    // Takes out the start and the end of reverse video, the two sequences that may appear on a
    // terminal.
    const auto withoutMarks = [](QByteArray text) { return text.replace("\033[7m", "").replace("\033[27m", ""); };

    TerminalRun dry(fix);
    QVERIFY(dry.started());
    const int dryStatus = dry.finish();
    QVERIFY(WIFEXITED(dryStatus) && WEXITSTATUS(dryStatus) == 0);
    // The terminal turns each line feed into a carriage return and a line feed, so the expected
    // lines end in both. Only the characters that differ are marked; the escaped controls after
    // them stay outside.
    const QByteArray marked = "k=k\\xC2\\x9B (latin1)\r\n"
                              "  - Caf\033[7m\xC3\x83\xC2\xA9\033[27m" + shownControls + "\r\n"
                              "  + Caf\033[7m\xC3\xA9\033[27m" + shownControls + "\r\n";
    // If this fails, the output is printed percent-encoded so that its controls can be read and do
    // not act on the terminal of whoever runs the test.
    QVERIFY2(dry.output.contains(marked), dry.output.toPercentEncoding(" =+-\\\r\n").constData());
    // With the marks gone no escape character may be left, neither from a value nor from a key.
    QVERIFY(!withoutMarks(dry.output).contains('\x1B'));
    QVERIFY(!dry.output.contains("\xC2\x9B"));

    TerminalRun scan(QStringList{"scan", "--quiet"} + connectionTo(db));
    QVERIFY(scan.started());
    scan.finish();
    // A scan shows before and after on one line and uses no marks, so here the output may not hold
    // any escape character at all.
    QVERIFY2(scan.output.contains("  k=k\\xC2\\x9B: " + QByteArray::fromStdString(Broken) + shownControls + "  ->  "
                                  + QByteArray::fromStdString(Fixed) + shownControls + "\r\n"),
             scan.output.toPercentEncoding(" =-\\\r\n").constData());
    QVERIFY(!scan.output.contains('\x1B'));

    // The server's message quotes the value that collides.
    TerminalRun execute(fix + QStringList{"--execute", "--no-backup"});
    QVERIFY(execute.started());
    const int executeStatus = execute.finish();
    // The collision makes the run end with 3, and the failed row is then listed with the server's
    // message.
    QVERIFY(WIFEXITED(executeStatus) && WEXITSTATUS(executeStatus) == 3);
    QVERIFY2(execute.output.contains("  k=k\\xC2\\x9B: Duplicate entry"), execute.output.constData());
    QVERIFY(!execute.output.contains('\x1B'));
    QVERIFY(!execute.output.contains("\xC2\x9B"));

    // A pipe gets them escaped too (a file later shown on a terminal would
    // replay them), without the marks; JSON keeps the exact bytes.
    const Run piped = run(fix);
    // Standard output is a pipe here: lines end in a plain line feed and the controls are still
    // escaped, but the changed characters are not marked.
    QVERIFY2(piped.out.contains("k=k\\xC2\\x9B (latin1)\n  - " + QByteArray::fromStdString(Broken) + shownControls + "\n"),
             piped.out.constData());
    QVERIFY(!piped.out.contains('\x1B'));
    const Run json = run(fix + QStringList{"--format", "json"});
    // JSON has its own escapes for controls, and a reader that decodes them gets the stored
    // characters back.
    QVERIFY(json.out.contains("\\u001b[2J\\u0007"));
}

// Ctrl+C while the password is asked for ends the program as the signal asks,
// and gives the terminal its echo back.
void TestKelmoraCli::passwordPromptInterrupted()
{
    TerminalRun prompt({"scan", "-p", "-S", QString::fromStdString(sandbox::socket()), "-uroot"});
    QVERIFY(prompt.started());
    // The keys may be sent only once the prompt is there; by then the echo has to be off already.
    QVERIFY2(prompt.waitFor("Enter password: "), prompt.output.constData());
    // With ECHO cleared the terminal does not show what is typed.
    QVERIFY((prompt.settings().c_lflag & ECHO) == 0);
    // 0x03 is the byte that Ctrl+C sends.
    prompt.type("\x03");
    const int status = prompt.finish();
    // The program must end by the signal itself and not with an ordinary status, so that a shell
    // or script that started it can see the interruption.
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGINT);
    // finish() leaves the terminal open, so its settings can still be read after the program is
    // gone. Without the restore the user's shell would stay without echo.
    QVERIFY((prompt.settings().c_lflag & ECHO) != 0);
}

// QProcess works with a QCoreApplication, which this macro creates without any graphical part; the
// tests that need no application use the APPLESS form.
QTEST_GUILESS_MAIN(TestKelmoraCli)
#include "tst_KelmoraCli.moc"

namespace {

// Every byte of every column of the WordPress-shaped fixture, row by row.
std::vector<sandbox::Row> snapshot(sandbox::Admin &admin, const std::string &db)
{
    // The order is fixed and the tests count on it: places 0 to 2 are the options, 3 to 5 the
    // posts and 6 to 7 the two rows of the old table.
    std::vector<sandbox::Row> rows;
    for (const std::string &query :
         {"SELECT option_id, option_name, HEX(option_value), autoload FROM `" + db + "`.wp_options ORDER BY option_id",
          "SELECT ID, HEX(post_title), HEX(post_content), HEX(post_excerpt), HEX(thumbnail) FROM `" + db
              + "`.wp_posts ORDER BY ID",
          "SELECT id, HEX(name), HEX(notes) FROM `" + db + "`.legacy ORDER BY id"}) {
        // HEX gives the stored bytes whatever the character set and keeps a NULL apart from an
        // empty string, so two snapshots are equal only if the values are.
        const std::vector<sandbox::Row> part = admin.rows(query);
        rows.insert(rows.end(), part.begin(), part.end());
    }
    return rows;
}

// A small WordPress site: options that PHP serialized, posts with a BLOB,
// and an old latin1 table with latin1 text and UTF-8 bytes.
void wordPressSite(sandbox::Admin &admin, const std::string &db)
{
    admin.exec("CREATE TABLE `" + db + "`.wp_options (option_id BIGINT UNSIGNED PRIMARY KEY, option_name "
               "VARCHAR(191) NOT NULL UNIQUE, option_value LONGTEXT NOT NULL, autoload VARCHAR(20) NOT NULL)");
    // Option 2 is serialized with the length of the mixed-up text, 9, so its repair must write 7.
    // Option 3 is clean.
    admin.exec("INSERT INTO `" + db + "`.wp_options VALUES (1, 'blogname', " + admin.quote(Broken) + ", 'yes'), (2, "
               "'widget_text', " + admin.quote("a:1:{s:5:\"title\";s:9:\"M\xC3\x83\xC2\xA1laga\";}") + ", 'yes'), "
               "(3, 'siteurl', 'https://example.org', 'yes')");
    // The BLOB has no character set, so it must be passed over even where its bytes look like
    // mixed-up text.
    admin.exec("CREATE TABLE `" + db + "`.wp_posts (ID BIGINT UNSIGNED PRIMARY KEY, post_title TEXT, post_content "
               "LONGTEXT, post_excerpt TEXT, thumbnail BLOB)");
    // Each text column has one value to repair among correct, empty and NULL ones. The thumbnails
    // are the bytes of a mixed-up word in post 1 and bytes that are no UTF-8 in post 3.
    admin.exec("INSERT INTO `" + db + "`.wp_posts VALUES (1, " + admin.quote(Broken) + ", " + admin.quote("<p>" + Fixed
               + "</p>") + ", '', " + admin.quote(Broken) + "), (2, 'Hello', " + admin.quote("<p>" + Broken + "</p>")
               + ", NULL, NULL), (3, " + admin.quote(Fixed) + ", 'plain', " + admin.quote(Broken) + ", X'00C3FF')");
    admin.exec("CREATE TABLE `" + db + "`.legacy (id INT PRIMARY KEY, name VARCHAR(40), notes VARCHAR(40)) "
               "CHARACTER SET latin1");
    // 43 61 66 E9 is Café in real latin1, so name is in order. In notes the same word has its é as
    // the two UTF-8 bytes, so that column has to be converted before it can be repaired.
    admin.exec("INSERT INTO `" + db + "`.legacy VALUES (1, X'436166E9', " + admin.quote(Broken) + "), (2, 'plain', "
               "'plain')");
}

} // namespace

// fix --all repairs every column the scan would change, text and PHP
// serialized alike, into one backup that restore puts back byte for byte;
// the dry run writes nothing, and BLOBs, clean columns and a latin1 column
// holding UTF-8 bytes (to be converted first) are left alone.
void TestKelmoraCli::fixAllOfAWordPressSite()
{
    const std::string db = admin_->freshDatabase("clifixall");
    wordPressSite(*admin_, db);
    const auto original = snapshot(*admin_, db);
    QTemporaryDir dir;
    const QString backup = dir.filePath("all.jsonl");

    const Run dry = run(QStringList{"fix", "--all", "--format", "json"} + connectionTo(db));
    QCOMPARE(dry.exitCode, 0);
    // The stored bytes are compared, so a dry run that wrote even a single value would show.
    QCOMPARE(snapshot(*admin_, db), original);
    const QJsonObject plan = json(dry.out);
    QStringList planned;
    for (const QJsonValue &value : plan["columns"].toArray()) {
        const QJsonObject column = value.toObject();
        planned << QString("%1.%2 %3/%4 %5").arg(column["table"].toString(), column["column"].toString())
                       .arg(column["changed"].toInt()).arg(column["rows"].toInt())
                       .arg(column["families"].toObject().keys().join(','));
        // The fixture is small enough for every change to be among the examples.
        QCOMPARE(column["examples"].toArray().size(), column["changed"].toInt());
        QCOMPARE(column["column_family"].toString(), QStringLiteral("latin1"));
    }
    // The columns of a table come in the order of its definition. The old table and the BLOB are
    // absent, and so are the columns with nothing to change.
    QCOMPARE(planned, (QStringList{"wp_options.option_value 2/3 latin1", "wp_posts.post_title 1/3 latin1",
                                   "wp_posts.post_content 1/3 latin1", "wp_posts.post_excerpt 1/3 latin1"}));
    // Two options and one value in each of the three columns of the posts.
    QCOMPARE(plan["totals"].toObject()["changed"].toInt(), 5);
    QCOMPARE(plan["dry_run"].toBool(), true);
    QCOMPARE(plan["skipped"].toArray(), QJsonArray{});
    // The column to be converted has a list of its own and is not among the skipped ones: one of
    // its two rows holds UTF-8 bytes, the other is ASCII.
    QCOMPARE(plan["convert_first"].toArray(),
             (QJsonArray{QJsonObject{{"table", "legacy"}, {"column", "notes"}, {"charset", "latin1"}, {"rows", 2},
                                     {"utf8_bytes", 1}}}));

    const Run text = run(QStringList{"fix", "--all"} + connectionTo(db));
    QCOMPARE(text.exitCode, 0);
    // The text report puts each change, indented, below the line of its column.
    QVERIFY2(text.out.startsWith("wp_options.option_value: 3 rows, 2 would change (latin1 2).\n"
                                 "  option_id=1 (latin1)\n    - " + QByteArray::fromStdString(Broken) + "\n    + "
                                 + QByteArray::fromStdString(Fixed) + "\n"), text.out.constData());
    // The end of the report tells what to do first and then the totals, in which the column to be
    // converted has no part.
    QVERIFY(text.out.endsWith("Convert first (UTF-8 bytes under a single-byte character set: kelmora-cli convert "
                              "--all, then fix --all again):\n  legacy.notes (latin1): UTF-8 bytes in 1 row of 2\n"
                              "Total: 4 columns, 5 rows would change. Dry run: nothing was written; add --execute "
                              "to write.\nConnection: not encrypted\n"));
    QCOMPARE(snapshot(*admin_, db), original);

    const Run fix = run(QStringList{"fix", "--all", "--execute", "--backup", backup, "--format", "json"}
                        + connectionTo(db));
    QCOMPARE(fix.exitCode, 0);
    const QJsonObject totals = json(fix.out)["totals"].toObject();
    QCOMPARE(totals["written"].toInt(), 5);
    QCOMPARE(totals["failed"].toInt(), 0);
    // The serialized option carries the new length, and the URL is unchanged.
    QCOMPARE(admin_->rows("SELECT option_value FROM `" + db + "`.wp_options ORDER BY option_id"),
             (std::vector<sandbox::Row>{{Fixed}, {"a:1:{s:5:\"title\";s:7:\"M\xC3\xA1laga\";}"},
                                        {"https://example.org"}}));
    // original[3][4] is the thumbnail of the first post: index 3 is that post in the snapshot and
    // index 4 its last field. Its bytes look mixed up and must still be the same.
    QCOMPARE(admin_->rows("SELECT post_title, post_content, post_excerpt, HEX(thumbnail) FROM `" + db
                          + "`.wp_posts ORDER BY ID"),
             (std::vector<sandbox::Row>{{Fixed, "<p>" + Fixed + "</p>", "", original[3][4]},
                                        {"Hello", "<p>" + Fixed + "</p>", std::nullopt, std::nullopt},
                                        {Fixed, "plain", Fixed, "00C3FF"}}));
    // One file, a section per column, each line after its column's header.
    QFile file(backup);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList sections;
    QString section;
    // The text after the last line break is empty and gives an empty object, which is neither a
    // header nor a value and is passed over.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject entry = json(line);
        // A header opens the section of one column, and the lines after it must name the same
        // table and column until the next header comes.
        if (entry["kind"] == "backup") {
            section = entry["table"].toString() + "." + entry["columns"].toArray()[0].toString();
            sections << entry["scope"].toString() + " " + section;
        } else if (entry.contains("old")) {
            QCOMPARE(entry["table"].toString() + "." + entry["column"].toString(), section);
        }
    }
    // The sections follow the order of the columns in the plan, and their scope says that they
    // belong to a run over the whole database.
    QCOMPARE(sections, (QStringList{"database wp_options.option_value", "database wp_posts.post_title",
                                    "database wp_posts.post_content", "database wp_posts.post_excerpt"}));
    const auto fixed = snapshot(*admin_, db);
    // The last two rows of the snapshot are the old latin1 table, which must be the same before
    // and after.
    QCOMPARE(std::vector(fixed.end() - 2, fixed.end()), std::vector(original.end() - 2, original.end()));

    const Run restore = run(QStringList{"restore", backup, "--execute", "--format", "json"} + connectionTo(db));
    QCOMPARE(restore.exitCode, 0);
    // One restore reads all four sections and puts back the five values, whichever column they
    // belong to.
    QCOMPARE(json(restore.out)["restored"].toInt(), 5);
    QCOMPARE(snapshot(*admin_, db), original);
}

// A run that stopped after some columns, rerun with the same backup, fixes
// the rest and counts the lines it finds written as done; a row the server
// refuses is named with the exit status 3, and the other columns go on.
void TestKelmoraCli::fixAllCarriesOn()
{
    const std::string db = admin_->freshDatabase("clifixallrerun");
    wordPressSite(*admin_, db);
    // The index can be added because the three excerpts differ at this point: an empty one, a NULL
    // and the mixed-up word.
    admin_->exec("ALTER TABLE `" + db + "`.wp_posts ADD UNIQUE KEY uk_excerpt (post_excerpt)");
    // Post 1 now has the text that the repair of post 3 would give, so the server will refuse that
    // one change.
    admin_->exec("UPDATE `" + db + "`.wp_posts SET post_excerpt = " + admin_->quote(Fixed) + " WHERE ID = 1");
    QTemporaryDir dir;
    const QString backup = dir.filePath("all.jsonl");
    const QStringList fix = QStringList{"fix", "--all", "--execute", "--backup", backup, "--format", "json"}
                            + connectionTo(db);

    // Stands in for a run that stopped: two of the four columns are done and their lines are in
    // the backup.
    QCOMPARE(run(fix + QStringList{"--columns", "wp_posts.post_title,wp_options.option_value"}).exitCode, 0);
    const Run rerun = run(fix);
    // The refused row decides the status, although everything else went through.
    QCOMPARE(rerun.exitCode, 3);
    QStringList outcome;
    for (const QJsonValue &value : json(rerun.out)["columns"].toArray()) {
        const QJsonObject column = value.toObject();
        outcome << QString("%1.%2 changed %3 done %4 written %5 failed %6")
                       .arg(column["table"].toString(), column["column"].toString())
                       .arg(column["changed"].toInt()).arg(column["already_done"].toInt())
                       .arg(column["written"].toInt()).arg(column["failed"].toInt());
    }
    // The two columns of the first run have nothing left to change, and their rows are counted as
    // done from the lines in the backup: two options and one title. The content is written now and
    // the excerpt fails.
    QCOMPARE(outcome, (QStringList{"wp_options.option_value changed 0 done 2 written 0 failed 0",
                                   "wp_posts.post_title changed 0 done 1 written 0 failed 0",
                                   "wp_posts.post_content changed 1 done 0 written 1 failed 0",
                                   "wp_posts.post_excerpt changed 1 done 0 written 0 failed 1"}));
    QCOMPARE(admin_->value("SELECT post_content FROM `" + db + "`.wp_posts WHERE ID = 2"),
             std::optional("<p>" + Fixed + "</p>"));
    // Every line of both runs is in the one backup, which restores them all.
    QCOMPARE(run(QStringList{"restore", backup, "--execute"} + connectionTo(db)).exitCode, 0);
    // The title was written by the first run and the content by the second, and both get their old
    // text back from the same file.
    QCOMPARE(admin_->value("SELECT post_title FROM `" + db + "`.wp_posts WHERE ID = 1"), std::optional(Broken));
    QCOMPARE(admin_->value("SELECT post_content FROM `" + db + "`.wp_posts WHERE ID = 2"),
             std::optional("<p>" + Broken + "</p>"));
}

void TestKelmoraCli::fixAllChoosesTables_data()
{
    QTest::addColumn<QStringList>("choice");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("columns");
    // The old table is chosen too but gives no column here, since its notes must be converted
    // first.
    QTest::newRow("tables") << QStringList{"--tables", "wp_options,legacy"} << 0
                            << QStringList{"wp_options.option_value"};
    // Everything but the options: the old table is still looked at and again gives no column.
    QTest::newRow("exclude") << QStringList{"--exclude-tables", "wp_options"} << 0
                             << QStringList{"wp_posts.post_title", "wp_posts.post_content", "wp_posts.post_excerpt"};
    // The BLOB is named but holds no text to repair, so it drops out without an error.
    QTest::newRow("columns") << QStringList{"--columns", "wp_posts.post_title,wp_posts.thumbnail"} << 0
                             << QStringList{"wp_posts.post_title"};
    // One wrong name stops the whole run, so the table that does exist is not repaired either.
    QTest::newRow("missing table") << QStringList{"--tables", "wp_options,wp_postz"} << 2 << QStringList{};
    QTest::newRow("missing column's table") << QStringList{"--columns", "wp_postz.post_title"} << 2 << QStringList{};
    // --all and a single table contradict each other, and the command line is refused.
    QTest::newRow("with --table") << QStringList{"-t", "wp_posts"} << 2 << QStringList{};
}

// --tables, --exclude-tables and --columns choose the columns; a table that
// does not exist stops the run before any row is read.
void TestKelmoraCli::fixAllChoosesTables()
{
    QFETCH(QStringList, choice);
    QFETCH(int, exitCode);
    QFETCH(QStringList, columns);
    const std::string db = admin_->freshDatabase("clifixallchoice");
    wordPressSite(*admin_, db);
    const Run fix = run(QStringList{"fix", "--all", "--execute", "--format", "json"} + choice + connectionTo(db));
    QCOMPARE(fix.exitCode, exitCode);
    QStringList fixed;
    // A refused run prints no JSON report, so json() gives an empty object and the list stays
    // empty, as those rows expect.
    for (const QJsonValue &value : json(fix.out)["columns"].toArray())
        fixed << value["table"].toString() + "." + value["column"].toString();
    QCOMPARE(fixed, columns);
    if (exitCode == 2 && choice.contains("wp_postz"))
        QVERIFY2(fix.err.contains("has no base table `wp_postz`; nothing was read."), fix.err.constData());
}
