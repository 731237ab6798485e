#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kelmora::dump {

class DumpInput;
class DumpOutput;

// A window on a dump as it streams from its input to its output. Every byte
// read goes out as it came unless replaced; bytes go out as the window
// moves on, so that memory holds only what is being read whole (a
// statement's head, one literal) and one read's worth besides. Positions
// are offsets from the start of the input.
class DumpCursor {
public:
    // `start`: the offset in the dump of the input's first byte.
    DumpCursor(DumpInput &input, DumpOutput &output, std::uint64_t start = 0);

    // The byte at the position `ahead` bytes on, or -1 past the end.
    int at(std::size_t ahead = 0)
    {
        const std::size_t p = pos_ + ahead;
        return p < end_ ? static_cast<unsigned char>(buffer_[p]) : slowAt(ahead);
    }
    void advance(std::size_t n = 1) { pos_ += n; }
    std::uint64_t offset() const noexcept { return base_ + pos_; }

    // The bytes from the position on that are in memory, for loops that
    // look at many; more() brings the next ones.
    const char *data() const noexcept { return buffer_.get() + pos_; }
    std::size_t available() const noexcept { return end_ - pos_; }
    // Reads on; false at the end of the input.
    bool more();

    // Keeps the bytes from `from` (at or before the position) in memory
    // until release(), for since() and replace().
    void hold(std::uint64_t from) { hold_ = from; }
    void release() { hold_ = NoHold; }
    // A second hold, under the first: the bytes of values waiting for their
    // repair, while single literals are held and released.
    void holdBatch(std::uint64_t from) { batch_ = from; }
    void releaseBatch() { batch_ = NoHold; }
    // Held bytes.
    std::string_view held(std::uint64_t from, std::size_t size) const
    {
        return {buffer_.get() + (from - base_), size};
    }
    std::string_view since(std::uint64_t from) const
    {
        return {buffer_.get() + (from - base_), static_cast<std::size_t>(offset() - from)};
    }
    // Writes `replacement` in place of the input's bytes [from, to), which
    // are held and not yet written.
    void replace(std::uint64_t from, std::uint64_t to, std::string_view replacement);
    // Writes what is left; at the end of the input.
    void finish();
    // Writes what is before the position, and nothing after it: a part of
    // the dump read on its own ends here.
    void finishHere();
    // The line breaks before the position, once finished.
    std::uint64_t lineBreaks() const noexcept { return lines_; }

    // The line (from 1) of a position still in memory (held, or not yet
    // passed); 0 for one that is not.
    std::uint64_t lineOf(std::uint64_t offset);

private:
    static constexpr std::uint64_t NoHold = ~std::uint64_t{0};

    int slowAt(std::size_t ahead);
    void writeUpTo(std::uint64_t upTo);

    DumpInput &input_;
    DumpOutput &output_;
    // Bytes are read in before they are looked at: the buffer is never
    // filled with anything first.
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t pos_ = 0, end_ = 0;
    std::uint64_t base_ = 0;    // the offset of buffer_[0]
    std::uint64_t written_ = 0; // the input's bytes before this are out
    std::uint64_t hold_ = NoHold, batch_ = NoHold;
    std::uint64_t countedTo_ = 0, lines_ = 0; // the line breaks before countedTo_
    bool ended_ = false;
};

// The line breaks in a run of bytes.
std::uint64_t LineBreaks(std::string_view bytes);

} // namespace kelmora::dump
