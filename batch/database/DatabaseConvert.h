#pragma once

#include "ConvertJob.h"
#include "TableChoice.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace kelmora {

struct ConnectionSettings;
struct ThrottleSettings;

// A column some of whose values are neither UTF-8 nor text of its
// single-byte set (a byte the set has no character for): what they hold is
// not clear, so the whole-database conversion leaves the column alone, and
// converts the table's other columns, for someone to look at its rows and
// convert it on its own.
struct UnclearColumn {
    std::string column, charset;
    std::uint64_t ascii = 0, utf8Bytes = 0, singleByte = 0, unmapped = 0;
};

// One table of a whole-database conversion.
struct TableConversion {
    std::string table;
    bool planned = false;       // `plan` holds the table's plan (else `error` says why not)
    ConversionPlan plan;        // every convertible column of the table that is clear
    std::vector<UnclearColumn> unclear;
    ConversionTally tally;
    std::exception_ptr error;   // what kept the table from being planned, or stopped it (an Exception)
};

struct DatabaseConversion {
    std::string database;
    std::vector<TableConversion> tables; // in name order, those with a column of a single-byte set
    std::string databaseDefault;         // the ALTER DATABASE to run after the tables; empty: none
};

// Plans the conversion of every CHAR, VARCHAR and TEXT column of a
// single-byte character set in the chosen tables: one plan per table for all
// its columns (one ALTER pair, which makes utf8mb4 the table's default too),
// each with its checks; writes nothing. Values of both kinds are handled as
// a conversion of the column alone handles them; a column whose values are
// not all one kind or the other is unclear and left out; a table whose planning fails is
// kept with its error, and the others go on. With `databaseDefault` the
// database's default becomes utf8mb4 as well. `request` gives what every
// table's conversion shares (backup, lock wait, chunks, examples). Throws
// EDatabaseError for a table named in `choice` that does not exist, before
// anything is read.
DatabaseConversion PlanDatabaseConversion(BatchConnection &connection, const TableChoice &choice,
                                          const ConvertRequest &request, bool databaseDefault, ProgressSink *sink,
                                          const std::atomic<bool> *cancel);

// Converts the planned tables one after another (ExecuteConversionInParallel
// with `jobs` workers for the rows), each with its own pair of ALTERs and its
// records in the one backup `request.backupPath`, a section per table. A table refused by its checks is not touched,
// and a table that fails keeps its error: the others go on. A cancel stops
// the run (EAbort); the same plan made again finishes it. The database's
// default changes last, for the tables created later.
void ExecuteDatabaseConversion(BatchConnection &connection, const ConnectionSettings &login,
                               const ConvertRequest &request, const ThrottleSettings *throttle, unsigned jobs,
                               ProgressSink *sink, const std::atomic<bool> *cancel, DatabaseConversion &conversion);

} // namespace kelmora
