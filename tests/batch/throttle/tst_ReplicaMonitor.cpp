/*
 * Checks how the text naming a replica is parsed, refused and completed from the main connection's
 * settings, then how a ReplicaMonitor reads live replicas. The parsing tests are tables of rows
 * and touch no server. The others share one primary and replica pair and one root connection, both
 * made in initTestCase and torn down in cleanupTestCase. Test slots run in declaration order
 * against that same pair, so a test that stops, delays or freezes the replica has to bring it back
 * before it returns.
 */
#include "BatchConnection.h"
#include "Exception.h"
#include "ReplicaMonitor.h"
#include "support/OwnReplication.h"
#include "support/Sandbox.h"

#include <QtTest>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace kelmora;

namespace {

// A loopback port on which nothing listens (bound for a moment, then let go).
unsigned unusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which makes bind pick a free one; getsockname then writes the chosen port
    // back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    ::close(fd);
    // Tested only after the close, so the descriptor is released on the failing path too.
    if (!bound)
        throw std::runtime_error("no free port");
    // The port is held in network byte order. Without ntohs a little-endian machine would read
    // 3307 (0x0CEB) as 60172 (0xEB0C).
    return ntohs(address.sin_port);
}

// A single line comes back without a newline, so comparing the result with one sentence also
// proves that there was exactly one warning.
QString joined(const std::vector<std::string> &lines)
{
    QStringList list;
    for (const std::string &line : lines)
        list << QString::fromStdString(line);
    return list.join('\n');
}

// Waits until the replica's IO thread has connected again after a START
// SLAVE, for the tests that follow.
void waitUntilReplicating(sandbox::Admin &replica)
{
    // 100 tries with 100 ms between them give the replica about ten seconds.
    for (int i = 0; i < 100; ++i) {
        if (replica.value("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS"
                          " WHERE VARIABLE_NAME = 'SLAVE_RUNNING'") == "ON")
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("the replica does not run again");
}

// Throws instead of using QCOMPARE, because the QtTest macros leave with a plain return, which a
// function with a result cannot do. Each call makes a fresh read of the monitor.
ReplicaState onlyState(ReplicaMonitor &monitor)
{
    const std::vector<ReplicaState> states = monitor.read();
    if (states.size() != 1)
        throw std::runtime_error("expected one replica, read " + std::to_string(states.size()));
    return states.front();
}

} // namespace

// QtTest runs the private slots as tests, except that a slot ending in _data only fills the table
// for its namesake. Helpers therefore stay in the plain private section, where they are not taken
// for tests.
class TestReplicaMonitor : public QObject {
    Q_OBJECT

private slots:
    void dsnParsed_data();
    void dsnParsed();
    void dsnAsksForThePassword();
    void dsnRefused_data();
    void dsnRefused();
    void dsnFillsFromMainConnection_data();
    void dsnFillsFromMainConnection();

    void initTestCase();
    void discoveredThroughSlaveHosts();
    void givenReplicaReadsNoLagOnceWriteReplicated();
    void stoppedSqlThreadReadsNotReplicating();
    void lostConnectionIsOpenedAgain();
    void delayedReplicaLeftOut();
    void nothingListeningReadsNotAnswering();
    void hungReplicaReadsNotAnsweringInTime();
    void ordinaryUser_data();
    void ordinaryUser();
    void cleanupTestCase();

private:
    ConnectionSettings main() const;
    // Names neither user nor password, so both come from the settings handed to the monitor along
    // with it.
    std::string replicaDsn() const { return "h=127.0.0.1,P=" + std::to_string(servers_->replicaPort()); }
    // Writes on the primary and waits until the replica has applied it.
    void writeAndWaitForReplica();

    // Declared before primary_, so that even without cleanupTestCase the connection is destroyed
    // before its server.
    std::unique_ptr<sandbox::OwnReplication> servers_;
    std::unique_ptr<BatchConnection> primary_;
};

// Needs servers_, so it can be called only once initTestCase has started the pair. The numeric
// address matters: client libraries take "localhost" to mean the Unix socket and would ignore the
// port.
ConnectionSettings TestReplicaMonitor::main() const
{
    ConnectionSettings settings;
    settings.host = "127.0.0.1";
    settings.port = servers_->primaryPort();
    settings.user = "root";
    settings.databaseRequired = false;
    return settings;
}

