#include "BatchConnection.h"
#include "ChunkSizer.h"
#include "ColumnJob.h"
#include "Exception.h"
#include "Throttle.h"
#include "support/OwnReplication.h"
#include "support/JobSettings.h"
#include "support/Sandbox.h"

#include <QtTest>

#include <chrono>
#include <thread>

using namespace kelmora;

namespace {

// Keeps `count` connections of the server running a statement for `seconds`.
class BusyServer {
public:
    BusyServer(int count, double seconds)
    {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([seconds] {
                sandbox::Admin admin;
                admin.exec("DO SLEEP(" + std::to_string(seconds) + ")");
            });
    }
    BusyServer(const BusyServer &) = delete;
    BusyServer &operator=(const BusyServer &) = delete;
    ~BusyServer()
    {
        for (std::thread &thread : threads_)
            thread.join();
    }

private:
    std::vector<std::thread> threads_;
};

// Remembers every pause the job reports.
class Pauses final : public ProgressSink {
public:
    void progress(std::uint64_t, std::uint64_t) override {}
    void paused(const std::string &reason) override { reasons.push_back(reason); }
    std::vector<std::string> reasons;
};

ThrottleSettings loadOnly(std::uint64_t maxLoad, std::uint64_t criticalLoad)
{
    ThrottleSettings settings;
    settings.maxLoad.limit = maxLoad;
    settings.criticalLoad.limit = criticalLoad;
    settings.watchReplicas = false;
    settings.poll = std::chrono::milliseconds(50);
    return settings;
}

// The primary of a replication pair, as root, in `database` (none if empty).
ConnectionSettings primaryLogin(const sandbox::OwnReplication &servers, const std::string &database = {})
{
    ConnectionSettings login;
    login.socket = servers.primarySocket();
    login.user = "root";
    login.database = database;
    login.databaseRequired = !database.empty();
    return login;
}

// Watching the replica of the pair by its socket.
ThrottleSettings watchingReplica(const sandbox::OwnReplication &servers)
{
    ThrottleSettings settings;
    settings.replicas.push_back(ReplicaDsn::Parse("S=" + servers.replicaSocket()));
    return settings;
}

const std::string Broken = "Caf\xC3\x83\xC2\xA9"; // "CafÃ©"

} // namespace

class TestThrottle : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sizerFollowsTheTime_data();
    void sizerFollowsTheTime();
    void chunksAdapt_data();
    void chunksAdapt();
    void pausesWhileTheServerIsBusy();
    void stops_data();
    void stops();
    void statusNamesExact_data();
    void statusNamesExact();
    void loadLimits_data();
    void loadLimits();
    void pausesWhileAReplicaStands();
    void replicaAskedOnceItsLagCouldReachTheLimit();
    void namedReplicationConnection();

private:
    std::unique_ptr<sandbox::Admin> admin_;
    std::string db_;
};

void TestThrottle::initTestCase()
{
    admin_ = std::make_unique<sandbox::Admin>();
    db_ = admin_->freshDatabase("throttle");
    admin_->exec("CREATE TABLE `" + db_ + "`.t (id INT PRIMARY KEY, c TEXT)");
}

void TestThrottle::sizerFollowsTheTime_data()
{
    QTest::addColumn<double>("target");
    QTest::addColumn<std::size_t>("fixed");
    QTest::addColumn<double>("rowsPerSecond");
    QTest::addColumn<std::size_t>("settlesAt");
    QTest::newRow("fast server: grows, doubling at most") << 0.5 << std::size_t{0} << 20000.0 << std::size_t{10000};
    QTest::newRow("slow server: shrinks") << 0.5 << std::size_t{0} << 100.0 << std::size_t{50};
    QTest::newRow("very slow: never below the least") << 0.5 << std::size_t{0} << 1.0 << ChunkSizer::MinRows;
    QTest::newRow("very fast: never above the most") << 10.0 << std::size_t{0} << 1e7 << ChunkSizer::MaxRows;
    QTest::newRow("a fixed size stays") << 0.5 << std::size_t{777} << 1.0 << std::size_t{777};
}

