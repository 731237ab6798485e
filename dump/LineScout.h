#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelmora::dump {

class DumpInput;

// Reads a dump's lines ahead of the parts cut from it: where the lines that
// may start a statement begin, and which of them start an INSERT or a
// REPLACE. A line that starts a row of a statement ("("), a blank line and a
// "-- " or "#" comment start none. Only a guess: a line inside a string
// literal is taken as any other, and the parts check where they end.
class LineScout {
public:
    // `input` gives the dump's bytes from `from`, the start of a line.
    LineScout(std::unique_ptr<DumpInput> input, std::uint64_t from);
    ~LineScout();
    LineScout(const LineScout &) = delete;
    LineScout &operator=(const LineScout &) = delete;

    struct Start {
        std::uint64_t at = 0; // where the dump ends, where no line follows
        bool insert = false;
        bool end = false;
    };
    // The first line at or after `from` that may start a statement; `from`
    // may only grow from one call to the next.
    Start next(std::uint64_t from);

private:
    bool scan();

    std::unique_ptr<DumpInput> input_;
    std::vector<char> buffer_;
    std::uint64_t base_;         // the offset of buffer_[0]
    std::size_t end_ = 0;        // bytes in buffer_
    std::size_t looked_ = 0;     // line starts before this are known
    bool lineStart_ = true;      // buffer_[looked_] starts a line
    std::vector<Start> found_;   // known, not yet passed
    std::size_t first_ = 0;      // found_[first_] is the next one
};

} // namespace kelmora::dump
