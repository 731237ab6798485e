#pragma once

#include "FileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

// The calls on a backup file that the operating systems spell differently.
// Paths are UTF-8; each call returns what failed as an error code (empty on
// success) rather than throwing, so that the caller words the message.
namespace kelmora::files {

enum class OpenMode {
    CreateNew,      // read and append; fails with file_exists when there is one
    AppendExisting, // read and append
    Read,
};

// Binary (no line-end translation) and not inherited by child processes. A
// new file is readable and writable by its owner only where the system has
// permission bits; elsewhere it takes its folder's access rules. A path that
// is a symbolic link (on Windows, any reparse point) is never followed: it
// fails with too_many_symbolic_link_levels, so that a link planted at a
// backup's path cannot send the rows into another file.
FileDescriptor Open(const std::string &path, OpenMode mode, std::error_code &error);

// The advisory lock of the whole file, taken without waiting: many readers
// or one writer. Fails with resource_unavailable_try_again while another open
// file holds it; closing the file releases it.
enum class LockMode { Shared, Exclusive };
std::error_code TryLock(const FileDescriptor &file, LockMode mode);

// Appends all of `bytes` (the file is open for appending).
std::error_code WriteAll(const FileDescriptor &file, std::string_view bytes);

// Waits until the file's data are on the disk.
std::error_code SyncData(const FileDescriptor &file);

// Puts the entry of a new file in `path`'s folder on the disk.
std::error_code SyncFolderOf(const std::string &path);

// Reads up to `size` bytes from the current position; `got` is 0 at the end.
std::error_code Read(const FileDescriptor &file, char *buffer, std::size_t size, std::size_t &got);

// Reads exactly `length` bytes from `offset` into `out`.
std::error_code ReadAt(const FileDescriptor &file, std::int64_t offset, std::size_t length, std::string &out);

struct FileStatus {
    std::int64_t size = 0;
    bool regular = false;     // not a pipe or a device
    bool ownedByUser = false; // by the user the program runs as (always true without owners)
};
std::error_code Status(const FileDescriptor &file, FileStatus &status);

// Cuts the file to `size` bytes.
std::error_code Truncate(const FileDescriptor &file, std::int64_t size);

// Removes the file at `path`, which `file` holds open (and locked), and
// closes it. On POSIX the name goes while the lock is still held, so no other
// writer can have opened the file in between; Windows removes no open file,
// so there it is closed first.
std::error_code RemoveOpen(FileDescriptor &file, const std::string &path);

} // namespace kelmora::files
