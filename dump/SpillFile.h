#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace kelmora::dump {

// A temporary file for what a first read of a dump keeps for its second
// (the new bodies of the values it repaired), so that memory holds none of
// it. In the system's temporary folder (TMPDIR), under a name no one can
// guess, created for this run alone; removed when it goes. Errors throw
// EInOutError naming it.
class SpillFile {
public:
    SpillFile();
    ~SpillFile();
    SpillFile(const SpillFile &) = delete;
    SpillFile &operator=(const SpillFile &) = delete;

    // Appends, and returns the offset the bytes start at.
    std::uint64_t append(std::string_view bytes);
    // Everything appended is readable; from any thread.
    void flush();
    std::string read(std::uint64_t at, std::size_t size) const;

private:
    struct Closer {
        void operator()(std::FILE *file) const { std::fclose(file); }
    };

    std::string path_;
    std::unique_ptr<std::FILE, Closer> file_;
    std::uint64_t size_ = 0;
};

} // namespace kelmora::dump