void TestReplicaMonitor::dsnParsed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<unsigned>("port");
    QTest::addColumn<QString>("socket");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // "-" for a part not given.
    QTest::newRow("all, any order") << "p=s3cret,u=watcher,S=/run/r.sock,P=3307,h=db2" << "db2" << 3307u
                                    << "/run/r.sock" << "watcher" << "s3cret";
    QTest::newRow("host only") << "h=db2" << "db2" << 0u << "-" << "-" << "-";
    // The highest port taken; dsnRefused_data has 65536 as the first one refused.
    QTest::newRow("port only") << "P=65535" << "-" << 65535u << "-" << "-" << "-";
    // Expects an empty string and not "-": a password given as empty must stay distinct from none
    // given.
    QTest::newRow("empty password is a password") << "h=db2,p=" << "db2" << 0u << "-" << "-" << "";
    // Only the first equals sign separates key from value, so the value here is "a=b c".
    QTest::newRow("password holds = and spaces") << "p=a=b c" << "-" << 0u << "-" << "-" << "a=b c";
}

// "p" alone asks for the password, as -p alone does.
void TestReplicaMonitor::dsnAsksForThePassword()
{
    // The bare p stands in the middle to show that the parts after it are still read.
    const ReplicaDsn dsn = ReplicaDsn::Parse("h=db2,p,u=watcher");
    QVERIFY(dsn.askPassword);
    // No password is stored, not even an empty one, so the request to ask cannot be mistaken for
    // an answer.
    QVERIFY(!dsn.password);
    QCOMPARE(dsn.user.value_or("-"), "watcher");
    QVERIFY(!ReplicaDsn::Parse("h=db2,p=").askPassword);
}

void TestReplicaMonitor::dsnParsed()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(unsigned, port);
    QFETCH(QString, socket);
    QFETCH(QString, user);
    QFETCH(QString, password);
    const ReplicaDsn dsn = ReplicaDsn::Parse(text.toStdString());
    const auto shown = [](const std::optional<std::string> &part) {
        return part ? QString::fromStdString(*part) : QStringLiteral("-");
    };
    QCOMPARE(shown(dsn.host), host);
    // 0 can stand for "no port" because P=0 is itself refused, see dsnRefused_data.
    QCOMPARE(dsn.port.value_or(0), port);
    QCOMPARE(shown(dsn.socket), socket);
    QCOMPARE(shown(dsn.user), user);
    QCOMPARE(shown(dsn.password), password);
}

void TestReplicaMonitor::dsnRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named"); // what the message must name
    QTest::newRow("empty") << "" << "empty";
    QTest::newRow("unknown key") << "h=db2,D=shop" << "\"D=shop\"";
    QTest::newRow("long key") << "host=db2" << "\"host=db2\"";
    QTest::newRow("no equals sign") << "h=db2,db3" << "\"db3\"";
    QTest::newRow("empty part") << "h=db2,,P=3307" << "\"\"";
    QTest::newRow("port not a number") << "h=db2,P=33o7" << "\"P=33o7\"";
    QTest::newRow("port zero") << "P=0" << "\"P=0\"";
    QTest::newRow("port too big") << "P=65536" << "\"P=65536\"";
    // A negative number must be refused, not wrapped round into a large unsigned one.
    QTest::newRow("port negative") << "P=-1" << "\"P=-1\"";
    QTest::newRow("empty host") << "h=,P=3307" << "\"h=\"";
    QTest::newRow("host twice") << "h=db2,h=db3" << "h= twice";
    QTest::newRow("password twice") << "p=one,p=two" << "p= twice";
    // A bare p and p= count as the same key, so giving both is a repetition.
    QTest::newRow("asked for and given") << "p,p=one" << "p twice";
    // A comma cuts the password; what follows it is never quoted.
    QTest::newRow("a password with a comma") << "h=db2,p=one,two" << "after p=";
    QTest::newRow("a bad port after the password") << "p=one,P=two" << "after p=";
    // The password "on,e=two" is cut into p=on and e=two. Quoting the second part as an unknown
    // key would print half of the password.
    QTest::newRow("an unknown key after the password") << "p=on,e=two" << "after p=";
}

