// The table dataset on a generated table of 200,000 rows, against baselines
// measured in the same run:
//   1. opening it, against the mariadb client reading the same SELECT;
//   2. the memory the open dataset adds, against the raw bytes of the result;
//   3. writing one column of every row and applying, against the same update
//      statements replayed through the mariadb client in one transaction.

#include "BenchSupport.h"
#include "support/Components.h"

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int Rows = 200000;

long statusKiB(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::string(key).size()));
    return 0;
}

std::string clientCommand(const std::string &db)
{
    return "mariadb --no-defaults -uroot --socket=" + sandbox::socket() + " " + db;
}

// Peak resident memory added by opening the dataset, measured in a child
// process so that nothing else of this run counts; with the result's raw bytes.
std::pair<double, double> openMemory(const std::string &db)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {0, 0};
    const pid_t child = fork();
    if (child == 0) {
        Components c(db);
        const long before = statusKiB("VmRSS:");
        c.open("`big`");
        const double added = static_cast<double>(statusKiB("VmHWM:") - before) * 1024.0;
        double raw = 0;
        forEachRecord(c.query, [&] {
            for (const auto &field : c.query.Fields())
                raw += static_cast<double>(c.query.cell(field->Index()).size);
        });
        const double values[2]{added, raw};
        if (write(pipeEnds[1], values, sizeof values) != sizeof values)
            _exit(1);
        _exit(0);
    }
    double values[2]{0, 0};
    if (read(pipeEnds[0], values, sizeof values) != sizeof values)
        values[0] = values[1] = 0;
    waitpid(child, nullptr, 0);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return {values[0], values[1]};
}

} // namespace

int main()
{
    sandbox::Admin admin;
    const std::string db = admin.freshDatabase("bench");
    admin.exec("USE `" + db + "`");
    for (const char *table : {"big", "replay"}) {
        admin.exec("CREATE TABLE `" + std::string(table) + "` (id INT PRIMARY KEY, v VARCHAR(200), t TEXT) ENGINE=InnoDB");
        admin.exec("INSERT INTO `" + std::string(table) + "` SELECT seq, CONCAT('EspaÃ±a ', seq, ' canciÃ³n de la maÃ±ana'),"
                   " CONCAT('El niÃ±o pidiÃ³ una canciÃ³n mÃ¡s antes de dormir, y su padre cantÃ³ en voz baja ',"
                   " 'mientras la ciudad dormÃ­a. Fila ', seq) FROM seq_1_to_" + std::to_string(Rows));
    }
    bool met = true;

    // 1. Open time.
    const double client = bench::best(3, [&] {
        bench::shell(clientCommand(db) + " --batch -e 'SELECT * FROM big' > /dev/null");
    });
    Components c(db);
    const double open = bench::best(3, [&] { c.open("`big`"); });
    std::printf("open: dataset %.3f s, mariadb client %.3f s\n", open, client);
    met &= bench::report("1. open time / mariadb --batch SELECT", open / client, 1.3);

    // 2. Memory.
    const auto [added, raw] = openMemory(db);
    std::printf("memory: dataset adds %.1f MB for %.1f MB of values\n", added / 1e6, raw / 1e6);
    met &= bench::report("2. peak memory added by the open dataset / raw result bytes", added / raw, 1.5);

    // 3. Write every row's text column and apply, against the same statements
    //    replayed by the client in one transaction.
    std::string script = "START TRANSACTION;\n";
    forEachRecord(c.query, [&] {
        const std::string id = c.query.FieldByName("id").AsString();
        const std::string v = c.query.FieldByName("v").AsString() + " bis";
        script += "update `replay` set `id`=" + id + ",`v`='" + c.connection.EscapeString(v) + "',`t`='"
            + c.connection.EscapeString(c.query.FieldByName("t").AsString()) + "' where (`id`=" + id + ");\n";
    });
    script += "COMMIT;\n";
    const std::string scriptFile = "/tmp/kelmora-bench-replay.sql";
    std::ofstream(scriptFile) << script;
    const double replay = bench::seconds([&] { bench::shell(clientCommand(db) + " < " + scriptFile); });
    std::remove(scriptFile.c_str());

    const double apply = bench::seconds([&] {
        forEachRecord(c.query, [&] {
            c.query.Edit();
            kelmora::TField &v = c.query.FieldByName("v");
            v.SetAsString(v.AsString() + " bis");
            c.query.Post();
        });
        c.query.ApplyUpdates(0);
    });
    std::printf("write and apply: dataset %.2f s, mariadb client replay %.2f s\n", apply, replay);
    met &= bench::report("3. write every row and apply / client replay of the updates", apply / replay, 1.2);

    admin.exec("DROP DATABASE `" + db + "`");
    std::printf("dataset goals: %s\n", met ? "all met" : "NOT all met");
    return met ? 0 : 1;
}