// Fed chunks that take what a server of the given speed takes, the sizer
// settles at the size that takes the target time.
void TestThrottle::sizerFollowsTheTime()
{
    QFETCH(double, target);
    QFETCH(std::size_t, fixed);
    QFETCH(double, rowsPerSecond);
    QFETCH(std::size_t, settlesAt);
    ChunkSizer sizer(target, fixed);
    std::size_t last = sizer.rows();
    for (int chunk = 0; chunk < 40; ++chunk) {
        const std::size_t rows = sizer.rows();
        QVERIFY(rows <= std::max(2 * last, ChunkSizer::MinRows));
        last = rows;
        sizer.record(rows, static_cast<double>(rows) / rowsPerSecond);
    }
    QCOMPARE(sizer.rows(), settlesAt);
}

void TestThrottle::chunksAdapt_data()
{
    QTest::addColumn<double>("chunkTime");
    QTest::addColumn<bool>("small");
    QTest::newRow("a tiny chunk time: chunks shrink") << 0.00001 << true;
    QTest::newRow("a long chunk time: chunks grow") << 30.0 << false;
}

// On a real server, chunks shrink to a tiny chunk time and grow to a long one.
void TestThrottle::chunksAdapt()
{
    QFETCH(double, chunkTime);
    QFETCH(bool, small);
    const std::string table = "`" + db_ + "`.t";
    admin_->exec("TRUNCATE TABLE " + table);
    admin_->exec("INSERT INTO " + table + " SELECT seq, " + admin_->quote(Broken) + " FROM `" + db_ + "`.seq_1_to_3000");
    BatchConnection connection(sandbox::jobSettings(db_));
    WriteOptions options;
    options.chunkTime = chunkTime;
    FixTally tally;
    FixColumn(connection, {db_, "t", "c"}, RepairMethod::List, options, nullptr, nullptr, tally);
    QCOMPARE(tally.outcome.written, 3000u);
    // Small chunks: the first of 100 rows, then ten each (3000 / 10); large:
    // 100, 200, 400, 800, 1600 rows.
    if (small)
        QVERIFY2(tally.chunksCommitted > 250, std::to_string(tally.chunksCommitted).c_str());
    else
        QCOMPARE(tally.chunksCommitted, 5u);
}

// While more statements run than the limit allows, the job waits and says
// why; when they end, it goes on and finishes.
void TestThrottle::pausesWhileTheServerIsBusy()
{
    const std::string table = "`" + db_ + "`.t";
    admin_->exec("TRUNCATE TABLE " + table);
    admin_->exec("INSERT INTO " + table + " SELECT seq, " + admin_->quote(Broken) + " FROM `" + db_ + "`.seq_1_to_50");
    BatchConnection connection(sandbox::jobSettings(db_));
    Throttle throttle(connection, sandbox::jobSettings(db_), loadOnly(2, 100), 1);
    WriteOptions options;
    options.throttle = &throttle;
    Pauses pauses;
    FixTally tally;
    const auto start = std::chrono::steady_clock::now();
    {
        BusyServer busy(4, 1.5);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        FixColumn(connection, {db_, "t", "c"}, RepairMethod::List, options, &pauses, nullptr, tally);
    }
    QVERIFY(std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(1200));
    QCOMPARE(tally.outcome.written, 50u);
    QVERIFY(!pauses.reasons.empty());
    QVERIFY2(pauses.reasons.front().starts_with("Threads_running ") && pauses.reasons.front().ends_with(" > 2"),
             pauses.reasons.front().c_str());
    QCOMPARE(pauses.reasons.back(), std::string());
}

void TestThrottle::stops_data()
{
    QTest::addColumn<std::uint64_t>("maxLoad");
    QTest::addColumn<std::uint64_t>("criticalLoad");
    QTest::addColumn<std::string>("message");
    QTest::newRow("critical load") << std::uint64_t{25} << std::uint64_t{2} << std::string("(--critical-load).");
    QTest::newRow("a pause past its timeout") << std::uint64_t{2} << std::uint64_t{100}
                                              << std::string("(--pause-timeout). Committed chunks stay.");
}

