#pragma once

#include "RepairSteps.h"
#include "support/Sandbox.h"

#include <string>

// Tables and baselines shared by the column-job benchmarks.
namespace bench {

// A table (id, v) of `rows` rows whose every `v` the fixed list changes.
inline void createMixedUpTable(sandbox::Admin &admin, const std::string &table, int rows)
{
    admin.exec("CREATE TABLE `" + table + "` (id INT PRIMARY KEY, v VARCHAR(200)) ENGINE=InnoDB");
    admin.exec("INSERT INTO `" + table + "` SELECT seq, CONCAT('EspaÃ±a ', seq, ' canciÃ³n de la maÃ±ana')"
               " FROM seq_1_to_" + std::to_string(rows));
}

// A fresh database, made current, holding `table` and a copy named "server"
// for the server's own repair to work on.
inline std::string mixedUpDatabase(sandbox::Admin &admin, const std::string &hint, const std::string &table, int rows)
{
    const std::string db = admin.freshDatabase(hint);
    admin.exec("USE `" + db + "`");
    createMixedUpTable(admin, table, rows);
    createMixedUpTable(admin, "server", rows);
    return db;
}

// The server's own repair of a column by the fixed list: one UPDATE of
// nested REPLACE calls, the steps in their order.
inline std::string nestedReplaceUpdate(sandbox::Admin &admin, const std::string &table,
                                       const std::string &column = "v")
{
    std::string expression = "`" + column + "`";
    for (const kelmora::RepairStep &step : kelmora::RepairSteps)
        expression = "REPLACE(" + expression + ", " + admin.quote(step.pattern) + ", " + admin.quote(step.replacement) + ")";
    return "UPDATE `" + table + "` SET `" + column + "` = " + expression;
}

inline std::string clientCommand(const std::string &db)
{
    return "mariadb --no-defaults -uroot --socket=" + sandbox::socket() + " " + db;
}

} // namespace bench
