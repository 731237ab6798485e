#include "DumpCursor.h"

#include "DumpStreams.h"

#include <bit>
#include <cstring>

namespace kelmora::dump {

namespace {

constexpr std::size_t ReadSize = std::size_t{1} << 20;

} // namespace

std::uint64_t LineBreaks(std::string_view bytes)
{
    constexpr std::uint64_t Ones = 0x0101010101010101u, Low7 = 0x7F7F7F7F7F7F7F7Fu, High = 0x8080808080808080u;
    std::uint64_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        const std::uint64_t x = word ^ (Ones * '\n');
        // The high bit of each byte of x that is not zero, exactly.
        const std::uint64_t nonZero = (((x & Low7) + Low7) | x) & High;
        count += static_cast<std::uint64_t>(std::popcount(~nonZero & High));
    }
    for (; i < bytes.size(); ++i)
        count += bytes[i] == '\n';
    return count;
}

DumpCursor::DumpCursor(DumpInput &input, DumpOutput &output) : input_(input), output_(output)
{
    buffer_.resize(ReadSize);
}

int DumpCursor::slowAt(std::size_t ahead)
{
    while (pos_ + ahead >= end_)
        if (!more())
            return -1;
    return static_cast<unsigned char>(buffer_[pos_ + ahead]);
}

void DumpCursor::writeUpTo(std::uint64_t upTo)
{
    if (upTo <= written_)
        return;
    output_.write({buffer_.data() + (written_ - base_), static_cast<std::size_t>(upTo - written_)});
    written_ = upTo;
}

bool DumpCursor::more()
{
    if (ended_)
        return false;
    // What is not held goes out, and leaves memory.
    const std::uint64_t keep = hold_ == NoHold ? offset() : hold_;
    writeUpTo(keep);
    const auto drop = static_cast<std::size_t>(keep - base_);
    lineOf(keep);
    std::memmove(buffer_.data(), buffer_.data() + drop, end_ - drop);
    base_ += drop;
    pos_ -= drop;
    end_ -= drop;
    if (buffer_.size() - end_ < ReadSize / 2)
        buffer_.resize(end_ + ReadSize);
    const std::size_t got = input_.read(buffer_.data() + end_, buffer_.size() - end_);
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
}

std::uint64_t DumpCursor::lineOf(std::uint64_t at)
{
    if (at < base_)
        return 0;
    const auto in = [&](std::uint64_t from, std::uint64_t to) {
        return LineBreaks({buffer_.data() + (from - base_), static_cast<std::size_t>(to - from)});
    };
    if (at < countedTo_)
        return lines_ - in(at, countedTo_) + 1;
    lines_ += in(countedTo_, at);
    countedTo_ = at;
    return lines_ + 1;
}

} // namespace kelmora::dump
