#pragma once

#include "BatchConnection.h"
#include "RepairMethod.h"
#include "TableChoice.h"
#include "ThrottleOptions.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace kelmora::cli {

// Exit codes scripts can test.
inline constexpr int ExitNothing = 0;  // scan: nothing would change; fix, restore: every planned row was
                                       // written or left alone as a conflict
inline constexpr int ExitChanges = 1;  // scan: something would change (or a column holds UTF-8 bytes to convert)
inline constexpr int ExitFailure = 2;  // the job stopped (an error), or a conversion was refused by its checks;
                                       // the message is on standard error
inline constexpr int ExitRowsFailed = 3; // fix, restore, convert: some rows were refused by the server, each with its reason;
                                         // fix-dump: some statements were passed through unchanged

struct CommonOptions {
    ConnectionSettings connection;
    bool json = false;
    bool quiet = false;
    const std::atomic<bool> *cancel = nullptr;
};

struct ScanOptions {
    RepairMethod method = RepairMethod::Any;
    std::vector<std::string> tables;
    unsigned jobs = 1;
};

struct FixOptions {
    RepairMethod method = RepairMethod::Any;
    std::string table, column;
    bool execute = false;
    std::string backup;
    bool noBackup = false;
    ThrottleOptions throttle;
    unsigned jobs = 1;
    std::size_t show = 10;
    // --all: every column of the chosen tables that the scan would change,
    // instead of `table` and `column`.
    bool all = false;
    TableChoice choice;
};

struct RestoreOptions {
    std::string file;
    bool execute = false;
    bool otherServer = false;
    ThrottleOptions throttle;
    unsigned jobs = 1;
};

struct ConvertOptions {
    std::string table;
    std::vector<std::string> columns;
    std::string to = "utf8mb4";
    bool execute = false;
    std::string backup;
    ThrottleOptions throttle;
    unsigned jobs = 1;
    unsigned lockWaitTimeout = 10;
    std::size_t show = 5;
    // --all: every column of a single-byte set in the chosen tables, instead
    // of `table` and `columns`; with `databaseDefault` the database's default
    // becomes utf8mb4 too.
    bool all = false;
    TableChoice choice;
    bool databaseDefault = false;
    bool allowClusterStall = false;
};

struct FixDumpOptions {
    std::string input;
    std::string output = "-";
    RepairMethod method = RepairMethod::Any;
    std::vector<std::string> tables;
    std::vector<std::string> columns; // TABLE.COLUMN
    bool convert = false;
    bool reportOnly = false;
    std::string report; // a JSON report's file
    bool quiet = false; // no text report where a JSON one is written
    std::size_t show = 10;
    unsigned jobs = 1; // values repaired side by side
};

int RunScan(const CommonOptions &common, const ScanOptions &options);
int RunFix(const CommonOptions &common, const FixOptions &options);
int RunFixAll(const CommonOptions &common, const FixOptions &options);
int RunRestore(const CommonOptions &common, const RestoreOptions &options);
int RunConvert(const CommonOptions &common, const ConvertOptions &options);
int RunConvertAll(const CommonOptions &common, const ConvertOptions &options);
// Needs no server: reads a dump and writes it repaired.
int RunFixDump(const FixDumpOptions &options);

} // namespace kelmora::cli
