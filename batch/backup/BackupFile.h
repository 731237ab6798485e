#pragma once

#include "ColumnPlan.h"
#include "ColumnRef.h"
#include "ConversionRecord.h"
#include "FileDescriptor.h"

#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// One written row in a backup: JSON Lines, one object per row,
//   {"database":…,"table":…,"column":…,"key":{"id":"7"},"old":…,"new":…,"how":…}
// where "how" is what the repair did (PlannedChange::how), left out where the
// change has no account.
// Text that is not valid UTF-8 (a binary key) is written as {"hex":"…"}, so
// that every byte comes back.
struct BackupEntry {
    ColumnRef ref;
    std::vector<std::string> keyColumns;
    PlannedChange change; // before: the old value, after: the new one
};

std::string BackupLine(const BackupEntry &entry);
// Throws EInOutError naming `where` when the line is not a backup entry (a
// record with a "kind", such as a conversion's, is none).
BackupEntry ParseBackupLine(std::string_view line, const std::string &where);

// Appends lines to a backup file (created if missing, and kept, so that a
// second run keeps the first one's lines; a file it created that is still
// empty when the writer goes is removed). The writer holds an exclusive lock
// on the file for as long as it lives: a second writer on the same file is
// refused at once. A file whose last line was cut off (a writer killed
// mid-line, a full disk) gets the end of that line first, so that the
// fragment stays on a line of its own and every new line is whole. A flush
// puts the lines added since the last one on the disk; it can run on a thread
// of its own while the server works on the same rows.
class BackupWriter {
public:
    // Throws EInOutError when the file cannot be opened or another job holds it.
    explicit BackupWriter(const std::string &path);
    BackupWriter(const BackupWriter &) = delete;
    BackupWriter &operator=(const BackupWriter &) = delete;
    ~BackupWriter();

    // Starts putting on the disk the lines that `lines` makes; `lines` runs
    // on the flushing thread: what it reads must stay unchanged until
    // finishFlush returns.
    void startFlush(std::function<void(std::string &)> lines);
    // Waits for the flush started last; throws EInOutError when its lines
    // could not be put on the disk.
    void finishFlush();
    // Appends whole lines and waits until they are on the disk. Safe to call
    // from several threads at once (the workers of one job share a writer,
    // and use this call only).
    void append(std::string_view lines);
    // Takes the lines of the last flush or append out of the file again
    // (for a writer that no other thread shares).
    void dropLastFlush();

private:
    std::mutex appending_;
    std::string path_;
    FileDescriptor file_;
    bool created_ = false;
    std::future<void> flushing_;
    std::int64_t sizeBeforeFlush_ = 0;
};

// A line of a backup that a restore leaves out, by its number (1-based,
// counting every line of the file, empty ones too).
struct BadLine {
    std::uint64_t number = 0;
    std::string reason;
};

// A column that lines of a backup name, with the key columns they name.
struct BackupColumn {
    ColumnRef ref;
    std::vector<std::string> keyColumns;
};

// One whole line of a backup, read back.
struct BackupRecord {
    std::uint64_t number = 0; // of the line in the file
    // Whether another line may name the same row: one with the same table,
    // column and key, in any database. False means no other line does.
    bool rowRepeats = false;
    BackupEntry entry;
};

// Reads a backup from its last line to its first, the order in which its
// rows are put back (a row written twice returns to its first value). The
// whole file is read through once on opening: a line cut off at the end of
// the file (no end of line) and a line that is no backup entry are set aside
// as bad lines, so that a restore knows them before it writes anything and
// goes on with every whole line. A shared lock keeps writers out meanwhile.
// Records with a "kind" (a conversion's) are not entries: the reader lists
// where they are; a kind or a version it does not know refuses the file.
class BackupReader {
public:
    // Throws EInOutError when the file cannot be read, a job is writing it,
    // or a line is a record of a kind or version this reader does not know.
    explicit BackupReader(const std::string &path);
    BackupReader(const BackupReader &) = delete;
    BackupReader &operator=(const BackupReader &) = delete;

    // Entries not read yet.
    std::uint64_t remaining() const noexcept { return remaining_; }
    const std::vector<BadLine> &badLines() const noexcept { return badLines_; }
    // Every column the entries name, in the order of the file.
    const std::vector<BackupColumn> &columns() const noexcept { return columns_; }
    // The next entry going backwards; false after the first one.
    bool previous(BackupRecord &record);

    // The numbers of the lines that hold a conversion's records, in the order of the file.
    const std::vector<std::uint64_t> &conversionLines() const noexcept { return conversionLines_; }
    // The conversion record on line `number` (one of conversionLines()).
    ConversionRecord conversionRecord(std::uint64_t number);

private:
    void index(std::string_view line, std::vector<std::size_t> &rows);
    bool repeats(const BackupEntry &entry) const;

    std::string path_;
    FileDescriptor file_;
    // Where each line starts, and one more past the last line's end of line.
    std::vector<std::int64_t> starts_;
    std::vector<BadLine> badLines_;
    std::vector<BackupColumn> columns_;
    std::vector<std::size_t> repeatedRows_; // sorted digests of rows named more than once
    std::vector<std::uint64_t> conversionLines_;
    std::uint64_t remaining_ = 0;
    std::size_t nextLine_ = 0;  // lines before it are yet to read
    std::size_t nextBad_ = 0;   // bad lines before it are yet to pass
};

} // namespace kelmora
