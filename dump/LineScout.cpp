/*
 * Looks ahead through a dump for lines that seem to start a statement, and tells their offsets and
 * whether they start an INSERT or REPLACE. next() hands out what is in found_ and calls scan() for
 * another piece when that runs out. Quotes are not followed, so a line inside a string literal can
 * be reported too.
 */
#include "LineScout.h"

#include "DumpStreams.h"

#include <cstring>
#include <string_view>

namespace kelmora::dump {

namespace {

constexpr std::size_t ReadSize = std::size_t{1} << 20;
// The bytes of a line's start that tell what it starts.
constexpr std::size_t Telling = 8;

enum class LineKind { Insert, Other, None };

LineKind kindOf(std::string_view line)
{
    if (line.starts_with("INSERT ") || line.starts_with("REPLACE "))
        return LineKind::Insert;
    // A line opening with "(" is taken for a row of a statement begun earlier.
    if (line.empty() || line[0] == '(' || line[0] == '\n' || line[0] == '\r' || line[0] == '#'
        || line.starts_with("-- ") || line.starts_with("--\n") || line.starts_with("--\r"))
        return LineKind::None;
    return LineKind::Other;
}

} // namespace

LineScout::LineScout(std::unique_ptr<DumpInput> input, std::uint64_t from)
    : input_(std::move(input)), buffer_(ReadSize + Telling), base_(from)
{
}

LineScout::~LineScout() = default;

bool LineScout::scan()
{
    // What is looked at goes; a line's start stays until it can be told.
    if (looked_ > 0) {
        // At most 7 bytes are carried over, so there is always room to read and a 0 from read()
        // can only mean the end.
        std::memmove(buffer_.data(), buffer_.data() + looked_, end_ - looked_);
        base_ += looked_;
        end_ -= looked_;
        looked_ = 0;
    }
    const std::size_t got = input_->read(buffer_.data() + end_, buffer_.size() - end_);
    end_ += got;
    const bool ended = got == 0;
    if (ended && end_ == 0)
        return false;
    const std::string_view bytes(buffer_.data(), end_);
    for (;;) {
        if (lineStart_) {
            // A piece ending in "\nINS" leaves 3 bytes waiting here; at the end of the input they
            // are judged as they are.
            if (end_ - looked_ < Telling && !ended)
                return true; // told once more is read
            const LineKind kind = kindOf(bytes.substr(looked_, Telling));
            if (kind != LineKind::None)
                found_.push_back({base_ + looked_, kind == LineKind::Insert});
            lineStart_ = false;
        }
        const void *lineBreak = std::memchr(buffer_.data() + looked_, '\n', end_ - looked_);
        if (lineBreak == nullptr) {
            looked_ = end_;
            return !ended;
        }
        looked_ = static_cast<std::size_t>(static_cast<const char *>(lineBreak) - buffer_.data()) + 1;
        lineStart_ = true;
        if (looked_ == end_ && ended)
            return false;
    }
}

// `from` must not go down between calls, as earlier starts are dropped. The start returned stays
// in found_, so the same `from` gives it again.
LineScout::Start LineScout::next(std::uint64_t from)
{
    for (;;) {
        while (first_ < found_.size() && found_[first_].at < from)
            ++first_;
        if (first_ < found_.size())
            return found_[first_];
        found_.clear();
        first_ = 0;
        // The last scan may return false and still have found lines; those are handed out before
        // the end is reported, with its offset.
        if (!scan() && found_.empty())
            return {base_ + end_, false, true};
    }
}

} // namespace kelmora::dump