void TestReplicaMonitor::dsnRefused()
{
    QFETCH(QString, text);
    QFETCH(QString, named);
    try {
        ReplicaDsn::Parse(text.toStdString());
        // QFAIL returns from the test and does not throw, so the handler below sees only what
        // Parse threw.
        QFAIL("accepted");
    } catch (const EConvertError &e) {
        const QString message = QString::fromStdString(e.message());
        QVERIFY2(message.contains(named), qPrintable(message));
        // The passwords in the table are made of "one", "two" and "on". The last is looked for
        // with its comma, since "on" by itself also occurs inside ordinary words.
        QVERIFY2(!message.contains("one") && !message.contains("two") && !message.contains("on,"),
                 "a password in the message");
    }
}

void TestReplicaMonitor::dsnFillsFromMainConnection_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<unsigned>("port");
    QTest::addColumn<QString>("socket");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("label");
    // The main connection: db1:3306 over TCP as "job" with "mainpw", socket
    // /run/main.sock in its settings, database "shop".
    QTest::newRow("nothing but a host: the rest from the main connection")
        << "h=db2" << "db2" << 3306u << "" << "job" << "mainpw" << "db2:3306";
    QTest::newRow("host and socket") << "h=localhost,S=/run/r.sock" << "localhost" << 3306u << "/run/r.sock" << "job"
                                     << "mainpw" << "/run/r.sock";
    // A Unix socket belongs to this machine, so the host becomes localhost and not the main
    // connection's db1.
    QTest::newRow("a socket alone is local") << "S=/run/r.sock,u=w,p=pw" << "localhost" << 3306u << "/run/r.sock"
                                             << "w" << "pw" << "/run/r.sock";
    // Without a host or socket of its own the replica keeps the main host, and with it the main
    // socket; the label still shows host and port.
    QTest::newRow("port only: the main host") << "P=3307,p=pw" << "db1" << 3307u << "/run/main.sock" << "job"
                                              << "pw" << "db1:3307";
}

void TestReplicaMonitor::dsnFillsFromMainConnection()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(unsigned, port);
    QFETCH(QString, socket);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, label);
    ConnectionSettings mainSettings;
    mainSettings.host = "db1";
    mainSettings.port = 3306;
    mainSettings.socket = "/run/main.sock";
    mainSettings.user = "job";
    mainSettings.password = "mainpw";
    // Set so that the empty database checked below is the work of settingsFrom and not merely a
    // default.
    mainSettings.database = "shop";
    mainSettings.readOptionFiles = true;
    const ReplicaDsn dsn = ReplicaDsn::Parse(text.toStdString());
    const ConnectionSettings settings = dsn.settingsFrom(mainSettings);
    QCOMPARE(QString::fromStdString(settings.host), host);
    QCOMPARE(settings.port, port);
    // The main socket is inherited only together with the main host: h=db2 must yield no socket,
    // because /run/main.sock would lead to the wrong server, while P=3307 alone keeps it.
    QCOMPARE(QString::fromStdString(settings.socket), socket);
    QCOMPARE(QString::fromStdString(settings.user), user);
    QCOMPARE(QString::fromStdString(settings.password), password);
    // A replica is asked about replication only: it needs no database, and
    // may not hold the job's.
    QVERIFY(settings.database.empty());
    QVERIFY(!settings.databaseRequired);
    QVERIFY(settings.readOptionFiles);
    const QString shown = QString::fromStdString(dsn.label(mainSettings));
    QCOMPARE(shown, label);
    // Covers both passwords in the table, as "mainpw" contains "pw" too.
    QVERIFY(!shown.contains("pw"));
}

void TestReplicaMonitor::initTestCase()
{
    servers_ = std::make_unique<sandbox::OwnReplication>();
    // Comes second because main() asks servers_ for the primary's port.
    primary_ = std::make_unique<BatchConnection>(main());
}

void TestReplicaMonitor::cleanupTestCase()
{
    // Closes the connection while its server still runs.
    primary_.reset();
    servers_.reset();
}

