/*
 * Slides a buffer over the input and copies it to the output, with base_ as the dump offset of the
 * buffer's first byte. more() writes and drops what lies before the oldest hold, then reads behind
 * the rest. A replacement is written at once and written_ jumps over the bytes it stands for, so
 * replacements have to come in rising order.
 */
#include "DumpCursor.h"

#include "DumpStreams.h"

#include <algorithm>
#include <cstring>

namespace kelmora::dump {

namespace {

constexpr std::size_t ReadSize = std::size_t{1} << 20;

} // namespace

std::uint64_t LineBreaks(std::string_view bytes)
{
    std::uint64_t count = 0;
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    while ((at = static_cast<const char *>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr) {
        ++count;
        ++at;
    }
    return count;
}

DumpCursor::DumpCursor(DumpInput &input, DumpOutput &output, std::uint64_t start)
    : input_(input), output_(output), base_(start), written_(start), countedTo_(start)
{
    buffer_ = std::make_unique_for_overwrite<char[]>(ReadSize);
    capacity_ = ReadSize;
}

int DumpCursor::slowAt(std::size_t ahead)
{
    // Compared afresh on each round, since more() moves pos_ and end_ and may bring fewer bytes
    // than asked for.
    while (pos_ + ahead >= end_)
        if (!more())
            return -1;
    return static_cast<unsigned char>(buffer_[pos_ + ahead]);
}

void DumpCursor::writeUpTo(std::uint64_t upTo)
{
    if (upTo <= written_)
        return;
    output_.write({buffer_.get() + (written_ - base_), static_cast<std::size_t>(upTo - written_)});
    written_ = upTo;
}

bool DumpCursor::more()
{
    if (ended_)
        return false;
    // What is not held goes out, and leaves memory.
    const std::uint64_t keep = std::min({hold_ == NoHold ? offset() : hold_, batch_ == NoHold ? offset() : batch_});
    writeUpTo(keep);
    const auto drop = static_cast<std::size_t>(keep - base_);
    // Called for its count: the line breaks before `keep` have to be added up while those bytes
    // are still in the buffer.
    lineOf(keep);
    std::memmove(buffer_.get(), buffer_.get() + drop, end_ - drop);
    base_ += drop;
    pos_ -= drop;
    end_ -= drop;
    // Grows when holds leave less than half a read free: with 700 KiB kept of 1 MiB, 324 KiB are
    // free, and the new buffer has 1724 KiB.
    if (capacity_ - end_ < ReadSize / 2) {
        auto larger = std::make_unique_for_overwrite<char[]>(end_ + ReadSize);
        std::memcpy(larger.get(), buffer_.get(), end_);
        buffer_ = std::move(larger);
        capacity_ = end_ + ReadSize;
    }
    const std::size_t got = input_.read(buffer_.get() + end_, capacity_ - end_);
    if (got == 0) {
        ended_ = true;
        return false;
    }
    end_ += got;
    return true;
}

void DumpCursor::replace(std::uint64_t from, std::uint64_t to, std::string_view replacement)
{
    writeUpTo(from);
    output_.write(replacement);
    written_ = to;
}

void DumpCursor::finish()
{
    while (more()) {
    }
    pos_ = end_;
    writeUpTo(offset());
    lineOf(offset());
}

void DumpCursor::finishHere()
{
    writeUpTo(offset());
    lineOf(offset());
}

std::uint64_t DumpCursor::lineOf(std::uint64_t at)
{
    if (at < base_)
        return 0;
    const auto in = [&](std::uint64_t from, std::uint64_t to) {
        return LineBreaks({buffer_.get() + (from - base_), static_cast<std::size_t>(to - from)});
    };
    // Behind the counted point the breaks between are taken off: with 10 counted and 2 of them
    // after `at`, the line is 10 - 2 + 1 = 9. Ahead of it the count moves on, so no stretch is
    // added twice.
    if (at < countedTo_)
        return lines_ - in(at, countedTo_) + 1;
    lines_ += in(countedTo_, at);
    countedTo_ = at;
    return lines_ + 1;
}

} // namespace kelmora::dump
