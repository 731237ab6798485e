// The column jobs on a table of 200,000 rows, every row changing under the
// fixed list, against baselines measured in the same run:
//   1. planning the column, with either method, against the mariadb client
//      dumping key and column;
//   2. writing every planned change (chunks of 1,000, one transaction, with a
//      backup), against the server's own nested REPLACE update of the column.

#include "BatchConnection.h"
#include "BenchSupport.h"
#include "ColumnBench.h"
#include "ColumnJob.h"

#include <cstdio>

using namespace kelmora;

namespace {

constexpr int Rows = 200000;

} // namespace

int main()
{
    sandbox::Admin admin;
    const std::string db = bench::mixedUpDatabase(admin, "benchjobs", "jobs", Rows);

    ConnectionSettings settings;
    settings.socket = sandbox::socket();
    settings.user = "root";
    settings.database = db;
    BatchConnection connection(settings);
    bool met = true;

    // 1. Planning.
    const double dump = bench::best(3, [&] {
        bench::shell(bench::clientCommand(db) + " --batch -e 'SELECT id, v FROM jobs ORDER BY id' > /dev/null");
    });
    ColumnPlan plan;
    const double planList = bench::best(3, [&] {
        plan = PlanColumn(connection, {db, "jobs", "v"}, RepairMethod::List, nullptr, nullptr);
    });
    ColumnPlan anyPlan;
    const double planAny = bench::best(3, [&] {
        anyPlan = PlanColumn(connection, {db, "jobs", "v"}, RepairMethod::Any, nullptr, nullptr);
    });
    if (plan.changes.size() != Rows || anyPlan.changes.size() != Rows) {
        std::fprintf(stderr, "planned %zu and %zu changes, expected %d\n", plan.changes.size(), anyPlan.changes.size(), Rows);
        return 1;
    }
    std::printf("plan: list %.3f s, any %.3f s; mariadb --batch dump %.3f s\n", planList, planAny, dump);
    met &= bench::report("1. plan (fixed list) / mariadb --batch dump of key and column", planList / dump, 1.5);
    met &= bench::report("1. plan (any double encoding) / mariadb --batch dump", planAny / dump, 1.5);

    // 2. Writing.
    const std::string backup = "/tmp/kelmora-bench-jobs.jsonl";
    std::remove(backup.c_str());
    const double server = bench::seconds([&] { admin.exec(bench::nestedReplaceUpdate(admin, "server")); });
    WriteOptions options;
    options.backupPath = backup;
    WriteResult written;
    const double write = bench::seconds([&] {
        WriteChanges(connection, {db, "jobs", "v"}, plan.keyColumns, plan.changes, options, nullptr, nullptr, written);
    });
    std::remove(backup.c_str());
    if (written.written != Rows
        || admin.value("SELECT COUNT(*) FROM jobs JOIN server USING (id) WHERE BINARY jobs.v = server.v")
            != std::to_string(Rows)) {
        std::fprintf(stderr, "wrote %llu rows, or not what the server's update wrote\n",
                     static_cast<unsigned long long>(written.written));
        return 1;
    }
    std::printf("write: column job %.2f s, nested REPLACE update %.2f s\n", write, server);
    met &= bench::report("2. write every row (with backup) / nested REPLACE update", write / server, 2.0);

    admin.exec("DROP DATABASE `" + db + "`");
    std::printf("column job goals: %s\n", met ? "all met" : "NOT all met");
    return met ? 0 : 1;
}
