#pragma once

#include "ColumnPlan.h"
#include "ConversionRecord.h"
#include "GaleraState.h"
#include "ProgressSink.h"
#include "WriteResult.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmora {

class BackupWriter;
class Throttle;

// Which columns of a table to convert from a single-byte character set to
// utf8mb4, and how.
struct ConvertRequest {
    std::string table;
    std::vector<std::string> columns; // of that table; they go through the same ALTERs
    std::string charset = "utf8mb4";  // the only one a conversion ends in
    // Where the conversion's records go, and where a conversion that stopped
    // between its steps is found again.
    std::string backupPath;
    // A backup that a run of several jobs shares (a whole database); when
    // given, the conversion starts its section on it instead of opening
    // `backupPath`, and finds no stopped conversion to finish.
    BackupWriter *backupWriter = nullptr;
    unsigned lockWaitTimeout = 10; // seconds each ALTER waits for the table's metadata lock
    // Rows rewritten per transaction (when 0: as many as take about
    // `chunkTime` seconds, see ChunkSizer). A `throttle` is asked before each
    // ALTER and each chunk.
    std::size_t chunkSize = 0;
    double chunkTime = 0.5;
    Throttle *throttle = nullptr;
    std::size_t examples = 5; // rows of each kind kept to show
    // Whether the second ALTER also makes utf8mb4 the table's default, so
    // that columns added later are utf8mb4 too.
    bool tableDefault = false;
    // On a Galera node the ALTERs run under total order isolation and stall
    // every node of the cluster while they run: only when allowed.
    bool allowClusterStall = false;
};

// One column of a conversion: what its stored bytes hold, and what changes.
struct ColumnConversionPlan {
    ConvertedColumn column;
    // Found in its binary type with the backup's record of its conversion: a
    // conversion that stopped between its steps, which this one finishes.
    bool resumed = false;
    std::uint64_t nulls = 0, ascii = 0, utf8Bytes = 0, singleByte = 0;
    // Of the single-byte values: those with a byte the set has no character
    // for, which are neither UTF-8 nor text of the set (each a refusal).
    std::uint64_t unmapped = 0;
    // before: the value as it reads now; after: as it reads once converted.
    std::vector<PlannedChange> utf8Examples, singleByteExamples;
    // The rows whose bytes are rewritten: before, the stored bytes; after,
    // their UTF-8. Values that hold UTF-8 already keep their bytes.
    std::vector<PlannedChange> changes;
};

// A reason not to convert (a refusal), or something to know first (a
// warning), with what an administrator could run instead.
struct ConversionCheck {
    bool refusal = true;
    std::string message;   // names the index, key or row
    std::string statement; // empty when there is none to give
};

struct ConversionPlan {
    std::string database, table;
    std::string engine, rowFormat;
    std::string keyName;
    std::vector<std::string> keyColumns;
    std::uint64_t rows = 0;       // read
    std::uint64_t tableBytes = 0; // data and indexes, as the server estimates them
    std::string defaultCollation; // the server's default for utf8mb4
    std::string tableCollation;   // the table's default, as it is
    std::vector<ColumnConversionPlan> columns;
    std::vector<ConversionCheck> checks;
    std::string lockWaitStatement; // SET SESSION lock_wait_timeout = N
    std::string toBinary, toText;  // the two ALTER TABLE statements
    GaleraState cluster;           // the server's Galera facts
    bool resumed() const;
    bool refused() const;
};

// Reads the columns' definitions, the table's indexes, foreign keys,
// triggers and views, and every row's stored bytes (in key order, a page at
// a time), and checks that the conversion can go through; writes nothing.
// Throws EDatabaseError for a column that is no CHAR, VARCHAR or TEXT of a
// single-byte character set (nor one in the binary state a backup records),
// and EAbort when `*cancel` turns true.
ConversionPlan PlanConversion(BatchConnection &connection, const ConvertRequest &request, ProgressSink *sink,
                              const std::atomic<bool> *cancel);

// How far a conversion got: each step as it completes, and the rows rewritten.
struct ConversionTally {
    bool binary = false;    // the columns are in their binary type
    bool rewritten = false; // every planned row was rewritten, refused or left alone
    bool converted = false; // the columns are utf8mb4
    std::uint64_t chunksCommitted = 0;
    WriteResult outcome;
};

// Runs a plan that has no refusal (on a Galera node: one that the request
// allows to stall the cluster, on a Synced node, of a table the cluster
// replicates; otherwise EDatabaseError before any statement): records the columns' definitions in the
// backup, ALTERs the columns to their binary type, rewrites the single-byte
// rows as their UTF-8 (each record on the disk before its row's commit) and
// ALTERs the columns to utf8mb4. A stop anywhere leaves a state that the same
// request finishes; cancel is checked between the steps and the chunks
// (EAbort). Throws EDatabaseError for a plan with refusals, without a
// statement to the server. When rows were refused, the second ALTER is not
// run: the columns stay binary, and `tally` names the rows.
void ExecuteConversion(BatchConnection &connection, const ConversionPlan &plan, const ConvertRequest &request,
                       ProgressSink *sink, const std::atomic<bool> *cancel, ConversionTally &tally);

struct ConnectionSettings;
struct ThrottleSettings;

// ExecuteConversion with the rewrite of each column's rows shared by `jobs`
// workers, each on a thread and a connection of its own (opened from
// `login`) over its own run of the rows in key order, each with a throttle
// of its own made from `throttle` when given (`request.throttle` guards the
// ALTERs). Their records go to the one backup, each on the disk before its
// row can change. The first error or a cancel stops every worker after its
// running chunk, and the same request finishes the conversion.
void ExecuteConversionInParallel(BatchConnection &connection, const ConnectionSettings &login,
                                 const ConversionPlan &plan, const ConvertRequest &request,
                                 const ThrottleSettings *throttle, unsigned jobs, ProgressSink *sink,
                                 const std::atomic<bool> *cancel, ConversionTally &tally);

} // namespace kelmora