void TestReplicaMonitor::ordinaryUser_data()
{
    QTest::addColumn<bool>("given");
    QTest::addColumn<bool>("lagAsked");
    QTest::addColumn<QString>("stop"); // empty: goes on, with the warning
    QTest::newRow("lag not asked for: none watched, said once") << false << false << QString();
    QTest::newRow("lag asked for: stops, the privilege named")
        << false << true << "replicas cannot be listed without the REPLICATION MASTER ADMIN privilege";
    // Stops although lag was not asked for: naming a replica is in itself a request to watch it.
    QTest::newRow("a replica given whose status is refused: stops")
        << true << false << "cannot be read without the SUPER or SLAVE MONITOR privilege.";
}

// A user with every right on one database and none on the server: the
// replicas' discovery is refused, which stops only a job that asked for lag.
void TestReplicaMonitor::ordinaryUser()
{
    QFETCH(bool, given);
    QFETCH(bool, lagAsked);
    QFETCH(QString, stop);
    sandbox::Admin admin(servers_->primarySocket());
    // IF NOT EXISTS here and below, because this function runs once per table row against the same
    // servers.
    admin.exec("CREATE USER IF NOT EXISTS 'plain'@'127.0.0.1' IDENTIFIED BY 'pw'");
    admin.exec("CREATE DATABASE IF NOT EXISTS monitored");
    admin.exec("GRANT ALL ON monitored.* TO 'plain'@'127.0.0.1'");
    writeAndWaitForReplica(); // the user exists on the replica too
    ConnectionSettings plain = main();
    plain.user = "plain";
    plain.password = "pw";
    // Logged in as the ordinary user, unlike the member primary_, because listing the replicas
    // goes through this connection and must meet its missing privilege.
    BatchConnection primary(plain);
    std::vector<ReplicaDsn> dsns;
    if (given)
        dsns.push_back(ReplicaDsn::Parse(replicaDsn()));
    if (stop.isEmpty()) {
        ReplicaMonitor monitor(primary, plain, dsns, lagAsked);
        QCOMPARE(monitor.size(), 0u);
        QCOMPARE(joined(monitor.warnings()),
                 "replicas cannot be listed without the REPLICATION MASTER ADMIN privilege; replica lag is not "
                 "watched; name replicas with --check-replica");
        return;
    }
    try {
        ReplicaMonitor monitor(primary, plain, dsns, lagAsked);
        QFAIL("the monitor went on without the replicas' lag");
    } catch (const EDatabaseError &e) {
        QVERIFY2(QString::fromStdString(e.message()).contains(stop), e.what());
        // The exception comes out of the constructor, so the job is refused before its first
        // write.
        QVERIFY2(e.message().starts_with("Stopped before writing"), e.what());
    }
}

void TestReplicaMonitor::writeAndWaitForReplica()
{
    sandbox::Admin primary(servers_->primarySocket());
    primary.exec("CREATE DATABASE IF NOT EXISTS monitored");
    primary.exec("CREATE TABLE IF NOT EXISTS monitored.t (id INT PRIMARY KEY AUTO_INCREMENT)");
    // The key is generated, so repeated calls add a new row and with it a new transaction to wait
    // for.
    primary.exec("INSERT INTO monitored.t VALUES ()");
    // Read after the insert, so the position includes it.
    const std::string position = primary.value("SELECT @@gtid_binlog_pos").value();
    sandbox::Admin replica(servers_->replicaSocket());
    // MASTER_GTID_WAIT gives 0 once the position is applied and -1 after the 10 seconds. A failed
    // QCOMPARE leaves only this helper: the calling test goes on, already marked as failed.
    QCOMPARE(replica.value("SELECT MASTER_GTID_WAIT('" + position + "', 10)"), std::optional<std::string>("0"));
}

void TestReplicaMonitor::discoveredThroughSlaveHosts()
{
    // With no replica named, the monitor has to find them through the primary.
    ReplicaMonitor monitor(*primary_, main(), {});
    QVERIFY2(monitor.warnings().empty(), qPrintable(joined(monitor.warnings())));
    QCOMPARE(monitor.size(), 1u);
    const ReplicaState state = onlyState(monitor);
    QCOMPARE(state.label, "127.0.0.1:" + std::to_string(servers_->replicaPort()));
    QVERIFY(state.answering);
    QVERIFY(state.replicating);
}

