/*
 * Gives a descriptor a single owner: it can be moved but not copied, so it is closed once, and -1
 * stands for holding nothing.
 */
#pragma once

#include <unistd.h>
#include <utility>

namespace kelmora {

// Owns a POSIX file descriptor and closes it (which also releases its flock).
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        // The temporary ends up with the old descriptor and closes it; moving an object onto
        // itself keeps its descriptor.
        FileDescriptor(std::move(other)).swap(*this);
        return *this;
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    void swap(FileDescriptor &other) noexcept { std::swap(fd_, other.fd_); }

private:
    int fd_ = -1;
};

} // namespace kelmora
