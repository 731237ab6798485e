// kelmora-cli on a table of 1,000,000 rows, every row changing under the
// fixed list, against baselines measured in the same run:
//   1. scan: its peak resident memory, and its time against the mariadb client
//      dumping key and column, with either method;
//   2. fix --execute --method list (chunks of 1,000 with a backup), against the
//      server's own nested REPLACE update of the column;
//   3. scan of 2,000 rows of 1 MiB values: its peak resident memory;
//   4. scan of a 1,000,000-row latin1 column holding UTF-8 bytes: its time with
//      the diagnosis of the stored bytes against the same read without it
//      (a dry run of fix walks the column as the scan did before);
//   5. convert --execute of that column against the two bare ALTER TABLE …
//      MODIFY statements run on a copy of the table;
//   6. fix --all --method list --execute on 4 tables of 5 text columns of
//      50,000 rows, against the server's nested REPLACE update of each of the
//      20 columns, and against the 20 fixes of one column each.

#include "BenchSupport.h"
#include "ColumnBench.h"

#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Rows = 1000000;
constexpr int WholeTables = 4, WholeColumns = 5, WholeRows = 50000;

struct Measured {
    int exitCode = -1;
    double seconds = 0;
    double peakMiB = 0;
};

// Runs kelmora-cli with its output thrown away; its time and peak memory.
Measured runCli(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv{const_cast<char *>(KELMORA_CLI)};
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    Measured measured;
    std::fflush(stdout); // the child must not print this process's pending output again
    measured.seconds = bench::seconds([&] {
        const pid_t child = fork();
        if (child == 0) {
            if (!std::freopen("/dev/null", "w", stdout))
                _exit(127);
            execv(KELMORA_CLI, argv.data());
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        measured.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        measured.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    });
    return measured;
}

} // namespace

