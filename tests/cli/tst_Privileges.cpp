/*
 * Runs the command-line program as a child process, once per row of a table, and compares its exit
 * code, its standard error, one value in the database and the presence of the backup file with
 * what the row expects. The table pairs a set of grants with a command line. For each row, an
 * administrative connection shared by all rows builds a database and a user, root may first make a
 * backup through the same program, and then the restricted user runs the command. The result is
 * read back over the administrative connection, so the check does not depend on the user's own
 * grants.
 */
#include "support/Sandbox.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Each command as a user with only the privileges of a site's own database,
// as a hosting service gives them: the jobs do what those allow and refuse,
// before they write, what they do not, naming the privilege.
namespace {

// The UTF-8 bytes of é, C3 A9, read as two latin1 characters and encoded again: C3 becomes C3 83
// and A9 becomes C2 A9. A repair turns this into Fixed, a restore turns it back.
const std::string Broken = "Caf\xC3\x83\xC2\xA9"; // "CafÃ©"
const std::string Fixed = "Caf\xC3\xA9";          // "Café"

struct Run {
    int exitCode = -1;
    QByteArray out, err;
};

// Blocks until the program ends, for at most two minutes. A crash is reported as -1, which no row
// expects, so it cannot pass for a real exit code.
Run run(const QStringList &arguments)
{
    QProcess process;
    process.start(KELMORA_CLI, arguments);
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// These options go after the subcommand and its own arguments, since commands() appends them to
// the row's command.
QStringList loginAs(const QString &user, const std::string &database)
{
    return {"-S", QString::fromStdString(sandbox::socket()), "-u", user, "--password=pw", "-D",
            QString::fromStdString(database)};
}

// A backup made beforehand by root, for the restores.
enum class Prepared { Nothing, FixBackup, ConversionBackup };

// Compared word for word: commands() looks for this text, counts it and cuts it out of standard
// error, so a change of wording in the program must be made here too.
const QString NoReplicas = "replicas cannot be listed without the REPLICATION MASTER ADMIN privilege; replica lag is "
                           "not watched; name replicas with --check-replica";

} // namespace

// Lets QtTest store a Prepared in a data column and fetch it again. It stands outside the unnamed
// namespace because the macro specialises a Qt template, and before the first addColumn<Prepared>.
Q_DECLARE_METATYPE(Prepared)

class TestPrivileges : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void commands_data();
    void commands();

private:
    // Filled by initTestCase(), which QtTest calls once before the first row; commands() uses it
    // without a null check.
    std::unique_ptr<sandbox::Admin> admin_;
};

void TestPrivileges::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
}

