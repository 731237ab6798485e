#include "PartSource.h"

#include "DumpStreams.h"
#include "Exception.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace kelmora::dump {

namespace {

// The bytes of a file that must hold what it held when it was first looked
// at: one that has become shorter stops the read, where the parts would
// otherwise wait for bytes that never come.
class WholeRange final : public DumpInput {
public:
    WholeRange(const std::string &path, std::uint64_t from, std::uint64_t size)
        : input_(DumpInput::Range(path, from, size)), path_(path), left_(size)
    {
    }
    std::size_t read(char *into, std::size_t size) override
    {
        const std::size_t got = input_->read(into, size);
        if (got == 0 && left_ > 0 && size > 0)
            throw EInOutError("\"" + path_ + "\" changed while it was read: it is shorter than it was.");
        left_ -= got;
        return got;
    }

private:
    std::unique_ptr<DumpInput> input_;
    std::string path_;
    std::uint64_t left_;
};

class FileSource final : public PartSource {
public:
    explicit FileSource(const std::string &path) : path_(path), size_(std::filesystem::file_size(path)) {}

    std::unique_ptr<DumpInput> range(std::uint64_t from, std::uint64_t size) override
    {
        return std::make_unique<WholeRange>(path_, from, std::min(size, size_ - std::min(from, size_)));
    }
    void copy(DumpOutput &output, std::uint64_t from, std::uint64_t size) override { output.copy(path_, from, size); }
    bool endsBy(std::uint64_t at) override { return size_ <= at; }
    void release(std::uint64_t) override {}

private:
    std::string path_;
    std::uint64_t size_;
};

// A stream kept in memory from the earliest byte a reader may ask for to the
// last one read, in blocks of a megabyte; a reader that asks for more reads
// the stream on.
class StreamWindow final : public PartSource {
public:
    explicit StreamWindow(std::unique_ptr<DumpInput> input) : input_(std::move(input)) {}

    // Up to `size` bytes from `at` into `into`: 0 at the end.
    std::size_t take(char *into, std::uint64_t at, std::size_t size)
    {
        const std::lock_guard lock(mutex_);
        if (at < low_)
            throw std::logic_error("A part of a stream was asked for after it was let go.");
        if (!fill(at))
            return 0;
        std::size_t given = 0;
        while (given < size && at < high_) {
            const Held &block = blocks_[static_cast<std::size_t>((at - low_) / Block)];
            const auto within = static_cast<std::size_t>((at - low_) % Block);
            const std::size_t n = std::min(size - given, block.used - within);
            std::memcpy(into + given, block.bytes.get() + within, n);
            given += n;
            at += n;
        }
        return given;
    }

    std::unique_ptr<DumpInput> range(std::uint64_t from, std::uint64_t size) override
    {
        return std::make_unique<Range>(*this, from, size);
    }
    void copy(DumpOutput &output, std::uint64_t from, std::uint64_t size) override
    {
        std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, Block)), '\0');
        for (std::uint64_t done = 0; done < size;) {
            const std::size_t n =
                take(bytes.data(), from + done, static_cast<std::size_t>(std::min<std::uint64_t>(size - done, Block)));
            if (n == 0)
                throw EInOutError("The dump ended before the part of it that was to be copied.");
            output.write({bytes.data(), n});
            done += n;
        }
    }
    bool endsBy(std::uint64_t at) override
    {
        const std::lock_guard lock(mutex_);
        return !fill(at);
    }
    void release(std::uint64_t at) override
    {
        const std::lock_guard lock(mutex_);
        while (blocks_.size() > 1 && low_ + Block <= at) {
            blocks_.pop_front();
            low_ += Block;
        }
    }

private:
    static constexpr std::size_t Block = std::size_t{1} << 20;

    class Range final : public DumpInput {
    public:
        Range(StreamWindow &window, std::uint64_t from, std::uint64_t size) : window_(window), at_(from), left_(size) {}
        std::size_t read(char *into, std::size_t size) override
        {
            const std::size_t n = window_.take(into, at_, static_cast<std::size_t>(std::min<std::uint64_t>(size, left_)));
            at_ += n;
            left_ -= n;
            return n;
        }

    private:
        StreamWindow &window_;
        std::uint64_t at_, left_;
    };

    // Reads on until the byte at `at` is held; false where the stream ends
    // first. Blocks are filled whole but the last.
    bool fill(std::uint64_t at)
    {
        while (high_ <= at && !ended_) {
            if (blocks_.empty() || blocks_.back().used == Block)
                blocks_.push_back({std::make_unique_for_overwrite<char[]>(Block), 0});
            Held &block = blocks_.back();
            const std::size_t got = input_->read(block.bytes.get() + block.used, Block - block.used);
            block.used += got;
            high_ += got;
            ended_ = got == 0;
        }
        return at < high_;
    }

    std::unique_ptr<DumpInput> input_;
    std::mutex mutex_;
    struct Held {
        std::unique_ptr<char[]> bytes;
        std::size_t used = 0;
    };
    std::deque<Held> blocks_;
    std::uint64_t low_ = 0, high_ = 0; // the blocks hold [low_, high_)
    bool ended_ = false;
};

} // namespace

std::unique_ptr<PartSource> PartSource::File(const std::string &path)
{
    return std::make_unique<FileSource>(path);
}

std::unique_ptr<PartSource> PartSource::Stream(std::unique_ptr<DumpInput> input)
{
    return std::make_unique<StreamWindow>(std::move(input));
}

} // namespace kelmora::dump