int main()
{
    sandbox::Admin admin;
    const std::string db = bench::mixedUpDatabase(admin, "benchcli", "t", Rows);
    const std::vector<std::string> connection{"-S", sandbox::socket(), "-uroot", "-D", db, "-q"};
    const auto with = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), connection.begin(), connection.end());
        return arguments;
    };
    bool met = true;

    // 1. Scan.
    const double dump = bench::best(2, [&] {
        bench::shell(bench::clientCommand(db) + " --batch -e 'SELECT id, v FROM t' > /dev/null");
    });
    Measured scan{-1, 1e300, 0};
    for (int run = 0; run < 2; ++run) {
        const Measured once = runCli(with({"scan", "--tables", "t", "--method", "list"}));
        if (once.seconds < scan.seconds)
            scan = once;
    }
    const Measured scanAny = runCli(with({"scan", "--tables", "t"}));
    if (scan.exitCode != 1 || scanAny.exitCode != 1) {
        std::fprintf(stderr, "scan exited with %d and %d, expected 1\n", scan.exitCode, scanAny.exitCode);
        return 1;
    }
    std::printf("scan: list %.2f s (%.1f MiB), any %.2f s (%.1f MiB); mariadb --batch dump %.2f s\n", scan.seconds,
                scan.peakMiB, scanAny.seconds, scanAny.peakMiB, dump);
    met &= bench::report("1. scan peak resident memory (fixed list)", scan.peakMiB, 64, " MiB");
    met &= bench::report("1. scan peak resident memory (any double encoding)", scanAny.peakMiB, 64, " MiB");
    met &= bench::report("1. scan time (fixed list) / mariadb --batch dump", scan.seconds / dump, 1.2);
    met &= bench::report("1. scan time (any double encoding) / mariadb --batch dump", scanAny.seconds / dump, 1.2);

    // 2. Fix.
    const std::string backup = "/tmp/kelmora-bench-cli.jsonl";
    std::remove(backup.c_str());
    const double server = bench::seconds([&] { admin.exec(bench::nestedReplaceUpdate(admin, "server")); });
    const Measured fix = runCli(with({"fix", "-t", "t", "-c", "v", "--method", "list", "--execute", "--backup", backup}));
    std::remove(backup.c_str());
    if (fix.exitCode != 0
        || admin.value("SELECT COUNT(*) FROM t JOIN server USING (id) WHERE BINARY t.v = server.v")
            != std::to_string(Rows)) {
        std::fprintf(stderr, "fix exited with %d, or did not write what the server's update wrote\n", fix.exitCode);
        return 1;
    }
    std::printf("fix --execute: %.2f s (%.1f MiB); nested REPLACE update %.2f s\n", fix.seconds, fix.peakMiB, server);
    met &= bench::report("2. fix --execute --method list / nested REPLACE update", fix.seconds / server, 2.0);

    // 3. Scan of large values: pages are bounded in bytes, not only in rows.
    admin.exec("CREATE TABLE large (id INT PRIMARY KEY, v LONGTEXT) ENGINE=InnoDB");
    admin.exec("INSERT INTO large SELECT seq, CONCAT(REPEAT('Ã±', 262140), seq) FROM seq_1_to_2000");
    const Measured large = runCli(with({"scan", "--tables", "large", "--method", "list"}));
    if (large.exitCode != 1) {
        std::fprintf(stderr, "scan of large values exited with %d, expected 1\n", large.exitCode);
        return 1;
    }
    std::printf("scan of 2,000 values of 1 MiB: %.2f s (%.1f MiB)\n", large.seconds, large.peakMiB);
    met &= bench::report("3. scan peak resident memory, 2,000 values of 1 MiB", large.peakMiB, 64, " MiB");

    // 4. and 5.: a latin1 column whose values are UTF-8 bytes, one in a hundred
    // true latin1 text.
    for (const char *table : {"conv", "bare"}) {
        admin.exec(std::string("CREATE TABLE ") + table
                   + " (id INT PRIMARY KEY, v VARCHAR(200) CHARACTER SET latin1 NOT NULL) ENGINE=InnoDB");
        admin.exec(std::string("INSERT INTO ") + table + " SELECT seq, IF(seq % 100 = 0, CONVERT(CONCAT('M', "
                   "CONVERT(X'C3BC' USING utf8mb4), 'ller ', seq) USING latin1), CAST(CONVERT(CONCAT('España ', seq, "
                   "' canción de la mañana ', CONVERT(X'D09FD180D0B8' USING utf8mb4)) USING utf8mb4) AS BINARY))"
                   " FROM seq_1_to_" + std::to_string(Rows));
    }
    const std::vector<double> reads = bench::bestInTurns(3, {
        [&] {
            if (runCli(with({"scan", "--tables", "conv"})).exitCode != 1)
                std::fprintf(stderr, "scan of the latin1 column did not exit with 1\n");
        },
        [&] {
            if (runCli(with({"fix", "-t", "conv", "-c", "v"})).exitCode != 0)
                std::fprintf(stderr, "fix dry run of the latin1 column did not exit with 0\n");
        },
    });
    std::printf("scan of 1,000,000 latin1 values with the diagnosis %.2f s; the same read without it %.2f s\n",
                reads[0], reads[1]);
    met &= bench::report("4. scan with the stored-bytes diagnosis / without", reads[0] / reads[1], 1.2);

    const std::string convertBackup = "/tmp/kelmora-bench-convert.jsonl";
    std::remove(convertBackup.c_str());
    // The bare statements cannot take the true latin1 rows in strict mode:
    // they run without it, as an administrator who lets them turn into "?".
    const double alters = bench::seconds([&] {
        admin.exec("SET SESSION sql_mode = ''");
        admin.exec("ALTER TABLE bare MODIFY v VARBINARY(800) NOT NULL");
        admin.exec("ALTER TABLE bare MODIFY v VARCHAR(200) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci NOT NULL");
    });
    const Measured convert =
        runCli(with({"convert", "-t", "conv", "-c", "v", "--execute", "--backup", convertBackup}));
    std::remove(convertBackup.c_str());
    if (convert.exitCode != 0
        || admin.value("SELECT COUNT(*) FROM conv WHERE CHARSET(v) = 'utf8mb4' AND v LIKE 'Müller %'")
            != std::to_string(Rows / 100)) {
        std::fprintf(stderr, "convert exited with %d, or did not convert the true latin1 rows\n", convert.exitCode);
        return 1;
    }
    std::printf("convert --execute: %.2f s (%.1f MiB); two bare ALTER TABLE … MODIFY %.2f s\n", convert.seconds,
                convert.peakMiB, alters);
    met &= bench::report("5. convert --execute / two bare ALTER TABLE … MODIFY", convert.seconds / alters, 1.5);

    admin.exec("DROP DATABASE `" + db + "`");

    // 6. A whole database: three copies, for fix --all, for the fixes of one
    // column each, and for the server's updates.
    const auto wholeDatabase = [&](const std::string &hint) {
        const std::string name = admin.freshDatabase(hint);
        for (int t = 1; t <= WholeTables; ++t) {
            std::string columns, values;
            for (int c = 1; c <= WholeColumns; ++c) {
                columns += ", c" + std::to_string(c) + " VARCHAR(200)";
                values += ", CONCAT('EspaÃ±a ', seq, ' canciÃ³n " + std::to_string(c) + " de la maÃ±ana')";
            }
            const std::string table = "`" + name + "`.w" + std::to_string(t);
            admin.exec("CREATE TABLE " + table + " (id INT PRIMARY KEY" + columns + ") ENGINE=InnoDB");
            admin.exec("INSERT INTO " + table + " SELECT seq" + values + " FROM `" + name + "`.seq_1_to_"
                       + std::to_string(WholeRows));
        }
        return name;
    };
    const std::string all = wholeDatabase("benchall"), single = wholeDatabase("benchsingle"),
                      updated = wholeDatabase("benchserver");
    const auto in = [&](const std::string &database, std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"-S", sandbox::socket(), "-uroot", "-D", database, "-q"});
        return arguments;
    };
    double updates = 0, singles = 0;
    admin.exec("USE `" + updated + "`");
    for (int t = 1; t <= WholeTables; ++t)
        for (int c = 1; c <= WholeColumns; ++c) {
            const std::string table = "w" + std::to_string(t), column = "c" + std::to_string(c);
            updates += bench::seconds([&] { admin.exec(bench::nestedReplaceUpdate(admin, table, column)); });
            // A backup of its own for each: a backup holds one job.
            const std::string own = "/tmp/kelmora-bench-cli-" + table + "-" + column + ".jsonl";
            std::remove(own.c_str());
            const Measured one =
                runCli(in(single, {"fix", "-t", table, "-c", column, "--method", "list", "--execute", "--backup", own}));
            std::remove(own.c_str());
            singles += one.seconds;
            if (one.exitCode != 0) {
                std::fprintf(stderr, "fix of %s.%s exited with %d\n", table.c_str(), column.c_str(), one.exitCode);
                return 1;
            }
        }
    std::remove(backup.c_str());
    const Measured whole = runCli(in(all, {"fix", "--all", "--method", "list", "--execute", "--backup", backup}));
    std::remove(backup.c_str());
    std::string same = "SELECT COUNT(*) FROM `" + all + "`.w4 AS a JOIN `" + updated + "`.w4 AS s USING (id) WHERE 1";
    for (int c = 1; c <= WholeColumns; ++c)
        same += " AND BINARY a.c" + std::to_string(c) + " = s.c" + std::to_string(c);
    if (whole.exitCode != 0 || admin.value(same) != std::to_string(WholeRows)) {
        std::fprintf(stderr, "fix --all exited with %d, or did not write what the server's updates wrote\n",
                     whole.exitCode);
        return 1;
    }
    std::printf("fix --all --execute: %.2f s (%.1f MiB); 20 nested REPLACE updates %.2f s; 20 single-column fixes "
                "%.2f s\n",
                whole.seconds, whole.peakMiB, updates, singles);
    met &= bench::report("6. fix --all --execute --method list / 20 nested REPLACE updates", whole.seconds / updates,
                         2.0);
    met &= bench::report("6. fix --all --execute --method list / 20 single-column fixes", whole.seconds / singles, 1.1);
    for (const std::string &name : {all, single, updated})
        admin.exec("DROP DATABASE `" + name + "`");

    std::printf("kelmora-cli goals: %s\n", met ? "all met" : "NOT all met");
    return met ? 0 : 1;
}