void TestReplicaMonitor::givenReplicaReadsNoLagOnceWriteReplicated()
{
    ReplicaMonitor monitor(*primary_, main(), {ReplicaDsn::Parse(replicaDsn())});
    QVERIFY2(monitor.warnings().empty(), qPrintable(joined(monitor.warnings())));
    writeAndWaitForReplica();
    const ReplicaState state = onlyState(monitor);
    QVERIFY(state.answering);
    QVERIFY(state.replicating);
    // Compared as an optional, so an unknown lag fails just as a positive one does.
    QCOMPARE(state.lagSeconds, std::optional<double>(0.0));
}

void TestReplicaMonitor::stoppedSqlThreadReadsNotReplicating()
{
    ReplicaMonitor monitor(*primary_, main(), {ReplicaDsn::Parse(replicaDsn())});
    sandbox::Admin replica(servers_->replicaSocket());
    replica.exec("STOP SLAVE SQL_THREAD");
    const ReplicaState stopped = onlyState(monitor);
    // Restarted before the checks, since a failing QVERIFY returns at once and would leave the
    // thread stopped for the following tests.
    replica.exec("START SLAVE SQL_THREAD");
    QVERIFY(stopped.answering);
    QVERIFY(!stopped.replicating);
    // The lag of a standing replica is unknown, which must not read as 0.
    QVERIFY(!stopped.lagSeconds);

    // The thread is running again as soon as START SLAVE returns; its lag is
    // known once it has looked at the relay log.
    ReplicaState again = onlyState(monitor);
    for (int i = 0; i < 50 && !(again.replicating && again.lagSeconds); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        again = onlyState(monitor);
    }
    QVERIFY(again.replicating);
    QVERIFY(again.lagSeconds);
}

void TestReplicaMonitor::lostConnectionIsOpenedAgain()
{
    ReplicaMonitor monitor(*primary_, main(), {ReplicaDsn::Parse(replicaDsn())});
    QVERIFY(onlyState(monitor).answering);
    // Ends the monitor's connection, as a restart of the replica would.
    sandbox::Admin replica(servers_->replicaSocket());
    const std::vector<sandbox::Row> others =
        replica.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'root' AND HOST LIKE '127.0.0.1:%'");
    QCOMPARE(others.size(), 1u);
    replica.kill(std::stoul(others.front().front().value()));

    // A single read, without retries: the reconnect has to happen inside it.
    const ReplicaState state = onlyState(monitor);
    QVERIFY(state.answering);
    QVERIFY(state.replicating);
}

void TestReplicaMonitor::delayedReplicaLeftOut()
{
    sandbox::Admin replica(servers_->replicaSocket());
    // The delay can be changed only while the replication threads are stopped.
    replica.exec("STOP SLAVE");
    replica.exec("CHANGE MASTER TO MASTER_DELAY = 3600");
    replica.exec("START SLAVE");
    // Runs on an early return too, and before replica is destroyed, as it is declared after it.
    // Without it the later tests would meet a replica an hour behind.
    const auto undo = qScopeGuard([&] {
        replica.exec("STOP SLAVE");
        replica.exec("CHANGE MASTER TO MASTER_DELAY = 0");
        replica.exec("START SLAVE");
        waitUntilReplicating(replica);
    });
    // First the replica found through the primary, then the same one given by name: both ways must
    // leave it out.
    for (const bool given : {false, true}) {
        ReplicaMonitor monitor(*primary_, main(),
                               given ? std::vector{ReplicaDsn::Parse(replicaDsn())} : std::vector<ReplicaDsn>{});
        QCOMPARE(monitor.size(), 0u);
        const QString warnings = joined(monitor.warnings());
        QCOMPARE(monitor.warnings().size(), 1u);
        QVERIFY2(warnings.contains("SQL_Delay 3600"), qPrintable(warnings));
        // A monitor with nobody left to watch reads as an empty list and does not fail.
        QVERIFY(monitor.read().empty());
    }
}

