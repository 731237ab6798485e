/*
 * Keeps appended bytes in a uniquely named temporary file and hands them back by offset. Writing
 * goes through one open stream, while each read opens the path anew, so what was appended must be
 * flushed before it is read. The file is removed with the object.
 */
#include "SpillFile.h"

#include "DumpStreams.h"
#include "Exception.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

namespace kelmora::dump {

namespace {

// Reads errno, so it must be called before anything else can change it.
std::string failure(const std::string &what, const std::string &path)
{
    return what + " the temporary file \"" + path + "\": " + std::error_code(errno, std::generic_category()).message()
        + ".";
}

} // namespace

SpillFile::SpillFile()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error)
        throw EInOutError("Cannot find the temporary folder (TMPDIR): " + error.message() + ".");
    std::random_device random;
    for (int attempt = 0; attempt < 8 && !file_; ++attempt) {
        // Two draws fill the high and low half of one 64-bit number; each attempt takes a new
        // name.
        const std::uint64_t name = std::uint64_t{random()} << 32 | random();
        path_ = (folder / ("kelmora-fix-dump-" + std::to_string(name) + ".tmp")).string();
#ifdef _WIN32
        // The temporary folder is the user's own.
        file_.reset(std::fopen(path_.c_str(), "w+b"));
#else
        // Created here and now, never a file (or link) someone put there.
        file_.reset(std::fopen(path_.c_str(), "w+bx"));
#endif
    }
    if (!file_)
        throw EInOutError(failure("Cannot create", path_));
}

SpillFile::~SpillFile()
{
    // Closed first, as Windows does not remove a file that is open this way.
    file_.reset();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::uint64_t SpillFile::append(std::string_view bytes)
{
    // The offset is the size before the write: 3 bytes added to 10 return 10 and leave size_ at
    // 13.
    const std::uint64_t at = size_;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
        throw EInOutError(failure("Cannot write", path_));
    size_ += bytes.size();
    return at;
}

void SpillFile::flush()
{
    if (std::fflush(file_.get()) != 0)
        throw EInOutError(failure("Cannot write", path_));
}

std::string SpillFile::read(std::uint64_t at, std::size_t size) const
{
    std::string bytes(size, '\0');
    const std::unique_ptr<DumpInput> input = DumpInput::Range(path_, at, size);
    // One read may give fewer bytes than asked, so it goes on until all are there; 0 means the
    // file ended early.
    for (std::size_t got = 0, n; got < size; got += n)
        if ((n = input->read(bytes.data() + got, size - got)) == 0)
            throw EInOutError("The temporary file \"" + path_ + "\" is shorter than what was written to it.");
    return bytes;
}

} // namespace kelmora::dump
