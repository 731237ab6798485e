#pragma once

#include "ColumnJob.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace kelmora {

// How far a restore got: `restored` rows hold their old value again (in a
// dry run: would); `conflicts` no longer hold the value the backup wrote.
struct RestoreTally {
    std::uint64_t entries = 0, restored = 0, conflicts = 0, chunksCommitted = 0;
};

// Puts the old values of a backup back, last line first, in chunks of
// `chunkSize` rows with a commit each, each row only where its value is still
// the one the backup wrote. Without `execute` it only counts.
void RestoreBackup(BatchConnection &connection, const std::string &path, bool execute, std::size_t chunkSize,
                   ProgressSink *sink, const std::atomic<bool> *cancel, RestoreTally &tally);

} // namespace kelmora
