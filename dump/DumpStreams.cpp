/*
 * Supplies the byte streams behind DumpInput and DumpOutput: the factories near the end pick plain
 * stdio, zlib or nothing by the name given. A caller reads until a read gives 0. Writes go to one
 * destination chosen at construction, and finish() must come last, since it closes the handle and
 * moves the temporary file into place. An output destroyed before finish() succeeded removes its
 * temporary file. A range copy goes through the system on Linux where it can, and otherwise
 * through read() and write().
 */
#include "DumpStreams.h"

#include "Exception.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/sendfile.h>
#endif

namespace kelmora::dump {

namespace {

// A descriptor of its own for a standard stream, so that closing zlib's
// handle leaves the stream open.
int ownDescriptor(std::FILE *stream)
{
#ifdef _WIN32
    // Text mode would translate line breaks, and the bytes have to pass unchanged.
    _setmode(_fileno(stream), _O_BINARY);
    return _dup(_fileno(stream));
#else
    return dup(fileno(stream));
#endif
}

// The comparison minds case: "a.sql.gz" passes, "a.sql.GZ" does not. A name that is only ".gz"
// does not pass either.
bool endsWithGz(const std::string &path)
{
    return path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
}

std::string shown(const std::string &path)
{
    return path == "-" ? std::string("standard input") : "\"" + path + "\"";
}

std::string systemMessage(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

// Drops the result of fclose, so FileOutput::finish() closes by hand: a late write error may show
// only there.
struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// gzFile is itself a pointer, to gzFile_s, so GzHandle is built on the struct.
struct GzCloser {
    void operator()(gzFile file) const { gzclose(file); }
};
using GzHandle = std::unique_ptr<gzFile_s, GzCloser>;

// zlib's reads take and give an unsigned int.
constexpr std::size_t GzChunk = std::size_t{1} << 30;

// Reads a window of a file: one seek to `from`, then left_ counts down. With a `size` of 100, two
// reads asking for 64 bytes get at most 64 and 36, and the next gets 0, as at the end of the file.
class FileInput final : public DumpInput {
public:
    explicit FileInput(const std::string &path, std::uint64_t from = 0,
                       std::uint64_t size = std::numeric_limits<std::uint64_t>::max())
        : path_(path), file_(std::fopen(path.c_str(), "rb")), left_(size)
    {
        if (!file_)
            throw EInOutError("Cannot open " + shown(path) + ": " + systemMessage(errno) + ".");
        // setvbuf has to come before any other operation on the stream, so it stands ahead of the
        // seek.
        std::setvbuf(file_.get(), nullptr, _IONBF, 0);
#ifdef _WIN32
        // long has 32 bits on Windows, so plain fseek could not reach offsets past 2 GiB.
        const int sought = _fseeki64(file_.get(), static_cast<__int64>(from), SEEK_SET);
#else
        const int sought = fseeko(file_.get(), static_cast<off_t>(from), SEEK_SET);
#endif
        if (sought != 0)
            throw EInOutError("Cannot read " + shown(path_) + ": " + systemMessage(errno) + ".");
    }
    std::size_t read(char *into, std::size_t size) override
    {
        const std::size_t got = std::fread(into, 1, static_cast<std::size_t>(std::min<std::uint64_t>(size, left_)),
                                           file_.get());
        // Getting 0 bytes is an error only if the stream's error flag is set; otherwise it is the
        // end of the file or of the window.
        if (got == 0 && std::ferror(file_.get()))
            throw EInOutError("Cannot read " + shown(path_) + ": " + systemMessage(errno) + ".");
        left_ -= got;
        return got;
    }

private:
    std::string path_;
    FileHandle file_;
    std::uint64_t left_;
};

class GzInput final : public DumpInput {
public:
    explicit GzInput(const std::string &path) : path_(path)
    {
        if (path == "-") {
            const int descriptor = ownDescriptor(stdin);
            file_.reset(descriptor < 0 ? nullptr : gzdopen(descriptor, "rb"));
        } else {
            file_.reset(gzopen(path.c_str(), "rb"));
        }
        if (!file_)
            throw EInOutError("Cannot open " + shown(path) + ": " + systemMessage(errno) + ".");
        // zlib accepts a new buffer size only before the first read.
        gzbuffer(file_.get(), 1u << 20);
    }
    std::size_t read(char *into, std::size_t size) override
    {
        // gzread returns an int, negative on error, so a request is cut to 1 GiB, which an int can
        // hold; a larger one just gets fewer bytes than it asked for.
        const int got = gzread(file_.get(), into, static_cast<unsigned>(std::min(size, GzChunk)));
        if (got < 0) {
            // Z_ERRNO means a system call failed and errno has the reason; for other codes, such
            // as damaged compressed data, zlib's own text is used.
            int code = 0;
            const char *message = gzerror(file_.get(), &code);
            throw EInOutError("Cannot read " + shown(path_) + ": " + (code == Z_ERRNO ? systemMessage(errno) : message)
                              + ".");
        }
        return static_cast<std::size_t>(got);
    }

private:
    std::string path_;
    GzHandle file_;
};

// Writes into a temporary file beside the target, renamed over it at the
// end; a device (/dev/null) or standard output is written directly.
class FileOutput final : public DumpOutput {
public:
    explicit FileOutput(const std::string &path) : path_(path), gz_(endsWithGz(path))
    {
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        // A name with nothing there yet is not direct. Only something that exists and is no
        // regular file is, since a rename would put a file in its place.
        const bool direct = path == "-" || (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status));
        // gz_ comes from the final name: "out.sql.gz" is written as "out.sql.gz.kelmora-partial",
        // which no longer ends in ".gz" but is still compressed.
        written_ = direct ? path : path + ".kelmora-partial";
        if (path == "-" && !gz_) {
#ifdef _WIN32
            _setmode(_fileno(stdout), _O_BINARY);
#endif
            // file_ and gzFile_ both stay empty here, which is how the other methods know that
            // stdout is meant.
            std::setvbuf(stdout, nullptr, _IOFBF, 1u << 20);
        } else if (!gz_) {
            file_.reset(std::fopen(written_.c_str(), "wb"));
            if (!file_)
                throw EInOutError("Cannot create " + shown(written_) + ": " + systemMessage(errno) + ".");
            std::setvbuf(file_.get(), nullptr, _IOFBF, 1u << 20);
        }
        if (gz_) {
            gzFile gz = gzopen(written_.c_str(), "wb6");
            if (gz == nullptr)
                throw EInOutError("Cannot create " + shown(written_) + ": " + systemMessage(errno) + ".");
            gzFile_.reset(gz);
            gzbuffer(gz, 1u << 20);
        }
        temporary_ = !direct;
    }
    ~FileOutput() override
    {
        // The handles are closed first because Windows does not remove a file that is open this
        // way. A failed removal is ignored, as a destructor must not throw.
        if (temporary_ && !finished_) {
            gzFile_.reset();
            file_.reset();
            std::error_code ignored;
            std::filesystem::remove(written_, ignored);
        }
    }
    void write(std::string_view bytes) override
    {
        if (gzFile_) {
            // Pieces keep the length within what gzwrite takes: 2.5 GiB goes as 1, 1 and 0.5 GiB.
            // Empty input never reaches gzwrite, whose 0 would look like a failure.
            while (!bytes.empty()) {
                const std::size_t part = std::min(bytes.size(), GzChunk);
                if (gzwrite(gzFile_.get(), bytes.data(), static_cast<unsigned>(part)) == 0)
                    fail();
                bytes.remove_prefix(part);
            }
            return;
        }
        std::FILE *file = file_ ? file_.get() : stdout;
        if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
            fail();
    }
#ifdef __linux__
    void copy(const std::string &path, std::uint64_t from, std::uint64_t size) override
    {
        std::FILE *file = file_ ? file_.get() : stdout;
        // sendfile writes to the descriptor, past stdio's buffer, so what is buffered must go out
        // first or it would land after the copied range. Compressed output cannot take raw bytes
        // and uses the general way.
        if (gzFile_ || std::fflush(file) != 0) {
            DumpOutput::copy(path, from, size);
            return;
        }
        const FileHandle input(std::fopen(path.c_str(), "rb"));
        if (!input)
            throw EInOutError("Cannot open " + shown(path) + ": " + systemMessage(errno) + ".");
        auto at = static_cast<off_t>(from);
        for (std::uint64_t left = size; left > 0;) {
            // sendfile moves `at` forward itself and may send less than asked, so the loop runs
            // until nothing is left.
            const ssize_t sent = sendfile(fileno(file), fileno(input.get()), &at,
                                          static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30)));
            // Falling back is right only while nothing has been sent, since the general copy
            // starts again at `from`; later it would write bytes twice.
            if (sent < 0 && left == size && (errno == EINVAL || errno == ENOSYS)) {
                // Where the system cannot send between these two, the bytes
                // pass through here.
                DumpOutput::copy(path, from, size);
                return;
            }
            if (sent < 0)
                fail();
            if (sent == 0)
                throw EInOutError(shown(path) + " changed while it was read: it is shorter than before.");
            left -= static_cast<std::uint64_t>(sent);
        }
    }
#endif
    // Call it once, after the last write: it gives up the handles, and a write() without them
    // would go to stdout.
    void finish() override
    {
        if (gzFile_) {
            // release() comes first because the handle is gone after closing, even on failure, and
            // the deleter must not close it again.
            if (gzclose(gzFile_.release()) != Z_OK)
                fail();
        } else if (file_) {
            if (std::fclose(file_.release()) != 0)
                fail();
        } else if (std::fflush(stdout) != 0) {
            fail();
        }
        if (temporary_) {
            std::error_code error;
            std::filesystem::rename(written_, path_, error);
            if (error)
                throw EInOutError("Cannot rename " + shown(written_) + " to " + shown(path_) + ": " + error.message()
                                  + ".");
        }
        // Set only after the rename, so that a failure anywhere above still lets the destructor
        // remove the temporary file.
        finished_ = true;
    }

private:
    [[noreturn]] void fail() const
    {
        throw EInOutError("Cannot write " + (path_ == "-" ? std::string("standard output") : shown(written_)) + ": "
                          + systemMessage(errno) + ".");
    }