// QtTest calls this before commands() and then runs commands() once for each row. Values are
// streamed in the order of the columns below, and their types must match exactly: hence QString()
// rather than a bare literal for an empty message.
void TestPrivileges::commands_data()
{
    QTest::addColumn<QString>("grants");     // on the database, to the user
    QTest::addColumn<Prepared>("prepared");
    QTest::addColumn<QStringList>("command"); // BACKUP stands for the backup file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");    // on standard error; empty: none but the replicas' warning
    QTest::addColumn<QString>("check");      // a query on the server after the run (DB its database)...
    QTest::addColumn<QString>("expected");   // ...and its answer
    QTest::addColumn<bool>("backupLeft");

    const QString fixed = QString::fromStdString(Fixed), broken = QString::fromStdString(Broken);
    const QString text = "SELECT c FROM `DB`.t WHERE id = 1";
    const QString charset = "SELECT CHARACTER_SET_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                            "'DB' AND TABLE_NAME = 'l' AND COLUMN_NAME = 'c'";
    // Without --execute these are dry runs: their rows expect the checked value unchanged and, for
    // fix and convert, no backup file even though --backup is given.
    const QStringList fix{"fix", "-t", "t", "-c", "c", "--backup", "BACKUP"};
    const QStringList convert{"convert", "-t", "l", "-c", "c", "--backup", "BACKUP"};
    const QStringList restore{"restore", "BACKUP"};
    const QStringList execute{"--execute"};
    // Returns a pointer because newRow() gives a reference to an object that cannot be copied, and
    // a plain auto return type would try to copy it.
    const auto row = [](const char *name) { return &QTest::newRow(name); };

    // Even ALL is granted on one database only, so it does not include a server-wide privilege
    // such as REPLICATION MASTER ADMIN. That is why the ALL rows that write also expect the
    // replicas' warning.
    const QString all = "ALL", selectUpdate = "SELECT, UPDATE", select = "SELECT";
    *row("ALL: scan") << all << Prepared::Nothing << QStringList{"scan"} << 1 << QString() << text << broken << false;
    *row("ALL: fix --execute") << all << Prepared::Nothing << fix + execute << 0 << NoReplicas << text << fixed << true;
    *row("ALL: fix --execute --max-lag 1 stops before writing")
        << all << Prepared::Nothing << fix + execute + QStringList{"--max-lag", "1"} << 2
        << "replicas cannot be listed without the REPLICATION MASTER ADMIN privilege, so replica lag (--max-lag) "
           "cannot be watched"
        << text << broken << false;
    *row("ALL: convert --execute") << all << Prepared::Nothing << convert + execute << 0 << NoReplicas << charset
                                   << "utf8mb4" << true;
    *row("ALL: restore of a fix --execute") << all << Prepared::FixBackup << restore + execute << 0 << NoReplicas
                                            << text << broken << true;
    *row("ALL: restore of a conversion --execute") << all << Prepared::ConversionBackup << restore + execute << 0
                                                   << NoReplicas << charset << "latin1" << true;

    *row("SELECT, UPDATE: fix dry run") << selectUpdate << Prepared::Nothing << fix << 0 << QString() << text << broken
                                        << false;
    *row("SELECT, UPDATE: fix --execute, no temporary table")
        << selectUpdate << Prepared::Nothing << fix + execute << 0 << NoReplicas << text << fixed << true;
    *row("SELECT, UPDATE: convert dry run") << selectUpdate << Prepared::Nothing << convert << 0 << QString() << charset
                                            << "latin1" << false;
    *row("SELECT, UPDATE: convert --execute refused: ALTER")
        << selectUpdate << Prepared::Nothing << convert + execute << 2
        << "the conversion needs the ALTER privilege on `DB`.`l`, which the user 'kelmora_site'@'localhost' does not "
           "have. Nothing was written."
        << charset << "latin1" << false;
    *row("SELECT, UPDATE: restore of a fix --execute")
        << selectUpdate << Prepared::FixBackup << restore + execute << 0 << NoReplicas << text << broken << true;
    *row("SELECT, UPDATE: restore of a conversion --execute refused: ALTER")
        << selectUpdate << Prepared::ConversionBackup << restore + execute << 2
        << "the restore of a conversion needs the ALTER privilege on `DB`.`l`" << charset << "utf8mb4" << true;

    *row("SELECT: scan") << select << Prepared::Nothing << QStringList{"scan"} << 1 << QString() << text << broken
                         << false;
    *row("SELECT: fix dry run") << select << Prepared::Nothing << fix << 0 << QString() << text << broken << false;
    *row("SELECT: fix --execute refused: UPDATE")
        << select << Prepared::Nothing << fix + execute << 2
        << "the repair needs the UPDATE privilege on `DB`.`t`, which the user 'kelmora_site'@'localhost' does not "
           "have. Nothing was written."
        << text << broken << false;
    *row("SELECT: convert dry run") << select << Prepared::Nothing << convert << 0 << QString() << charset << "latin1"
                                    << false;
    *row("SELECT: convert --execute refused: ALTER")
        << select << Prepared::Nothing << convert + execute << 2 << "the conversion needs the ALTER privilege"
        << charset << "latin1" << false;
    *row("SELECT: restore dry run") << select << Prepared::FixBackup << restore << 0 << QString() << text << fixed
                                    << true;
    *row("SELECT: restore --execute refused: UPDATE")
        << select << Prepared::FixBackup << restore + execute << 2 << "the restore needs the UPDATE privilege on `DB`.`t`"
        << text << fixed << true;
}

