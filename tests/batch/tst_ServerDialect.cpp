/*
 * Checks which replication statements and privilege names ServerDialect chooses for a server's
 * version string, and how PrivilegeNamedIn reads the missing privilege out of an access error. The
 * version rows sit on both sides of the points where the wording changes, and both tests compare
 * plain strings, without a server.
 */
#include "ServerDialect.h"

#include <QtTest>

using namespace kelmora;

class TestServerDialect : public QObject {
    Q_OBJECT

private slots:
    void spellings_data();
    void spellings();
    void privilegeNamedInRefusal_data();
    void privilegeNamedInRefusal();
};

void TestServerDialect::spellings_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("listReplicas");
    QTest::addColumn<QString>("listPrivilege");
    QTest::addColumn<QString>("replicaStatus");
    QTest::addColumn<QString>("statusPrivilege");
    // Here the replica status needs SLAVE MONITOR, where the 10.5.8 row below still expects
    // REPLICATION SLAVE ADMIN.
    QTest::newRow("MariaDB 10.11") << "10.11.6-MariaDB-0+deb12u1" << "SHOW SLAVE HOSTS" << "REPLICATION MASTER ADMIN"
                                   << "SHOW ALL SLAVES STATUS" << "SLAVE MONITOR";
    QTest::newRow("MariaDB 10.5.8") << "10.5.8-MariaDB" << "SHOW SLAVE HOSTS" << "REPLICATION MASTER ADMIN"
                                    << "SHOW ALL SLAVES STATUS" << "REPLICATION SLAVE ADMIN";
    // The version that counts is 10.4.32; MariaDB 10 puts 5.5.5- before it for the sake of old
    // clients. This release comes before the split privileges of 10.5, so both names are the older
    // ones.
    QTest::newRow("MariaDB 10.4, as old clients see it")
        << "5.5.5-10.4.32-MariaDB" << "SHOW SLAVE HOSTS" << "REPLICATION SLAVE" << "SHOW ALL SLAVES STATUS"
        << "REPLICATION CLIENT";
    // This row and the next pin the boundary: 8.0.22 says REPLICA, 8.0.21 still says SLAVE. The
    // privileges are the same on both sides, so only the statements differ.
    QTest::newRow("MySQL 8.0.22") << "8.0.22" << "SHOW REPLICAS" << "REPLICATION SLAVE" << "SHOW REPLICA STATUS"
                                  << "REPLICATION CLIENT";
    // The suffix -log is part of the version string and must not disturb the comparison of
    // numbers.
    QTest::newRow("MySQL 8.0.21") << "8.0.21-log" << "SHOW SLAVE HOSTS" << "REPLICATION SLAVE"
                                  << "SHOW SLAVE STATUS" << "REPLICATION CLIENT";
    QTest::newRow("MySQL 5.7") << "5.7.44" << "SHOW SLAVE HOSTS" << "REPLICATION SLAVE" << "SHOW SLAVE STATUS"
                               << "REPLICATION CLIENT";
}

void TestServerDialect::spellings()
{
    QFETCH(QString, version);
    const ServerDialect dialect(version.toStdString());
    QTEST(QString::fromStdString(dialect.listReplicas()), "listReplicas");
    QTEST(QString::fromStdString(dialect.listReplicasPrivilege()), "listPrivilege");
    QTEST(QString::fromStdString(dialect.replicaStatus()), "replicaStatus");
    QTEST(QString::fromStdString(dialect.replicaStatusPrivilege()), "statusPrivilege");
}

void TestServerDialect::privilegeNamedInRefusal_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("named");
    QTest::newRow("one") << "Error executing query: Access denied; you need (at least one of) the REPLICATION MASTER "
                            "ADMIN privilege(s) for this operation"
                         << "REPLICATION MASTER ADMIN";
    // The comma list becomes a phrase joined with "or", because one of the privileges is enough.
    QTest::newRow("several, as MySQL lists them")
        << "Access denied; you need (at least one of) the SUPER, REPLICATION CLIENT privilege(s) for this operation"
        << "SUPER or REPLICATION CLIENT";
    // A message that names no privilege gives back the caller's second argument.
    QTest::newRow("none named") << "Access denied for user 'u'@'localhost'" << "FALLBACK";
}

void TestServerDialect::privilegeNamedInRefusal()
{
    QFETCH(QString, message);
    QTEST(QString::fromStdString(PrivilegeNamedIn(message.toStdString(), "FALLBACK")), "named");
}

QTEST_APPLESS_MAIN(TestServerDialect)
#include "tst_ServerDialect.moc"
