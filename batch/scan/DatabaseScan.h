#pragma once

#include "ColumnPlan.h"
#include "ColumnScanner.h"
#include "ProgressSink.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {

// How many of a column's changes undo one family of mix-ups, and how many
// layers of it: "cp1251", "latin1 ×2", "cp1251, latin1" (MethodRepair::layers).
struct LayerCount {
    std::string layers;
    std::uint64_t values = 0;
};

struct ColumnScan {
    std::string table, column;
    std::uint64_t rows = 0, changed = 0;
    std::vector<PlannedChange> examples; // the first few changes
    // The families that explain the changes, the most frequent first (empty
    // for the fixed list): the first names the set the column's values were
    // most likely written through.
    std::vector<LayerCount> families;
    SerializedNotRepaired serialized;
    LostBytes lostBytes;
    std::string keyName;                 // "PRIMARY" or the UNIQUE index that keys the rows
    std::vector<std::string> keyColumns;
    std::string charset;
    // For a column of a single-byte character set: what its stored bytes hold.
    std::optional<StoredTally> stored;
};

// A table left alone (`column` empty), or one column of a table.
struct SkippedTable {
    std::string table, column, reason;
};

struct DatabaseScan {
    std::vector<ColumnScan> columns;
    std::vector<SkippedTable> skipped;
};

// Counts, column by column, the values `method` would change in every text
// column of the connection's base tables (or of `tables` only, when given),
// keeping the first `examples` changes of each, and the families of mix-ups
// the changes undo. Tables without a usable key,
// and columns a job cannot repair (one without a character set, such as
// MySQL's binary JSON), are skipped with the reason; nothing is written.
// A column of a single-byte character set (latin1, cp1251, ...) is read as
// its stored bytes, which are counted as ASCII, UTF-8 bytes or text of the
// set (see StoredTally), with `examples` rows of each.
DatabaseScan ScanDatabase(BatchConnection &connection, const RepairMethod &method, const std::vector<std::string> &tables,
                          std::size_t examples, ProgressSink *sink, const std::atomic<bool> *cancel);

struct ConnectionSettings;

// ScanDatabase with up to `jobs` columns scanned side by side, each worker on
// a thread and a connection of its own (opened from `login`) taking the next
// column when it is done with one. The report is the one ScanDatabase gives,
// in the same order. The first error or a cancel stops every worker.
DatabaseScan ScanDatabaseInParallel(BatchConnection &connection, const ConnectionSettings &login, const RepairMethod &method,
                                    const std::vector<std::string> &tables, std::size_t examples, unsigned jobs,
                                    ProgressSink *sink, const std::atomic<bool> *cancel);

} // namespace kelmora