// A critical load stops the job at once, a pause that lasts too long stops
// it too; neither writes.
void TestThrottle::statusNamesExact_data()
{
    QTest::addColumn<std::string>("variable");
    QTest::addColumn<std::string>("refusal"); // empty: taken
    QTest::newRow("a name") << std::string("Threads_connected") << std::string();
    QTest::newRow("a pattern of several") << std::string("Com_s_____")
                                          << std::string("The server has no status variable Com_s_____.");
    QTest::newRow("every name") << std::string("%") << std::string("The server has no status variable %.");
    QTest::newRow("no number") << std::string("Ssl_version") << std::string("which is no number");
}

// A variable's name is compared exactly, and one the server does not know
// (or that holds no number) is refused before the job starts.
void TestThrottle::statusNamesExact()
{
    QFETCH(std::string, variable);
    QFETCH(std::string, refusal);
    BatchConnection connection(sandbox::jobSettings(db_));
    ThrottleSettings settings = loadOnly(1000000, 1000000);
    settings.maxLoad.variable = variable;
    try {
        Throttle throttle(connection, sandbox::jobSettings(db_), settings, 1);
        QVERIFY2(refusal.empty(), variable.c_str());
    } catch (const EDatabaseError &e) {
        QVERIFY2(!refusal.empty() && e.message().find(refusal) != std::string::npos, e.what());
    }
}

void TestThrottle::stops()
{
    QFETCH(std::uint64_t, maxLoad);
    QFETCH(std::uint64_t, criticalLoad);
    QFETCH(std::string, message);
    const std::string table = "`" + db_ + "`.t";
    admin_->exec("TRUNCATE TABLE " + table);
    admin_->exec("INSERT INTO " + table + " VALUES (1, " + admin_->quote(Broken) + ")");
    BatchConnection connection(sandbox::jobSettings(db_));
    ThrottleSettings settings = loadOnly(maxLoad, criticalLoad);
    settings.pauseTimeout = std::chrono::milliseconds(300);
    Throttle throttle(connection, sandbox::jobSettings(db_), settings, 1);
    WriteOptions options;
    options.throttle = &throttle;
    FixTally tally;
    BusyServer busy(4, 1.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    try {
        FixColumn(connection, {db_, "t", "c"}, RepairMethod::List, options, nullptr, nullptr, tally);
        QFAIL("the job went on");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.message().starts_with("Stopped: ") && e.message().ends_with(message), e.what());
    }
    QCOMPARE(tally.outcome.written, 0u);
    QCOMPARE(admin_->value("SELECT c FROM " + table), std::optional(Broken));
}

void TestThrottle::loadLimits_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << std::string("Threads_running=25") << true;
    QTest::newRow("no limit") << std::string("Threads_running") << false;
    QTest::newRow("no name") << std::string("=25") << false;
    QTest::newRow("not a number") << std::string("Threads_running=lots") << false;
    QTest::newRow("a name that is SQL") << std::string("x' OR 1=1") << false;
}

void TestThrottle::loadLimits()
{
    QFETCH(std::string, text);
    QFETCH(bool, valid);
    if (!valid) {
        QVERIFY_THROWS_EXCEPTION(EConvertError, LoadLimit::Parse(text));
        return;
    }
    const LoadLimit limit = LoadLimit::Parse(text);
    QCOMPARE(limit.variable, std::string("Threads_running"));
    QCOMPARE(limit.limit, 25u);
}

