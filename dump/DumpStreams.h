#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kelmora::dump {

// Where a dump is read from: a file, standard input ("-"), or either through
// zlib where the name ends in ".gz" (standard input is read through zlib
// always, which passes bytes that are not gzip data through as they are).
// Errors throw EInOutError naming the file.
class DumpInput {
public:
    virtual ~DumpInput() = default;
    // Up to `size` bytes into `into`; 0 at the end.
    virtual std::size_t read(char *into, std::size_t size) = 0;

    static std::unique_ptr<DumpInput> Open(const std::string &path);
    // The bytes of a file (read as it stands, never through zlib) from
    // offset `from` on, `size` of them at most.
    static std::unique_ptr<DumpInput> Range(const std::string &path, std::uint64_t from, std::uint64_t size);
};

// Where a dump is written: a file (through zlib where its name ends in
// ".gz"), standard output ("-"), or nowhere. A file that is a regular file
// (or none yet) is written beside its place under a temporary name and
// takes its place only at finish(), so that a run that stops leaves no
// dump shorter than its input behind.
class DumpOutput {
public:
    virtual ~DumpOutput() = default;
    virtual void write(std::string_view bytes) = 0;
    // Writes the bytes [from, from + size) of the file at `path` as they
    // stand there; a plain file or stream takes them from the system
    // without their passing through this process.
    virtual void copy(const std::string &path, std::uint64_t from, std::uint64_t size);
    // Everything written and the file in its place; throws on an error.
    virtual void finish() = 0;

    static std::unique_ptr<DumpOutput> Open(const std::string &path);
    static std::unique_ptr<DumpOutput> Discard();
};

// Output kept in memory, for a part of a dump written later in its place.
class MemoryOutput final : public DumpOutput {
public:
    void write(std::string_view bytes) override { bytes_.append(bytes); }
    void finish() override {}
    std::string &bytes() noexcept { return bytes_; }

private:
    std::string bytes_;
};

// Whether two names are the same file (both existing).
bool SameFile(const std::string &a, const std::string &b);

} // namespace kelmora::dump
