#include "BatchConnection.h"
#include "ColumnJob.h"
#include "Exception.h"
#include "TableShape.h"
#include "Throttle.h"
#include "support/OwnGalera.h"
#include "support/Sandbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

using namespace kelmora;

namespace {

const std::string Broken = "Caf\xC3\x83\xC2\xA9"; // "CafÃ©"
const std::string Fixed = "Caf\xC3\xA9";          // "Café"

// The pauses a job reported.
class RecordingSink : public ProgressSink {
public:
    void progress(std::uint64_t, std::uint64_t) override {}
    void paused(const std::string &reason) override
    {
        const std::lock_guard lock(mutex_);
        if (!reason.empty())
            reasons_.push_back(reason);
    }
    std::vector<std::string> reasons()
    {
        const std::lock_guard lock(mutex_);
        return reasons_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> reasons_;
};

QString joined(const std::vector<std::string> &lines)
{
    QStringList list;
    for (const std::string &line : lines)
        list << QString::fromStdString(line);
    return list.join('\n');
}

} // namespace

// One cluster of three nodes for the whole program; the jobs run on node 1.
class TestGalera : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fixReachesEveryNode();
    void chunksStayUnderTheWriteSetLimit();
    void myIsamRefused();
    void desyncedNodeRefused();
    void concurrentWriterOnAnotherNode();
    void heldNodePausesTheJob();
    void convertNeedsLeaveToStall();

private:
    ConnectionSettings login(std::size_t node) const;
    sandbox::Admin &node(std::size_t n) { return *admins_.at(n - 1); }
    // A table of `rows` broken values in `db_`, made on node 1.
    std::string brokenTable(const std::string &name, std::uint64_t rows, const std::string &engine = "InnoDB");
    // The same value of every node, each read once the node has applied
    // everything committed before (wsrep_sync_wait).
    std::vector<std::optional<std::string>> onEveryNode(const std::string &sql);
    struct Run {
        int exitCode;
        QByteArray out, err;
    };
    Run cli(const QStringList &arguments);

    std::unique_ptr<sandbox::OwnGalera> cluster_;
    std::vector<std::unique_ptr<sandbox::Admin>> admins_;
    std::string db_;
    QTemporaryDir dir_;
};

ConnectionSettings TestGalera::login(std::size_t n) const
{
    ConnectionSettings settings;
    settings.host = "localhost";
    settings.socket = cluster_->socket(n);
    settings.user = "root";
    settings.database = db_;
    return settings;
}

std::string TestGalera::brokenTable(const std::string &name, std::uint64_t rows, const std::string &engine)
{
    const std::string table = "`" + db_ + "`.`" + name + "`";
    node(1).exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, c VARCHAR(100)) ENGINE=" + engine);
    node(1).exec("INSERT INTO " + table + " SELECT seq, " + node(1).quote(Broken) + " FROM `" + db_ + "`.seq_1_to_"
                 + std::to_string(rows));
    node(1).exec("ANALYZE TABLE " + table);
    return table;
}

std::vector<std::optional<std::string>> TestGalera::onEveryNode(const std::string &sql)
{
    std::vector<std::optional<std::string>> values;
    for (std::size_t n = 1; n <= sandbox::OwnGalera::Nodes; ++n) {
        node(n).exec("SET SESSION wsrep_sync_wait = 1");
        values.push_back(node(n).value(sql));
        node(n).exec("SET SESSION wsrep_sync_wait = 0");
    }
    return values;
}

