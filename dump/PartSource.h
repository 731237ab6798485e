#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace kelmora::dump {

class DumpInput;
class DumpOutput;

// Where a dump read in parts takes its bytes from, by their offsets: a file,
// read anywhere at any time, or a stream, of which only what a reader may
// still ask for is kept. Readers on any thread.
class PartSource {
public:
    static constexpr std::uint64_t ToTheEnd = std::numeric_limits<std::uint64_t>::max();

    virtual ~PartSource() = default;
    // The bytes from `from` on, `size` of them at most: fewer where the dump
    // ends first.
    virtual std::unique_ptr<DumpInput> range(std::uint64_t from, std::uint64_t size) = 0;
    // Writes the bytes [from, from + size) to `output`.
    virtual void copy(DumpOutput &output, std::uint64_t from, std::uint64_t size) = 0;
    // Whether the dump ends at or before `at`; a stream reads on to know.
    virtual bool endsBy(std::uint64_t at) = 0;
    // No reader asks for the bytes before `at` any more.
    virtual void release(std::uint64_t at) = 0;

    static std::unique_ptr<PartSource> File(const std::string &path);
    // A stream, read once from its start.
    static std::unique_ptr<PartSource> Stream(std::unique_ptr<DumpInput> input);
};

} // namespace kelmora::dump
