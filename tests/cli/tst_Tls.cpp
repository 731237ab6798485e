/*
 * Starts the kelmora-cli program as a child process for each row of commands_data() and checks its
 * exit code, text in its standard output and standard error, and the value the table holds
 * afterwards. One server and one administrator connection, made in initTestCase(), serve all the
 * rows. commands() rebuilds the table, swaps the placeholders in the command for real paths and
 * adds the connection options, so no row depends on what another left behind.
 */
#include "support/OwnServer.h"
#include "support/Sandbox.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// kelmora-cli against a server that takes only encrypted connections, as a
// managed database service runs it, as a user of one database over TCP.
namespace {

// UTF-8 taken for Latin-1 and encoded again: é is C3 A9, then C3 becomes C3 83 and A9 becomes C2
// A9, so two bytes turn into four.
const std::string Broken = "Caf\xC3\x83\xC2\xA9"; // "CafÃ©"
const std::string Fixed = "Caf\xC3\xA9";          // "Café"

struct Run {
    // -1 also stands for a crash, see run(); no row expects it, so a crash fails the row.
    int exitCode = -1;
    QString out, err;
};

Run run(const QStringList &arguments)
{
    QProcess process;
    // The arguments go over as a list with no shell between, so paths need no quoting.
    process.start(KELMORA_CLI, arguments);
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

class TestTls : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void cleanupTestCase();

private:
    std::unique_ptr<sandbox::OwnServer> server_;
    std::unique_ptr<sandbox::Admin> admin_;
};

void TestTls::initTestCase()
{
    server_ = std::make_unique<sandbox::OwnServer>(true);
    server_->start();
    admin_ = std::make_unique<sandbox::Admin>(server_->socket()); // the socket needs no TLS
    admin_->exec("CREATE DATABASE site");
    // The host part has to match the address commands() passes with -h, which also makes the
    // program come over TCP and not through the socket.
    admin_->exec("CREATE USER 'site'@'127.0.0.1' IDENTIFIED BY 'pw'");
    admin_->exec("GRANT ALL ON site.* TO 'site'@'127.0.0.1'");
}

void TestTls::cleanupTestCase()
{
    // The administrator's connection runs over this server's socket, so it ends before the server
    // does.
    admin_.reset();
    server_.reset();
}

void TestTls::commands_data()
{
    // CA and OTHER_CA stand for the files; CNF for an option file with the CA,
    // OTHER_CNF for one with the other CA and ssl-verify-server-cert.
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");      // in standard output
    QTest::addColumn<QString>("err");      // in standard error
    QTest::addColumn<QString>("value");    // the row afterwards

    const QString broken = QString::fromStdString(Broken), fixed = QString::fromStdString(Fixed);
    const QStringList verified{"--ssl-ca", "CA", "--ssl-verify-server-cert"};
    const QStringList fix{"fix", "-t", "t", "-c", "c", "--no-backup"};
    // The expected text stops after "TLSv1." so that the minor version the two sides agree on does
    // not matter.
    QTest::newRow("scan, verified") << QStringList{"scan"} + verified << 1 << "Connection: encrypted (TLSv1." << QString()
                                    << broken;
    QTest::newRow("--ssl alone encrypts") << QStringList{"scan", "--ssl", "--format", "json"} << 1
                                          << "\"connection\":{\"encrypted\":true,\"tls_version\":\"TLSv1." << QString()
                                          << broken;
    // A completed fix exits with 0 and leaves the repaired text; a scan that finds the broken text
    // exits with 1 and leaves it as it was.
    QTest::newRow("fix --execute, verified") << fix + verified + QStringList{"--execute"} << 0
                                             << "Connection: encrypted (TLSv1." << QString() << fixed;
    // 20,000 is the number of rows commands() inserts; the two have to change together.
    QTest::newRow("fix --execute, its workers encrypted too")
        << fix + verified + QStringList{"--execute", "--jobs", "3"} << 0 << "20,000 written" << QString() << fixed;
    QTest::newRow("the option file's ssl-ca") << QStringList{"scan", "--defaults-file", "CNF"} << 1
                                              << "Connection: encrypted" << QString() << broken;
    QTest::newRow("the command line's CA over the option file's")
        << QStringList{"scan", "--defaults-file", "OTHER_CNF", "--ssl-ca", "CA"} << 1 << "Connection: encrypted"
        << QString() << broken;
    // Exit code 2 goes with each refused connection, and the table must then still hold the broken
    // text.
    QTest::newRow("the option file's CA that signed nothing: refused")
        << QStringList{"scan", "--defaults-file", "OTHER_CNF"} << 2 << QString() << "TLS/SSL error" << broken;
    QTest::newRow("--skip-ssl over the option file's ssl-ca: in clear, refused")
        << QStringList{"scan", "--defaults-file", "CNF", "--skip-ssl"} << 2 << QString()
        << "takes only encrypted connections" << broken;
    QTest::newRow("no TLS asked for: refused, --ssl named")
        << QStringList{"scan"} << 2 << QString()
        << "the server takes only encrypted connections (require_secure_transport): connect with --ssl" << broken;
    QTest::newRow("--skip-ssl: refused") << QStringList{"scan", "--ssl", "--skip-ssl"} << 2 << QString()
                                         << "takes only encrypted connections" << broken;
    // With --execute the command would write if it got through, so the unchanged value shows that
    // it ended before any write.
    QTest::newRow("a CA that signed nothing of the server's")
        << QStringList{"fix", "-t", "t", "-c", "c", "--execute", "--ssl-ca", "OTHER_CA", "--ssl-verify-server-cert"}
        << 2 << QString() << "Server connect failed: TLS/SSL error: self-signed certificate in certificate chain"
        << broken;
}

void TestTls::commands()
{
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, value);
    // The fix rows change the table, so each row starts from a new one.
    admin_->exec("DROP TABLE IF EXISTS site.t");
    admin_->exec("CREATE TABLE site.t (id INT PRIMARY KEY, c TEXT)");
    // MariaDB's sequence table supplies the keys 1 to 20000; the text is the same in all of them.
    admin_->exec("INSERT INTO site.t SELECT seq, " + admin_->quote(Broken) + " FROM site.seq_1_to_20000");
    QTemporaryDir dir;
    QFile options(dir.filePath("my.cnf"));
    QVERIFY(options.open(QIODevice::WriteOnly));
    options.write(QByteArray::fromStdString("[client]\nssl-ca=" + server_->caFile() + "\n"));
    // Closing flushes the buffered text, which the program has to find when it reads the file.
    options.close();
    QFile other(dir.filePath("other.cnf"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(QByteArray::fromStdString("[client]\nssl-ca=" + server_->otherCaFile() + "\nssl-verify-server-cert\n"));
    other.close();
    // The longer placeholders go first, because the replacement works on substrings: with CA
    // first, OTHER_CA would become OTHER_ followed by a path.
    command.replaceInStrings("OTHER_CNF", other.fileName());
    command.replaceInStrings("OTHER_CA", QString::fromStdString(server_->otherCaFile()));
    command.replaceInStrings("CA", QString::fromStdString(server_->caFile()));
    command.replaceInStrings("CNF", options.fileName());

    const Run result = run(command + QStringList{"-h", "127.0.0.1", "-P", QString::number(server_->port()), "-u", "site",
                                                 "--password=pw", "-D", "site", "-q"});
    QVERIFY2(result.exitCode == exitCode, qPrintable(QString::number(result.exitCode) + ": " + result.err));
    // Each string contains the empty one, so the rows that expect a refusal leave standard output
    // unchecked.
    QVERIFY2(result.out.contains(out), qPrintable(result.out));
    // Unlike an empty out, an empty err is a condition of its own: whatever is left after the
    // warnings are removed fails the row.
    if (err.isEmpty()) {
        // Warnings alone (the replicas this user may not list), no failure.
        QStringList lines = result.err.split('\n', Qt::SkipEmptyParts);
        lines.removeIf([](const QString &line) { return line.startsWith("kelmora-cli: warning: "); });
        QVERIFY2(lines.isEmpty(), qPrintable(result.err));
    } else {
        QVERIFY2(result.err.contains(err), qPrintable(result.err));
    }
    // A NULL or absent result becomes the text "NULL", which no row expects, so it fails the
    // comparison.
    QCOMPARE(QString::fromStdString(admin_->value("SELECT MAX(c) FROM site.t").value_or("NULL")), value);
}

QTEST_GUILESS_MAIN(TestTls)
#include "tst_Tls.moc"
