// kelmora-cli on a primary with a replica attached, 1,000,000 rows that the
// fixed list changes, against the server's own nested REPLACE update of the
// same column with the same replica attached, all in one run:
//   1. fix --execute --method list --jobs 2 --max-lag 1: its time against the
//      REPLACE's;
//   2. the replica's largest lag during the fix (sampled every 0.2 s), with
//      the largest lag during the REPLACE beside it;
//   3. the 95th percentile of the fix's chunk transactions (--chunk-time 0.5).
// Then the same on node 1 of a Galera cluster of three (the median of three
// turns, a fresh pair of tables in each):
//   4. fix --execute --method list --jobs 2: its time against the REPLACE's;
//   5. beside it, the share of each one's time the cluster spent paused by
//      flow control, and the longest a small write on node 2 waited.

#include "BatchConnection.h"
#include "BenchSupport.h"
#include "ColumnBench.h"
#include "support/OwnGalera.h"
#include "support/OwnReplication.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

namespace {

constexpr int Rows = 1000000;

// The replica's largest Seconds_Behind_Master while it runs, read every 0.2 s.
class LagSampler {
public:
    explicit LagSampler(const std::string &socket)
        : thread_([this, socket] {
              const kelmora::ClientThreadScope scope(
                  kelmora::ClientLibrary::load(kelmora::ClientLibrary::DefaultFileName));
              kelmora::ConnectionSettings settings;
              settings.socket = socket;
              settings.user = "root";
              settings.databaseRequired = false;
              kelmora::BatchConnection replica(settings);
              while (!stop_) {
                  for (const kelmora::NamedRow &row : replica.namedRows("SHOW SLAVE STATUS"))
                      if (const auto lag = row.find("Seconds_Behind_Master"); lag != row.end() && lag->second)
                          largest_ = std::max(largest_.load(), std::stod(*lag->second));
                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
              }
          })
    {
    }
    LagSampler(const LagSampler &) = delete;
    LagSampler &operator=(const LagSampler &) = delete;
    ~LagSampler()
    {
        stop_ = true;
        thread_.join();
    }
    double largest() const { return largest_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<double> largest_{0};
    std::thread thread_;
};

// How long the small writes of another node wait while it runs: one
// single-row UPDATE every 20 ms on its own table, the longest kept.
class WriteProbe {
public:
    explicit WriteProbe(const std::string &socket)
        : thread_([this, socket] {
              sandbox::Admin node(socket);
              while (!stop_) {
                  longest_ = std::max(longest_.load(), bench::seconds([&] {
                      node.exec("UPDATE kelmora_probe.probe SET n = n + 1 WHERE id = 1");
                  }));
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {
    }
    WriteProbe(const WriteProbe &) = delete;
    WriteProbe &operator=(const WriteProbe &) = delete;
    ~WriteProbe()
    {
        stop_ = true;
        thread_.join();
    }
    double longest() const { return longest_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<double> longest_{0};
    std::thread thread_;
};

// One write on a Galera node: its time, the share of it the cluster spent
// paused by flow control, and the longest wait of a small write on another node.
struct ClusterRun {
    double seconds = 0, pausedShare = 0, probeWait = 0;
};

ClusterRun clusterRun(sandbox::Admin &node, const std::string &otherSocket, const std::function<void()> &work)
{
    const auto paused = [&] {
        return std::stod(node.rows("SHOW GLOBAL STATUS LIKE 'wsrep_flow_control_paused_ns'").at(0).at(1).value_or("0"));
    };
    const double pausedBefore = paused();
    ClusterRun run;
    {
        const WriteProbe probe(otherSocket);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run.seconds = bench::seconds(work);
        // Until every node has applied what the work wrote.
        node.exec("SET SESSION wsrep_sync_wait = 1");
        node.value("SELECT 1 FROM kelmora_probe.probe");
        node.exec("SET SESSION wsrep_sync_wait = 0");
        run.probeWait = probe.longest();
    }
    run.pausedShare = (paused() - pausedBefore) / 1e9 / run.seconds;
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The Galera case: false when the fix failed or a goal was missed.
bool galeraCase()
{
    constexpr int Turns = 3;
    sandbox::OwnGalera cluster;
    sandbox::Admin node(cluster.socket(1));
    node.exec("CREATE DATABASE kelmora_probe");
    node.exec("CREATE TABLE kelmora_probe.probe (id INT PRIMARY KEY, n INT) ENGINE=InnoDB");
    node.exec("INSERT INTO kelmora_probe.probe VALUES (1, 0)");
    std::vector<ClusterRun> fixes, servers;
    for (int turn = 0; turn < Turns; ++turn) {
        const std::string db = bench::mixedUpDatabase(node, "benchgalera", "t", Rows);
        servers.push_back(clusterRun(node, cluster.socket(2), [&] { node.exec(bench::nestedReplaceUpdate(node, "server")); }));
        const std::string report = "/tmp/kelmora-bench-galera.json";
        bool ran = false;
        fixes.push_back(clusterRun(node, cluster.socket(2), [&] {
            ran = bench::shell(std::string(KELMORA_CLI) + " fix -S " + cluster.socket(1) + " -uroot -D " + db
                               + " -t t -c v --method list --execute --jobs 2 --no-backup --format json -q > " + report);
        }));
        std::ifstream in(report);
        const nlohmann::json result = nlohmann::json::parse(in, nullptr, false);
        if (!ran || result.is_discarded() || result.value("written", 0) != Rows
            || node.value("SELECT COUNT(*) FROM t JOIN server USING (id) WHERE BINARY t.v = server.v")
                != std::to_string(Rows)) {
            std::fprintf(stderr, "fix on the cluster failed, or did not write what the server's update wrote\n");
            return false;
        }
        std::printf("  turn %d: fix --jobs 2 %.2f s (flow control %.0f%%, node 2's longest small write %.2f s);"
                    " nested REPLACE update %.2f s (flow control %.0f%%, node 2's longest small write %.2f s)\n",
                    turn + 1, fixes.back().seconds, 100 * fixes.back().pausedShare, fixes.back().probeWait,
                    servers.back().seconds, 100 * servers.back().pausedShare, servers.back().probeWait);
        node.exec("DROP DATABASE `" + db + "`");
    }
    const auto of = [](const std::vector<ClusterRun> &runs, double ClusterRun::*field) {
        std::vector<double> values;
        for (const ClusterRun &run : runs)
            values.push_back(run.*field);
        return median(values);
    };
    std::printf("Galera, median of %d: fix --jobs 2 %.2f s, flow control %.0f%% of it, node 2's longest small write"
                " %.2f s; nested REPLACE update %.2f s, flow control %.0f%%, node 2's longest small write %.2f s\n",
                Turns, of(fixes, &ClusterRun::seconds), 100 * of(fixes, &ClusterRun::pausedShare),
                of(fixes, &ClusterRun::probeWait), of(servers, &ClusterRun::seconds),
                100 * of(servers, &ClusterRun::pausedShare), of(servers, &ClusterRun::probeWait));
    return bench::report("4. fix --jobs 2 / nested REPLACE update (Galera, median of 3)",
                         of(fixes, &ClusterRun::seconds) / of(servers, &ClusterRun::seconds), 1.0);
}

void catchUp(sandbox::Admin &primary, sandbox::Admin &replica)
{
    replica.exec("DO MASTER_GTID_WAIT(" + primary.quote(*primary.value("SELECT @@gtid_binlog_pos")) + ", 600)");
}

} // namespace

int main()
{
    sandbox::OwnReplication servers;
    sandbox::Admin primary(servers.primarySocket());
    sandbox::Admin replica(servers.replicaSocket());
    const std::string db = bench::mixedUpDatabase(primary, "benchprod", "t", Rows);
    catchUp(primary, replica);

    // Each one's time is the primary's; the replica's catching up afterwards
    // shows in its lag, which is sampled until it has caught up.
    double server = 0, serverLag = 0;
    {
        const LagSampler lag(servers.replicaSocket());
        server = bench::seconds([&] { primary.exec(bench::nestedReplaceUpdate(primary, "server")); });
        catchUp(primary, replica);
        serverLag = lag.largest();
    }

    const std::string report = "/tmp/kelmora-bench-production.json";
    const std::string backup = "/tmp/kelmora-bench-production.jsonl";
    std::remove(backup.c_str());
    double fix = 0, fixLag = 0;
    bool ran = false;
    {
        const LagSampler lag(servers.replicaSocket());
        fix = bench::seconds([&] {
            ran = bench::shell(std::string(KELMORA_CLI) + " fix -S " + servers.primarySocket() + " -uroot -D " + db
                               + " -t t -c v --method list --execute --jobs 2 --max-lag 1 --chunk-time 0.5"
                                 " --check-replica S=" + servers.replicaSocket() + " --backup " + backup
                               + " --format json -q > " + report);
        });
        catchUp(primary, replica);
        fixLag = lag.largest();
    }
    std::remove(backup.c_str());
    std::ifstream in(report);
    const nlohmann::json result = nlohmann::json::parse(in, nullptr, false);
    if (!ran || result.is_discarded() || result.value("written", 0) != Rows
        || primary.value("SELECT COUNT(*) FROM t JOIN server USING (id) WHERE BINARY t.v = server.v")
            != std::to_string(Rows)) {
        std::fprintf(stderr, "fix failed, or did not write what the server's update wrote\n");
        return 1;
    }
    const double p95 = result["chunks"].value("p95_seconds", 1e9);
    std::printf("fix --jobs 2 --max-lag 1: %.2f s, replica lag up to %.1f s, %d chunks, 95th percentile %.2f s;"
                " nested REPLACE update %.2f s, replica lag up to %.1f s\n",
                fix, fixLag, result["chunks"].value("committed", 0), p95, server, serverLag);
    bool met = true;
    met &= bench::report("1. fix --jobs 2 --max-lag 1 / nested REPLACE update (replica)", fix / server, 1.0);
    met &= bench::report("2. largest replica lag during the fix", fixLag, 3.0, " s");
    met &= bench::report("3. 95th percentile of a chunk's transaction", p95, 1.0, " s");
    primary.exec("DROP DATABASE `" + db + "`");
    met &= galeraCase();
    std::printf("production goals: %s\n", met ? "all met" : "NOT all met");
    return met ? 0 : 1;
}