TestGalera::Run TestGalera::cli(const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(dir_.path());
    process.start(KELMORA_CLI, arguments + QStringList{"-S", QString::fromStdString(cluster_->socket(1)), "-uroot", "-D",
                                                       QString::fromStdString(db_), "-q"});
    process.waitForFinished(120000);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

void TestGalera::initTestCase()
{
    cluster_ = std::make_unique<sandbox::OwnGalera>();
    for (std::size_t n = 1; n <= sandbox::OwnGalera::Nodes; ++n)
        admins_.push_back(std::make_unique<sandbox::Admin>(cluster_->socket(n)));
    db_ = node(1).freshDatabase("galera");
}

void TestGalera::cleanupTestCase()
{
    admins_.clear();
    cluster_.reset();
}

// The fix's rows are the same on every node when it ends, and its report
// names the cluster.
void TestGalera::fixReachesEveryNode()
{
    const std::string table = brokenTable("everywhere", 20000);
    const Run fix = cli({"fix", "-t", "everywhere", "-c", "c", "--execute", "--no-backup", "--jobs", "2", "--format",
                         "json"});
    QCOMPARE(fix.exitCode, 0);
    const QJsonObject report = QJsonDocument::fromJson(fix.out).object();
    QCOMPARE(report["written"].toInt(), 20000);
    QCOMPARE(report["cluster"].toObject(),
             (QJsonObject{{"type", "galera"}, {"nodes", 3}, {"state", "Synced"}, {"status", "Primary"}}));
    const std::vector<std::optional<std::string>> fixed(3, std::optional<std::string>("20000"));
    QCOMPARE(onEveryNode("SELECT COUNT(*) FROM " + table + " WHERE c = " + node(1).quote(Fixed)), fixed);

    const Run text = cli({"fix", "-t", "everywhere", "-c", "c"});
    QVERIFY2(text.out.contains("\nCluster: Galera, 3 nodes, Synced\n"), text.out.constData());
}

// A transaction over wsrep_max_ws_rows fails on a cluster: chunks stay
// under it, whatever size they were given.
void TestGalera::chunksStayUnderTheWriteSetLimit()
{
    const std::string table = brokenTable("limited", 600);
    node(1).exec("SET GLOBAL wsrep_max_ws_rows = 50");
    struct Restore {
        sandbox::Admin &admin;
        ~Restore() { admin.exec("SET GLOBAL wsrep_max_ws_rows = DEFAULT"); }
    } restore{node(1)};
    BatchConnection connection(login(1));
    WriteOptions options;
    options.chunkSize = 500;
    FixTally tally;
    FixColumn(connection, {db_, "limited", "c"}, RepairMethod::List, options, nullptr, nullptr, tally);
    QCOMPARE(tally.outcome.written, 600u);
    QCOMPARE(tally.chunksCommitted, 12u);
}

// Galera replicates InnoDB alone: a MyISAM table is refused before any
// write, naming the engine and the setting that would replicate it.
void TestGalera::myIsamRefused()
{
    const std::string table = brokenTable("legacy", 10, "MyISAM");
    BatchConnection connection(login(1));
    FixTally tally;
    try {
        FixColumn(connection, {db_, "legacy", "c"}, RepairMethod::List, {}, nullptr, nullptr, tally);
        QFAIL("a MyISAM table was written on a cluster");
    } catch (const EDatabaseError &e) {
        QCOMPARE(e.message(), "Table `" + db_ + "`.`legacy` uses MyISAM, an engine this cluster does not replicate: a"
                                  " repair would change this node alone and leave the others as they are. Add"
                                  " REPLICATE_MYISAM to wsrep_mode on every node, or convert the table to InnoDB"
                                  " first.");
    }
    QCOMPARE(node(1).value("SELECT COUNT(*) FROM " + table + " WHERE c = " + node(1).quote(Broken)),
             std::optional<std::string>("10"));
}

// A desynced node does not keep up with the cluster: no job starts on it.
void TestGalera::desyncedNodeRefused()
{
    const std::string table = brokenTable("desynced", 10);
    node(1).exec("SET GLOBAL wsrep_desync = ON");
    struct Resync {
        sandbox::Admin &admin;
        ~Resync() { admin.exec("SET GLOBAL wsrep_desync = OFF"); }
    } resync{node(1)};
    BatchConnection connection(login(1));
    FixTally tally;
    try {
        FixColumn(connection, {db_, "desynced", "c"}, RepairMethod::List, {}, nullptr, nullptr, tally);
        QFAIL("a desynced node was written to");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.message().starts_with("This node is Donor/Desynced, not Synced"), e.message().c_str());
    }
    QCOMPARE(node(1).value("SELECT COUNT(*) FROM " + table + " WHERE c = " + node(1).quote(Broken)),
             std::optional<std::string>("10"));
}

