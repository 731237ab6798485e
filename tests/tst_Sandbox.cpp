/*
 * Each data row names one way to connect. The test sends a SELECT carrying a fresh UUID through
 * the mariadb command-line client, checks the value that comes back, then counts that statement in
 * the log over the same connection. The socket path and port come from the environment, and
 * without both no data row is added.
 */
#include <QtTest>

// The harness itself: the sandbox answers on its socket and on TCP as root
// without password, and records every statement in mysql.general_log, which
// the integration tests read to see exactly what the server received.
class TestSandbox : public QObject {
    Q_OBJECT

private slots:
    void answersAndLogsStatements_data();
    void answersAndLogsStatements();

private:
    static QString run(const QStringList &connection, const QString &sql);
};

QString TestSandbox::run(const QStringList &connection, const QString &sql)
{
    QProcess client;
    client.start(QStringLiteral("mariadb"),
                 QStringList{"--no-defaults", "--batch", "--skip-column-names", "-uroot"} + connection
                     + QStringList{"-e", sql});
    // A client that cannot start, runs past 30 seconds or exits with an error aborts the whole
    // test program, so callers only see output of a successful run.
    if (!client.waitForFinished(30000) || client.exitCode() != 0)
        qFatal("mariadb client failed: %s", client.readAllStandardError().constData());
    return QString::fromUtf8(client.readAllStandardOutput()).trimmed();
}

void TestSandbox::answersAndLogsStatements_data()
{
    const QString socket = qEnvironmentVariable("KELMORA_TEST_SOCKET");
    const QString port = qEnvironmentVariable("KELMORA_TEST_PORT");
    QVERIFY2(!socket.isEmpty() && !port.isEmpty(), "run through tools/test: KELMORA_TEST_* not set");
    QTest::addColumn<QStringList>("connection");
    QTest::newRow("socket") << QStringList{"--socket=" + socket};
    QTest::newRow("tcp") << QStringList{"--host=127.0.0.1", "--port=" + port, "--protocol=TCP"};
}

void TestSandbox::answersAndLogsStatements()
{
    QFETCH(QStringList, connection);
    const QString marker = QStringLiteral("SELECT 'sandbox-%1'").arg(QUuid::createUuid().toString(QUuid::Id128));
    // The prefix "SELECT '" is 8 characters and the closing quote one more: of 49 characters,
    // mid(8, 40) keeps "sandbox-" and the 32 hex digits.
    QCOMPARE(run(connection, marker), marker.mid(8, marker.size() - 9));
    // The marker's quotes are doubled to fit inside an SQL literal. This query is a different text
    // from the marker, so it does not count itself.
    const QString logged = run(connection,
                               QStringLiteral("SELECT COUNT(*) FROM mysql.general_log "
                                              "WHERE command_type = 'Query' AND argument = '%1'")
                                   .arg(QString(marker).replace(u'\'', QStringLiteral("''"))));
    QCOMPARE(logged, QStringLiteral("1"));
}

QTEST_GUILESS_MAIN(TestSandbox)
#include "tst_Sandbox.moc"
