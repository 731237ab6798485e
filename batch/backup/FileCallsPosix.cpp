/*
 * Wraps the POSIX calls a backup file needs, so that a failed system call comes back as a
 * std::error_code. Open yields the FileDescriptor that the other calls work on. WriteAll and
 * ReadAt loop until the whole length is done, so callers need not handle short transfers. For a
 * new file to outlast a power loss, its data needs SyncData and its name needs SyncFolderOf.
 */
#include "FileCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmora::files {

namespace {

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// The callers set errno to 0 first, so a call that returns 0 without an error yields the fallback
// and not a stale code.
std::error_code lastErrorOr(std::errc fallback)
{
    return errno != 0 ? lastError() : std::make_error_code(fallback);
}

} // namespace

FileDescriptor Open(const std::string &path, OpenMode mode, std::error_code &error)
{
    // O_NOFOLLOW refuses a symbolic link only as the last part of the path. The mode 0600 below
    // counts only when CreateNew makes the file.
    int flags = O_CLOEXEC | O_NOFOLLOW;
    switch (mode) {
    case OpenMode::CreateNew:
        flags |= O_RDWR | O_APPEND | O_CREAT | O_EXCL;
        break;
    case OpenMode::AppendExisting:
        flags |= O_RDWR | O_APPEND;
        break;
    case OpenMode::Read:
        flags |= O_RDONLY;
        break;
    }
    FileDescriptor file(::open(path.c_str(), flags, 0600));
    error = file.valid() ? std::error_code()
        : errno == ELOOP ? std::make_error_code(std::errc::too_many_symbolic_link_levels)
                         : lastError();
    return file;
}

std::error_code TryLock(const FileDescriptor &file, LockMode mode)
{
    // LOCK_NB returns at once on a conflict, which is reported as "try again".
    if (::flock(file.get(), (mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
        return {};
    if (errno == EWOULDBLOCK)
        return std::make_error_code(std::errc::resource_unavailable_try_again);
    return lastError();
}

std::error_code WriteAll(const FileDescriptor &file, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        errno = 0;
        const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return lastErrorOr(std::errc::no_space_on_device);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code SyncData(const FileDescriptor &file)
{
    return ::fdatasync(file.get()) == 0 ? std::error_code() : lastError();
}

std::error_code SyncFolderOf(const std::string &path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const std::string name = folder.empty() ? std::string(".") : folder.string();
    const FileDescriptor directory(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid() || ::fsync(directory.get()) != 0)
        return lastError();
    return {};
}

std::error_code Read(const FileDescriptor &file, char *buffer, std::size_t size, std::size_t &got)
{
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return lastError();
        // Can be less than size, and is 0 at the end of the file; on an error got keeps its old
        // value.
        got = static_cast<std::size_t>(n);
        return {};
    }
}

std::error_code ReadAt(const FileDescriptor &file, std::int64_t offset, std::size_t length, std::string &out)
{
    out.resize(length);
    std::size_t done = 0;
    while (done < length) {
        errno = 0;
        // With offset 100 and length 10, a first read of 4 bytes makes the next ask for 6 at 104.
        // The file position stays put.
        const ssize_t n = ::pread(file.get(), out.data() + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before length bytes, which is an error here but not in Read.
        if (n <= 0)
            return lastErrorOr(std::errc::io_error);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code Status(const FileDescriptor &file, FileStatus &status)
{
    struct stat found {};
    if (::fstat(file.get(), &found) != 0)
        return lastError();
    status = {found.st_size, S_ISREG(found.st_mode), found.st_uid == ::geteuid()};
    return {};
}

std::error_code Truncate(const FileDescriptor &file, std::int64_t size)
{
    return ::ftruncate(file.get(), static_cast<off_t>(size)) == 0 ? std::error_code() : lastError();
}

std::error_code RemoveOpen(FileDescriptor &file, const std::string &path)
{
    // The error is taken before the descriptor closes, since close may change errno. The
    // descriptor is emptied even when unlink fails.
    const std::error_code error = ::unlink(path.c_str()) == 0 ? std::error_code() : lastError();
    file = FileDescriptor();
    return error;
}

} // namespace kelmora::files