// A writer on node 2 commits to the table's rows as fast as it can while
// two workers fix it on node 1: their chunks fail certification again and
// again, and the job still finishes; every row ends as the writer's value
// or the repair, and no value of the writer's is overwritten.
void TestGalera::concurrentWriterOnAnotherNode()
{
    constexpr int Rows = 20000;
    const std::string table = brokenTable("busy", Rows);
    // Node 2 holds every row before its writer starts (an UPDATE of a row
    // not there yet would pass for a write).
    QCOMPARE(onEveryNode("SELECT COUNT(*) FROM " + table).at(1), std::optional(std::to_string(Rows)));
    std::atomic<bool> done{false};
    std::atomic<int> commits{0};
    std::map<int, std::string> lastWritten; // by the writer, by id
    std::thread writer([&] {
        sandbox::Admin connection(cluster_->socket(2));
        std::minstd_rand random(7);
        std::uniform_int_distribution<int> id(1, Rows);
        for (int i = 0; !done.load(); ++i) {
            const int row = id(random);
            const std::string value = "writer " + std::to_string(i);
            try {
                connection.exec("UPDATE " + table + " SET c = '" + value + "' WHERE id = " + std::to_string(row));
                lastWritten[row] = value;
                ++commits;
            } catch (const std::exception &) {
                // Its own certification failure: the row keeps what it had.
            }
        }
    });
    // The writer is under way when the job starts.
    while (commits.load() < 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    BatchConnection connection(login(1));
    ThrottleSettings throttle;
    throttle.watchReplicas = false;
    WriteOptions options;
    FixTally tally;
    try {
        FixColumnInParallel(connection, login(1), {db_, "busy", "c"}, RepairMethod::List, options, &throttle, 2, nullptr,
                            nullptr, tally);
    } catch (...) {
        done = true;
        writer.join();
        throw;
    }
    done = true;
    writer.join();
    qInfo("%zu rows written by the writer, %llu retries of the job's chunks, %llu conflicts", lastWritten.size(),
          static_cast<unsigned long long>(tally.outcome.retried),
          static_cast<unsigned long long>(tally.outcome.conflicts));
    QVERIFY(commits.load() > 200);
    // The writer's commits failed the job's chunks' certification, and the
    // chunks were tried again.
    QVERIFY(tally.outcome.retried > 0);
    QCOMPARE(tally.outcome.written + tally.outcome.conflicts, tally.changed);

    node(1).exec("SET SESSION wsrep_sync_wait = 1");
    const std::vector<sandbox::Row> rows = node(1).rows("SELECT id, c FROM " + table);
    QCOMPARE(rows.size(), std::size_t(Rows));
    std::uint64_t repaired = 0;
    for (const sandbox::Row &row : rows) {
        const int id = std::stoi(*row[0]);
        const auto written = lastWritten.find(id);
        const std::string expected = written != lastWritten.end() ? written->second : Fixed;
        QVERIFY2(*row[1] == expected, ("id " + *row[0] + " holds \"" + *row[1] + "\", not \"" + expected + "\"").c_str());
        if (written == lastWritten.end())
            ++repaired;
    }
    QVERIFY(repaired <= tally.outcome.written);
}

// Node 2 held still by FLUSH TABLES WITH READ LOCK falls behind and, with
// gcs.sync_donor, holds the cluster back by flow control: the job says so
// while it waits and finishes once the node is let go.
void TestGalera::heldNodePausesTheJob()
{
    // Enough chunks to fill node 2's receive queue past gcs.fc_limit (16)
    // while it is held.
    constexpr std::uint64_t Rows = 40000;
    const std::string table = brokenTable("held", Rows);
    std::thread hold([&] {
        sandbox::Admin connection(cluster_->socket(2));
        connection.exec("FLUSH TABLES WITH READ LOCK");
        std::this_thread::sleep_for(std::chrono::seconds(3));
        connection.exec("UNLOCK TABLES");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    BatchConnection connection(login(1));
    ThrottleSettings settings;
    settings.watchReplicas = false;
    Throttle throttle(connection, login(1), settings, 1);
    WriteOptions options;
    options.throttle = &throttle;
    options.chunkSize = 250;
    RecordingSink sink;
    FixTally tally;
    try {
        FixColumn(connection, {db_, "held", "c"}, RepairMethod::List, options, &sink, nullptr, tally);
    } catch (...) {
        hold.join();
        throw;
    }
    hold.join();
    QCOMPARE(tally.outcome.written, Rows);
    const std::vector<std::string> reasons = sink.reasons();
    QVERIFY2(std::any_of(reasons.begin(), reasons.end(),
                         [](const std::string &reason) { return reason.starts_with("flow control: paused "); }),
             qPrintable(joined(reasons)));
    const std::vector<std::optional<std::string>> fixed(3, std::optional<std::string>(std::to_string(Rows)));
    QCOMPARE(onEveryNode("SELECT COUNT(*) FROM " + table + " WHERE c = " + node(1).quote(Fixed)), fixed);
}

// The ALTERs of a conversion run under total order isolation: the dry run
// says they stall every node and names the rolling conversion, and
// --execute refuses to run them without --allow-cluster-stall.
void TestGalera::convertNeedsLeaveToStall()
{
    node(1).exec("CREATE TABLE `" + db_ + "`.latin (id INT PRIMARY KEY, v VARCHAR(20) CHARACTER SET latin1)");
    node(1).exec("INSERT INTO `" + db_ + "`.latin VALUES (1, 'caf\xC3\xA9')");

    const Run dry = cli({"convert", "-t", "latin", "-c", "v"});
    QCOMPARE(dry.exitCode, 0);
    QVERIFY2(dry.out.contains("Warning: This server is a node of a Galera cluster (Galera, 3 nodes, Synced): each ALTER"
                              " runs under total order isolation, and every node of the cluster stalls"),
             dry.out.constData());
    QVERIFY(dry.out.contains("rolling conversion, node by node"));

    const Run refused = cli({"convert", "-t", "latin", "-c", "v", "--execute"});
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains("add --allow-cluster-stall to run them"), refused.err.constData());
    QCOMPARE(node(1).value("SELECT CHARACTER_SET_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                           + node(1).quote(db_) + " AND TABLE_NAME = 'latin' AND COLUMN_NAME = 'v'"),
             std::optional<std::string>("latin1"));

    const Run allowed = cli({"convert", "-t", "latin", "-c", "v", "--execute", "--allow-cluster-stall"});
    QCOMPARE(allowed.exitCode, 0);
    const std::vector<std::optional<std::string>> converted(3, std::optional<std::string>("utf8mb4"));
    QCOMPARE(onEveryNode("SELECT CHARACTER_SET_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                         + node(1).quote(db_) + " AND TABLE_NAME = 'latin' AND COLUMN_NAME = 'v'"),
             converted);
}

QTEST_GUILESS_MAIN(TestGalera)
#include "tst_Galera.moc"