// The order matters: tables and grants first, then root's backup, then the user's command, then
// the checks. A failed QCOMPARE or QVERIFY2 returns from the function, so a failed preparation
// ends the row before the tested command runs.
void TestPrivileges::commands()
{
    QFETCH(QString, grants);
    QFETCH(Prepared, prepared);
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(QString, check);
    QFETCH(QString, expected);
    QFETCH(bool, backupLeft);

    const std::string db = admin_->freshDatabase("grants");
    const std::string in = "`" + db + "`.";
    admin_->exec("CREATE TABLE " + in + "t (id INT PRIMARY KEY, c TEXT)");
    admin_->exec("INSERT INTO " + in + "t VALUES (1, " + admin_->quote(Broken) + ")");
    admin_->exec("CREATE TABLE " + in + "l (id INT PRIMARY KEY, c VARCHAR(50) CHARACTER SET latin1)");
    // The _latin1 introducer stores the five bytes 43 61 66 C3 A9 as they are, so the latin1
    // column reads "CafÃ©" although its bytes are valid UTF-8.
    admin_->exec("INSERT INTO " + in + "l VALUES (1, _latin1 X'436166C3A9')"); // UTF-8 bytes of "Café"
    // The account name is the same for every row. Dropping it removes the grants of the previous
    // row and keeps CREATE USER from failing on an existing user.
    admin_->exec("DROP USER IF EXISTS 'kelmora_site'@'localhost'");
    admin_->exec("CREATE USER 'kelmora_site'@'localhost' IDENTIFIED BY 'pw'");
    admin_->exec("GRANT " + grants.toStdString() + " ON `" + db + "`.* TO 'kelmora_site'@'localhost'");

    // A new directory for each row, so a backup found at the end was made during this row. It is
    // deleted when the function returns.
    QTemporaryDir dir;
    const QString backup = dir.filePath("backup.jsonl");
    const QStringList root{"-S", QString::fromStdString(sandbox::socket()), "-uroot", "-D", QString::fromStdString(db),
                           "-q", "--backup", backup, "--execute"};
    // Leaves the database already changed, as a restore needs: with FixBackup the text is now
    // "Café", so a successful restore is seen by "CafÃ©" coming back, and a refused one by "Café"
    // staying.
    if (prepared == Prepared::FixBackup)
        QCOMPARE(run(QStringList{"fix", "-t", "t", "-c", "c"} + root).exitCode, 0);
    else if (prepared == Prepared::ConversionBackup)
        QCOMPARE(run(QStringList{"convert", "-t", "l", "-c", "c"} + root).exitCode, 0);

    // The match is case-sensitive and works inside strings, so the option --backup is untouched
    // and only the capital placeholder becomes the path.
    command.replaceInStrings("BACKUP", backup);
    const Run result = run(command + loginAs("kelmora_site", db));
    const QString err = QString::fromUtf8(result.err);
    QVERIFY2(result.exitCode == exitCode, qPrintable(QString::number(result.exitCode) + ": " + err));
    // Every capital "DB" is replaced, here and in the query below, so a new row must not use these
    // letters for anything else.
    message.replace("DB", QString::fromStdString(db));
    if (!message.isEmpty())
        QVERIFY2(err.contains(message), qPrintable(err));
    // The replicas' warning comes once, from the job's own connection, and
    // nothing else is said when all goes well.
    QVERIFY2(err.count(NoReplicas) <= 1, qPrintable(err));
    // Exit code 2 marks the refused rows, whose error text is only searched for the message.
    // Otherwise, including scan's 1 for broken text found, nothing may remain once the warning and
    // its prefix are cut out.
    if (exitCode != 2)
        QVERIFY2(QString(err).remove(NoReplicas).remove("kelmora-cli: warning: ").trimmed().isEmpty(), qPrintable(err));
    check.replace("DB", QString::fromStdString(db));
    // An empty result becomes the text "NULL", so it shows up as a plain mismatch instead of an
    // access to a missing value.
    QCOMPARE(QString::fromStdString(admin_->value(check.toStdString()).value_or("NULL")), expected);
    QCOMPARE(QFile::exists(backup), backupLeft);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPrivileges)
#include "tst_Privileges.moc"
