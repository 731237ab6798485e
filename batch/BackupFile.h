#pragma once

#include "ColumnJob.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// One written row in a backup: JSON Lines, one object per row,
//   {"database":…,"table":…,"column":…,"key":{"id":"7"},"old":…,"new":…}
// Text that is not valid UTF-8 (a binary key) is written as {"hex":"…"}, so
// that every byte comes back.
struct BackupEntry {
    ColumnRef ref;
    std::vector<std::string> keyColumns;
    PlannedChange change; // before: the old value, after: the new one
};

std::string BackupLine(const BackupEntry &entry);
// Throws EInOutError naming `where` when the line is not a backup entry.
BackupEntry ParseBackupLine(std::string_view line, const std::string &where);

// Appends lines to a backup file (created if missing, and kept, so that a
// second run keeps the first one's lines). A flush puts the lines added
// since the last one on the disk; it can run on a thread of its own while
// the server works on the same rows.
class BackupWriter {
public:
    explicit BackupWriter(const std::string &path);
    BackupWriter(const BackupWriter &) = delete;
    BackupWriter &operator=(const BackupWriter &) = delete;
    ~BackupWriter();

    void add(const BackupEntry &entry);
    // Starts the flush of the lines added so far and of those `more` appends.
    // `more` runs on the flushing thread: what it reads must stay unchanged
    // until finishFlush returns.
    void startFlush(std::function<void(std::string &)> more = {});
    // Waits for the flush started last; throws EInOutError when its lines
    // could not be put on the disk.
    void finishFlush();
    void flush();
    // Takes the lines of the last flush out of the file again.
    void dropLastFlush();

private:
    std::string path_;
    int fd_ = -1;
    std::string pending_;
    std::future<void> flushing_;
    std::int64_t sizeBeforeFlush_ = 0;
};

// Reads a backup from its last line to its first, the order in which its
// rows are put back (a row written twice returns to its first value).
class BackupReader {
public:
    explicit BackupReader(const std::string &path);
    BackupReader(const BackupReader &) = delete;
    BackupReader &operator=(const BackupReader &) = delete;
    ~BackupReader();

    std::uint64_t remaining() const noexcept { return starts_.size(); }
    // The next entry going backwards; false after the first line.
    bool previous(BackupEntry &entry);

private:
    std::string path_;
    std::FILE *file_ = nullptr;
    std::vector<std::int64_t> starts_; // offset of every non-empty line
    std::vector<std::int64_t> ends_;
};

} // namespace kelmora
