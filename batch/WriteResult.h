#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmora {

class BackupWriter;
class Throttle;

// How long a job goes on trying one row that keeps failing on deadlocks,
// unless told otherwise: as long as it waits for a busy server.
inline constexpr std::chrono::milliseconds DefaultRetryTimeout = std::chrono::minutes(10);

// How a column job writes. A chunk of `chunkSize` rows (when 0: as many as
// take about `chunkTime` seconds, see ChunkSizer), and at most `chunkBytes`
// bytes of old and new values, goes to the server in guarded updates that
// each stay under the server's max_allowed_packet. With `commitEachChunk`
// every chunk commits on its own (what is committed stays when a later chunk
// fails); otherwise the whole job is one transaction. A `throttle` is asked
// before each chunk. A chunk that fails on deadlocks is tried again in
// smaller parts until one row has kept failing for `retryTimeout`.
struct WriteOptions {
    std::string backupPath; // empty: no backup
    // A backup that a run of several jobs shares (a whole database); when
    // given, the job starts its section on it and `backupPath` is not used.
    BackupWriter *backupWriter = nullptr;
    std::size_t chunkSize = 0;
    double chunkTime = 0.5;
    std::size_t chunkBytes = 4 << 20;
    bool commitEachChunk = false;
    Throttle *throttle = nullptr;
    std::chrono::milliseconds retryTimeout = DefaultRetryTimeout;
};

// A row the server refused to change (a duplicate key, a foreign key, a
// CHECK, a value too long or too large for one statement), with its message.
struct FailedRow {
    std::vector<std::string> key;
    std::string message;
};

struct WriteResult {
    // Failed rows kept by name; the rest are only counted.
    static constexpr std::size_t FailuresKept = 100;

    std::uint64_t written = 0;   // rows the server changed to their new value
    std::uint64_t conflicts = 0; // rows left alone: gone, changed on the server since they were read, or kept
                                 // from changing by the server (a trigger)
    std::uint64_t failed = 0;    // rows the server refused to change
    std::vector<FailedRow> failures; // the first FailuresKept of them
    std::uint64_t uncertain = 0; // rows written in a transaction whose COMMIT got no answer (the connection was
                                 // lost): the server may hold them or not
    std::uint64_t retried = 0;   // tries of a chunk (or part of one) undone by a deadlock, a lock wait
                                 // timeout or, on a Galera cluster, a certification failure, and made again

    void add(const WriteResult &other);
    void addFailure(FailedRow row);
};

} // namespace kelmora