    std::string path_, written_;
    bool gz_ = false, temporary_ = false, finished_ = false;
    FileHandle file_;
    GzHandle gzFile_;
};

class DiscardOutput final : public DumpOutput {
public:
    void write(std::string_view) override {}
    // Overridden so that a discarded range is not read from disk at all.
    void copy(const std::string &, std::uint64_t, std::uint64_t) override {}
    void finish() override {}
};

} // namespace

// The general way, in pieces of at most 1 MiB through write(), so a compressing output compresses
// them. A `size` of 0 still opens the file but writes nothing.
void DumpOutput::copy(const std::string &path, std::uint64_t from, std::uint64_t size)
{
    const std::unique_ptr<DumpInput> input = DumpInput::Range(path, from, size);
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 20)), '\0');
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t got = input->read(buffer.data(), buffer.size());
        if (got == 0)
            throw EInOutError(shown(path) + " changed while it was read: it is shorter than before.");
        write({buffer.data(), got});
        left -= got;
    }
}

std::unique_ptr<DumpInput> DumpInput::Open(const std::string &path)
{
    if (path == "-" || endsWithGz(path))
        return std::make_unique<GzInput>(path);
    return std::make_unique<FileInput>(path);
}

std::unique_ptr<DumpInput> DumpInput::Range(const std::string &path, std::uint64_t from, std::uint64_t size)
{
    return std::make_unique<FileInput>(path, from, size);
}

std::unique_ptr<DumpOutput> DumpOutput::Open(const std::string &path)
{
    return std::make_unique<FileOutput>(path);
}

std::unique_ptr<DumpOutput> DumpOutput::Discard()
{
    return std::make_unique<DiscardOutput>();
}

// Compares the files, not the spelling, so "a.sql" and "./a.sql" match. Any error, such as a
// missing file, gives false.
bool SameFile(const std::string &a, const std::string &b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

} // namespace kelmora::dump