void TestReplicaMonitor::nothingListeningReadsNotAnswering()
{
    const unsigned port = unusedPort();
    // The password is there so that the warning can be checked for not showing it. The working
    // replica comes second to show that the dead one before it does not keep it from being read.
    const std::vector<ReplicaDsn> dsns{ReplicaDsn::Parse("h=127.0.0.1,P=" + std::to_string(port) + ",p=s3cret"),
                                       ReplicaDsn::Parse(replicaDsn())};
    ReplicaMonitor monitor(*primary_, main(), dsns);
    // Kept: the job waits for a replica the user named rather than write
    // past it.
    QCOMPARE(monitor.size(), 2u);
    QCOMPARE(monitor.warnings().size(), 1u);
    const QString warning = QString::fromStdString(monitor.warnings().front());
    QVERIFY2(warning.contains(QString::number(port)) && !warning.contains("s3cret"), qPrintable(warning));
    // Read again and again, each time trying to connect once more.
    for (int i = 0; i < 2; ++i) {
        const std::vector<ReplicaState> states = monitor.read();
        QCOMPARE(states.size(), 2u);
        // States come in the order in which the replicas were given.
        QCOMPARE(states[0].label, "127.0.0.1:" + std::to_string(port));
        QVERIFY(!states[0].answering);
        QVERIFY(!states[0].replicating);
        QVERIFY(!states[0].lagSeconds);
        QVERIFY(states[1].answering);
        QVERIFY(states[1].replicating);
    }
}

// A replica whose server stops answering mid-connection (stopped, not
// gone: its connections stay open) reads as not answering within the
// monitor's timeouts instead of holding the job, and answers again once it
// runs again.
void TestReplicaMonitor::hungReplicaReadsNotAnsweringInTime()
{
    ReplicaMonitor monitor(*primary_, main(), {ReplicaDsn::Parse(replicaDsn())});
    QVERIFY(onlyState(monitor).answering);
    std::string pidFile = servers_->replicaSocket();
    // The process id file lies beside the socket, so only the file name is replaced, searched from
    // the end of the path.
    pidFile.replace(pidFile.rfind("mysqld.sock"), std::string("mysqld.sock").size(), "mysqld.pid");
    std::ifstream pidStream(pidFile);
    pid_t pid = 0;
    QVERIFY(pidStream >> pid);
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    // Resumes the server if a check below returns early; a frozen one could not serve the later
    // tests or shut down.
    auto resume = qScopeGuard([&] { ::kill(pid, SIGCONT); });
    // The signal stops the server a moment after kill returns.
    const auto stopped = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The line looks like "123 (mysqld) T 1 ...". The name in parentheses may itself hold
        // spaces or a parenthesis, so the state letter is looked for after the last one; T means
        // stopped.
        const std::size_t end = line.rfind(')');
        return end != std::string::npos && line.compare(end + 1, 3, " T ") == 0;
    };
    for (int i = 0; i < 100 && !stopped(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QVERIFY(stopped());

    // Twice, so that the read following a timed-out one is shown to be bounded as well.
    for (int i = 0; i < 2; ++i) {
        const auto started = std::chrono::steady_clock::now();
        const ReplicaState state = onlyState(monitor);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        QVERIFY(!state.answering);
        QVERIFY(!state.lagSeconds);
        // A read and a reconnect, each bounded by a few seconds.
        QVERIFY2(seconds < 10, qPrintable(QString::number(seconds)));
    }
    // The guard gives way to an explicit call whose result can be checked.
    resume.dismiss();
    QCOMPARE(::kill(pid, SIGCONT), 0);
    ReplicaState again = onlyState(monitor);
    // The server needs a moment after the signal, so it gets about 50 more reads, 100 ms apart, to
    // answer.
    for (int i = 0; i < 50 && !again.answering; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        again = onlyState(monitor);
    }
    QVERIFY(again.answering);
}

// Runs the tests without an application object, as none of them needs an event loop.
QTEST_APPLESS_MAIN(TestReplicaMonitor)
#include "tst_ReplicaMonitor.moc"
