#include "FileCalls.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace kelmora::files {

namespace {

std::error_code crtError(int error)
{
    return {error, std::generic_category()};
}

std::error_code lastCrtError()
{
    return crtError(errno);
}

std::error_code lastSystemError()
{
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

HANDLE handleOf(const FileDescriptor &file)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(file.get()));
}

std::wstring wide(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
    return text;
}

// The lock sits on one byte far past any backup's end. Windows' byte-range
// locks are mandatory: on the data itself they would stop a reader (or a
// copy of the file) that takes no lock, which flock on POSIX does not.
OVERLAPPED lockedByte()
{
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    return at;
}

// The most one CRT call reads or writes.
constexpr std::size_t MaxChunk = INT_MAX;

} // namespace

FileDescriptor Open(const std::string &path, OpenMode mode, std::error_code &error)
{
    // The link itself is opened (FILE_FLAG_OPEN_REPARSE_POINT) and refused
    // when it is one: asked on the handle, so that no link can be put in
    // between a look at the path and the open. Not inherited, shared with
    // readers and writers as _wopen shares, binary once it is a descriptor.
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    const bool reading = mode == OpenMode::Read;
    const HANDLE handle = ::CreateFileW(wide(path).c_str(), reading ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                        mode == OpenMode::CreateNew ? CREATE_NEW : OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        error = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS
            ? std::make_error_code(std::errc::file_exists)
            : code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
            ? std::make_error_code(std::errc::no_such_file_or_directory)
            : std::error_code(static_cast<int>(code), std::system_category());
        return {};
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) {
        error = lastSystemError();
        ::CloseHandle(handle);
        return {};
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(handle);
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return {};
    }
    FileDescriptor file(::_open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                          _O_NOINHERIT | (reading ? _O_RDONLY : _O_APPEND)));
    if (!file.valid()) {
        error = lastCrtError();
        ::CloseHandle(handle);
        return file;
    }
    error = {};
    return file;
}

std::error_code TryLock(const FileDescriptor &file, LockMode mode)
{
    OVERLAPPED at = lockedByte();
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (mode == LockMode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (::LockFileEx(handleOf(file), flags, 0, 1, 0, &at))
        return {};
    if (::GetLastError() == ERROR_LOCK_VIOLATION)
        return std::make_error_code(std::errc::resource_unavailable_try_again);
    return lastSystemError();
}

std::error_code WriteAll(const FileDescriptor &file, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        errno = 0;
        const auto chunk = static_cast<unsigned>(std::min(bytes.size() - done, MaxChunk));
        const int n = ::_write(file.get(), bytes.data() + done, chunk);
        if (n <= 0)
            return errno != 0 ? lastCrtError() : std::make_error_code(std::errc::no_space_on_device);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code SyncData(const FileDescriptor &file)
{
    return ::_commit(file.get()) == 0 ? std::error_code() : lastCrtError();
}

// Windows lets no program without administrator rights flush a folder. NTFS
// records a new entry in its journal, which the flush of the file's own data
// (FlushFileBuffers, in SyncData) commits.
std::error_code SyncFolderOf(const std::string &)
{
    return {};
}

std::error_code Read(const FileDescriptor &file, char *buffer, std::size_t size, std::size_t &got)
{
    const int n = ::_read(file.get(), buffer, static_cast<unsigned>(std::min(size, MaxChunk)));
    if (n < 0)
        return lastCrtError();
    got = static_cast<std::size_t>(n);
    return {};
}

std::error_code ReadAt(const FileDescriptor &file, std::int64_t offset, std::size_t length, std::string &out)
{
    out.resize(length);
    std::size_t done = 0;
    while (done < length) {
        const auto at = static_cast<std::uint64_t>(offset) + done;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        const auto chunk = static_cast<DWORD>(std::min(length - done, MaxChunk));
        if (!::ReadFile(handleOf(file), out.data() + done, chunk, &n, &position))
            return lastSystemError();
        if (n == 0)
            return std::make_error_code(std::errc::io_error);
        done += n;
    }
    return {};
}

std::error_code Status(const FileDescriptor &file, FileStatus &status)
{
    struct _stati64 found {};
    if (::_fstati64(file.get(), &found) != 0)
        return lastCrtError();
    status = {found.st_size, (found.st_mode & _S_IFMT) == _S_IFREG, true};
    return {};
}

std::error_code Truncate(const FileDescriptor &file, std::int64_t size)
{
    const errno_t error = ::_chsize_s(file.get(), size);
    return error == 0 ? std::error_code() : crtError(error);
}

std::error_code RemoveOpen(FileDescriptor &file, const std::string &path)
{
    file = FileDescriptor();
    return ::_wunlink(wide(path).c_str()) == 0 ? std::error_code() : lastCrtError();
}

} // namespace kelmora::files
