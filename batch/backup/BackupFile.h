#pragma once

#include "BackupHeader.h"
#include "ColumnPlan.h"
#include "ColumnRef.h"
#include "ConversionRecord.h"
#include "FileDescriptor.h"

#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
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
// second run keeps the first one's lines). A file is a sequence of sections,
// each a header (BackupHeader) and the lines of the job it names; a job
// starts its section before its first line, and a run of several jobs
// (a whole database) starts one section per column on the same writer. An
// existing file takes new sections only when it starts with a header of the
// same job; an empty one (a run that failed before its first line) is taken
// as a new one; a file it created that holds no line but headers when the
// writer goes (a job that stopped before its first write) is removed. The
// writer holds an exclusive lock on the file for as long as
// it lives: a second writer on the same file is refused at once. A file whose
// last line was cut off (a writer killed mid-line, a full disk) gets the end
// of that line first, so that the fragment stays on a line of its own and
// every new line is whole. A flush puts the lines added since the last one on
// the disk; it can run on a thread of its own while the server works on the
// same rows.
class BackupWriter {
public:
    // Throws EInOutError when the file cannot be opened, another job holds
    // it, or it holds something that does not start with a backup's header.
    // A run of several jobs that shares one file gives it the scope Database.
    explicit BackupWriter(const std::string &path, BackupScope scope = BackupScope::Column);
    BackupWriter(const BackupWriter &) = delete;
    BackupWriter &operator=(const BackupWriter &) = delete;
    ~BackupWriter();

    // Puts `header`, in the writer's scope, on the disk: the lines that follow
    // are its job's. Throws
    // EInOutError when the file holds another job's sections (SameBackupJob).
    void beginSection(const BackupHeader &header);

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
    void checkSection() const;

    std::mutex appending_;
    std::string path_;
    FileDescriptor file_;
    bool created_ = false;
    // The size of a file it created while the file holds only headers (-1
    // for a file it did not create), and whether it still holds only those.
    std::int64_t headerBytes_ = -1;
    bool headersOnly_ = false;
    std::future<void> flushing_;
    std::int64_t sizeBeforeFlush_ = 0;
    BackupScope scope_;
    std::optional<BackupHeader> fileJob_; // the header the file starts with
    bool inSection_ = false;
};

// The writer a job's lines go to: `lent` when a run of several jobs shares
// one (a whole database), else one of the job's own on `path` (none when
// both are empty), with the job's section begun on it. `header` is asked for
// only when there is a writer.
class JobBackup {
public:
    JobBackup(BackupWriter *lent, const std::string &path, const std::function<BackupHeader()> &header);
    BackupWriter *get() const noexcept { return writer_; }

private:
    std::optional<BackupWriter> own_;
    BackupWriter *writer_ = nullptr;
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

// A section of a backup: its header and the line it stands on.
struct BackupSection {
    std::uint64_t line = 0;
    BackupHeader header;
};

// Reads a backup from its last line to its first, the order in which its
// rows are put back (a row written twice returns to its first value). The
// whole file is read through once on opening, and every line is checked
// against the header of its section: a line that names another database,
// table or column than its header, a key of other columns, another job's
// kind of line, or a system schema, and a header or record that cannot be
// read, is refused. A file without headers (written before they were) is
// read under a narrower rule: every line names the database, table and
// column (a conversion: the columns) and key of its first line. A restore
// writes nothing of a file with a refused line. A line cut off at the end of
// the file (no end of line) and a line that is no backup line at all are set
// aside as bad lines, so that a restore knows them before it writes anything
// and goes on with every whole line. A shared lock keeps writers out
// meanwhile. Records with a "kind" (a conversion's) are not entries: the
// reader lists where they are; a kind or a version it does not know refuses
// the file.
class BackupReader {
public:
    // Throws EInOutError when the file cannot be read, a job is writing it,
    // or a line is a record of a kind or version this reader does not know.
    // A line longer than `longestLine` bytes is a bad line, passed over
    // without being held in memory whole (a restore cannot send it anyway).
    explicit BackupReader(const std::string &path, std::size_t longestLine = SIZE_MAX);
    BackupReader(const BackupReader &) = delete;
    BackupReader &operator=(const BackupReader &) = delete;

    // Whether any line is a header, an entry or a record: false for a file
    // that is no backup (or an empty one).
    bool holdsBackup() const noexcept { return holdsBackup_; }
    const std::vector<BackupSection> &sections() const noexcept { return sections_; }
    // Lines refused, in the order of the file.
    const std::vector<BadLine> &refusals() const noexcept { return refusals_; }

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
    // What a line names, to check it against its section.
    struct Named {
        BackupKind kind = BackupKind::Fix;
        std::string database, table;
        std::vector<std::string> columns;
        std::vector<std::string> keyColumns;
    };

    void index(std::string_view line, std::vector<std::size_t> &rows);
    void indexHeader(std::string_view line, std::uint64_t number);
    // Whether the line may stay; a refused one is listed.
    bool check(std::uint64_t number, const Named &named);
    void refuse(std::uint64_t number, std::string reason);

    std::string path_;
    FileDescriptor file_;
    // Where each line starts, and one more past the last line's end of line.
    std::vector<std::int64_t> starts_;
    std::vector<BadLine> badLines_;
    std::vector<BadLine> refusals_;
    std::vector<BackupColumn> columns_;
    std::vector<std::size_t> repeatedRows_; // sorted digests of rows named more than once
    std::vector<std::uint64_t> conversionLines_;
    std::vector<BackupSection> sections_;
    // The line of a header that could not be read, while its section lasts.
    std::uint64_t brokenHeader_ = 0;
    bool holdsBackup_ = false;
    // A file without headers: what its first line names, and the lines
    // checked against it (refused after all if a header comes later).
    std::optional<Named> first_;
    std::vector<std::uint64_t> headerless_;
    std::uint64_t remaining_ = 0;
    std::size_t nextLine_ = 0;  // lines before it are yet to read
    std::size_t nextBad_ = 0;   // bad lines before it are yet to pass
};

} // namespace kelmora
