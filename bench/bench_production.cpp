// kelmora-cli on a primary with a replica attached, 1,000,000 rows that the
// fixed list changes, against the server's own nested REPLACE update of the
// same column with the same replica attached, all in one run:
//   1. fix --execute --method list --jobs 2 --max-lag 1: its time against the
//      REPLACE's;
//   2. the replica's largest lag during the fix (sampled every 0.2 s), with
//      the largest lag during the REPLACE beside it;
//   3. the 95th percentile of the fix's chunk transactions (--chunk-time 0.5).

#include "BatchConnection.h"
#include "BenchSupport.h"
#include "ColumnBench.h"
#include "support/OwnReplication.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <thread>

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
    std::printf("production goals: %s\n", met ? "all met" : "NOT all met");
    return met ? 0 : 1;
}