// A replica whose SQL thread stands pauses the job, which goes on once the
// replica replicates again; the replica then holds every repaired row.
void TestThrottle::pausesWhileAReplicaStands()
{
    sandbox::OwnReplication servers;
    sandbox::Admin primary(servers.primarySocket());
    sandbox::Admin replica(servers.replicaSocket());
    const std::string db = primary.freshDatabase("lag");
    primary.exec("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, c TEXT)");
    primary.exec("INSERT INTO `" + db + "`.t SELECT seq, " + primary.quote(Broken) + " FROM `" + db
                 + "`.seq_1_to_500");
    replica.exec("DO MASTER_GTID_WAIT(" + primary.quote(*primary.value("SELECT @@gtid_binlog_pos")) + ", 30)");
    replica.exec("STOP SLAVE SQL_THREAD");

    const ConnectionSettings login = primaryLogin(servers, db);
    BatchConnection connection(login);
    ThrottleSettings settings = watchingReplica(servers);
    settings.poll = std::chrono::milliseconds(50);
    Throttle throttle(connection, login, settings, 1);
    WriteOptions options;
    options.throttle = &throttle;
    Pauses pauses;
    FixTally tally;
    std::thread restart([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        sandbox::Admin(servers.replicaSocket()).exec("START SLAVE SQL_THREAD");
    });
    FixColumn(connection, {db, "t", "c"}, RepairMethod::List, options, &pauses, nullptr, tally);
    restart.join();
    QCOMPARE(tally.outcome.written, 500u);
    QVERIFY(!pauses.reasons.empty());
    QVERIFY2(pauses.reasons.front().ends_with(" is not replicating"), pauses.reasons.front().c_str());
    QCOMPARE(pauses.reasons.back(), std::string());
    QCOMPARE(primary.value("SELECT COUNT(*) FROM `" + db + "`.t WHERE c = 'Caf\xC3\xA9'"),
             std::optional<std::string>("500"));
}

// A replica read just now with no lag cannot be over a limit of a minute
// before a minute has passed: the chunks in between do not ask it again. With
// no room under the limit, every chunk asks.
void TestThrottle::replicaAskedOnceItsLagCouldReachTheLimit()
{
    sandbox::OwnReplication servers;
    sandbox::Admin replica(servers.replicaSocket());
    const auto asked = [&] {
        return std::stoi(*replica.value("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS"
                                        " WHERE VARIABLE_NAME = 'COM_SHOW_SLAVE_STATUS'"));
    };
    const ConnectionSettings login = primaryLogin(servers);
    BatchConnection connection(login);
    for (const double maxLag : {60.0, 0.0}) {
        ThrottleSettings settings = watchingReplica(servers);
        settings.maxLagSeconds = maxLag;
        Throttle throttle(connection, login, settings, 1);
        const int before = asked();
        for (int chunk = 0; chunk < 3; ++chunk)
            throttle.wait(nullptr, nullptr);
        QCOMPARE(asked() - before, maxLag > 0 ? 1 : 3);
    }
}

// A replica of several primaries replicates through named connections,
// which the plain SHOW SLAVE STATUS does not show: the job waits for them as
// for any other, and neither takes the replica for one that has stopped nor
// overlooks a named connection that has.
void TestThrottle::namedReplicationConnection()
{
    sandbox::OwnReplication servers;
    sandbox::Admin replica(servers.replicaSocket());
    replica.exec("STOP SLAVE");
    replica.exec("RESET SLAVE ALL");
    replica.exec("CHANGE MASTER 'main' TO MASTER_HOST='127.0.0.1', MASTER_PORT=" + std::to_string(servers.primaryPort())
                 + ", MASTER_USER='root', MASTER_PASSWORD='', MASTER_CONNECT_RETRY=1, MASTER_USE_GTID=slave_pos");
    replica.exec("START SLAVE 'main'");

    const ConnectionSettings login = primaryLogin(servers);
    BatchConnection connection(login);
    ThrottleSettings settings = watchingReplica(servers);
    settings.poll = std::chrono::milliseconds(50);
    settings.replicaTimeout = std::chrono::seconds(20);
    {
        // Goes on once the connection runs (it may still be connecting).
        Throttle throttle(connection, login, settings, 1);
        throttle.wait(nullptr, nullptr);
    }
    replica.exec("STOP SLAVE 'main' SQL_THREAD");
    settings.replicaTimeout = std::chrono::milliseconds(300);
    Throttle throttle(connection, login, settings, 1);
    Pauses pauses;
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, throttle.wait(&pauses, nullptr));
    QVERIFY(!pauses.reasons.empty());
    QVERIFY2(pauses.reasons.front().ends_with(" is not replicating"), pauses.reasons.front().c_str());
}

QTEST_APPLESS_MAIN(TestThrottle)
#include "tst_Throttle.moc"
