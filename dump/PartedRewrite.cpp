#include "PartedRewrite.h"

#include "DumpStreams.h"
#include "ReportMerge.h"
#include "TaskPool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

namespace kelmora::dump {

namespace {

using SharedState = DumpRewriter::SharedState;

// A part as read, with its output where it is written.
struct ReadPart {
    std::uint64_t start = 0;
    DumpRewriter::Part part;
    // Its end is known: it stopped at a split point, or the file ended.
    bool complete = false;
    std::string output;
};

// What the first read learnt of a part, for the second.
struct PartPlan {
    std::uint64_t start = 0, end = 0;
    bool changesState = false;
    // Nothing in it was repaired or rewritten: it is copied, and its report
    // stands; otherwise it is read again, and only these values repaired.
    std::optional<DumpRewriter::Part> asItStands;
    std::vector<std::uint32_t> repaired;
};

ReadPart readPart(const std::string &path, const DumpOptions &options, const DumpReport *families,
                  std::uint64_t start, std::uint64_t stopAt, std::uint64_t limit, std::uint64_t size,
                  const SharedState &state, bool keepOutput, const std::vector<std::uint32_t> *onlyThese = nullptr)
{
    DumpOptions own = options;
    own.workers = 1;
    DumpRewriter rewriter(std::move(own));
    if (families != nullptr)
        rewriter.takeColumnFamilies(*families);
    const std::unique_ptr<DumpInput> input = DumpInput::Range(path, start, limit);
    MemoryOutput memory;
    const std::unique_ptr<DumpOutput> nowhere = DumpOutput::Discard();
    ReadPart read;
    read.start = start;
    read.part = rewriter.runPart(*input, keepOutput ? static_cast<DumpOutput &>(memory) : *nowhere, start, stopAt,
                                 state, onlyThese);
    read.complete = read.part.stopped || start + limit >= size;
    read.output = std::move(memory.bytes());
    return read;
}

class PartedRun {
public:
    PartedRun(const std::string &path, const DumpOptions &options, std::uint64_t size)
        : path_(path), options_(options), size_(size), threads_(std::max(1u, options.workers)), pool_(threads_)
    {
    }

    // The first read: the parts found by speculation, each checked against
    // where the one before it ended. Where `output`, the dump is written.
    DumpReport firstRead(DumpOutput *output, std::vector<PartPlan> &plans);
    // The second read, along the parts of the first.
    DumpReport secondRead(DumpOutput &output, const std::vector<PartPlan> &plans, const DumpReport &first);

private:
    struct Ahead {
        std::uint64_t from = 0, stopAt = 0;
        std::future<ReadPart> read;
    };

    std::future<ReadPart> later(std::function<ReadPart()> work)
    {
        auto task = std::make_shared<std::packaged_task<ReadPart()>>(std::move(work));
        std::future<ReadPart> result = task->get_future();
        pool_.submit([task] { (*task)(); });
        return result;
    }
    // Reads a part on this thread, as a stream to its end whatever its length.
    ReadPart streamed(DumpOutput &output, const DumpReport *families, std::uint64_t start, std::uint64_t stopAt,
                      const SharedState &state) const
    {
        DumpRewriter rewriter(options_);
        if (families != nullptr)
            rewriter.takeColumnFamilies(*families);
        const std::unique_ptr<DumpInput> input = DumpInput::Range(path_, start, size_ - start);
        ReadPart read;
        read.start = start;
        read.part = rewriter.runPart(*input, output, start, stopAt, state);
        read.complete = true;
        return read;
    }

    std::string path_;
    DumpOptions options_;
    std::uint64_t size_;
    unsigned threads_;
    TaskPool pool_;
};

DumpReport PartedRun::firstRead(DumpOutput *output, std::vector<PartPlan> &plans)
{
    ReportMerge merge(options_.examples);
    const std::unique_ptr<DumpOutput> nowhere = DumpOutput::Discard();
    DumpOutput &out = output != nullptr ? *output : *nowhere;
    const bool keep = output != nullptr;
    SharedState state;
    std::uint64_t done = 0;
    // Parts read ahead of `done`, from the state at the time; a round of
    // them ends where one was read from a wrong point or changed the state.
    std::deque<Ahead> ahead;
    std::uint64_t next = 0;
    auto round = std::make_shared<std::atomic<std::uint64_t>>(0);
    const auto restart = [&] {
        ahead.clear();
        ++*round;
        next = done;
    };
    const std::size_t depth = 2 * static_cast<std::size_t>(threads_);
    while (done < size_) {
        while (ahead.size() < depth && next < size_) {
            const std::uint64_t from = next, stopAt = std::min(size_, from + options_.partBytes);
            const bool exact = from == done && ahead.empty();
            const std::uint64_t mine = *round;
            ahead.push_back({from, stopAt, later([=, this] {
                                 if (*round != mine)
                                     return ReadPart{}; // dropped: never looked at
                                 const std::uint64_t start = exact ? from : NextSplitPoint(path_, from, size_);
                                 if (start >= stopAt) { // no split point in its share
                                     ReadPart empty;
                                     empty.start = empty.part.end = start;
                                     empty.complete = true;
                                     return empty;
                                 }
                                 return readPart(path_, options_, nullptr, start, stopAt, stopAt - start + options_.partBytes,
                                                 size_, state, keep);
                             })});
            next = stopAt;
        }
        Ahead head = std::move(ahead.front());
        ahead.pop_front();
        ReadPart read = head.read.get();
        if (read.start != done || !read.complete) {
            // Read from a point that was no statement's start, or too long to
            // hold: this part goes on as a stream from where the last ended.
            read = streamed(out, nullptr, done, std::max(done + 1, head.stopAt), state);
        } else if (keep) {
            out.write(read.output);
        }
        merge.add(read.part);
        done = read.part.end;
        const bool changed = read.part.state != nullptr;
        if (changed)
            state = read.part.state;
        if (!keep && done > read.start) {
            PartPlan plan{read.start, done, changed, {}, {}};
            if (!read.part.rewrote)
                plan.asItStands = std::move(read.part);
            else
                plan.repaired = std::move(read.part.repaired);
            plans.push_back(std::move(plan));
        }
        // Parts read ahead from the state before a change, or lying wholly
        // behind where this one ended, are of no use.
        while (!ahead.empty() && ahead.front().stopAt <= done)
            ahead.pop_front();
        if (changed || ahead.empty())
            restart();
    }
    return merge.finish(size_, nullptr);
}

DumpReport PartedRun::secondRead(DumpOutput &output, const std::vector<PartPlan> &plans, const DumpReport &first)
{
    ReportMerge merge(options_.examples);
    SharedState state;
    // Parts in the dump's order: read again on the pool, or copied as they
    // stand, with the first read's report, when their turn comes.
    struct Turn {
        const PartPlan *copied = nullptr;
        std::future<ReadPart> read;
    };
    std::deque<Turn> ahead;
    const auto writeFirst = [&] {
        Turn turn = std::move(ahead.front());
        ahead.pop_front();
        if (turn.copied != nullptr) {
            output.copy(path_, turn.copied->start, turn.copied->end - turn.copied->start);
            merge.add(*turn.copied->asItStands);
            return;
        }
        ReadPart read = turn.read.get();
        output.write(read.output);
        merge.add(read.part);
    };
    const std::size_t depth = 2 * static_cast<std::size_t>(threads_);
    for (const PartPlan &plan : plans) {
        while (ahead.size() >= depth)
            writeFirst();
        if (plan.asItStands) {
            ahead.push_back({&plan, {}});
            continue;
        }
        const std::uint64_t length = plan.end - plan.start;
        if (plan.changesState || length > 2 * options_.partBytes) {
            // The parts after it need its state, or it is too long to hold:
            // read here, once what is before it is out.
            while (!ahead.empty())
                writeFirst();
            DumpRewriter rewriter(options_);
            rewriter.takeColumnFamilies(first);
            const std::unique_ptr<DumpInput> input = DumpInput::Range(path_, plan.start, length);
            DumpRewriter::Part part = rewriter.runPart(*input, output, plan.start, 0, state, &plan.repaired);
            if (part.state)
                state = part.state;
            merge.add(part);
            continue;
        }
        ahead.push_back({nullptr, later([this, &plan, &first, length, state] {
                             return readPart(path_, options_, &first, plan.start, 0, length, size_, state, true,
                                             &plan.repaired);
                         })});
    }
    while (!ahead.empty())
        writeFirst();
    return merge.finish(size_, &first);
}

} // namespace

std::uint64_t NextSplitPoint(const std::string &path, std::uint64_t from, std::uint64_t size)
{
    if (from == 0)
        return 0;
    constexpr std::size_t Look = std::size_t{64} << 10;
    // From the byte before `from`, which must be the line break; a piece
    // keeps the last bytes of the one before, where a word may start.
    constexpr std::size_t Keep = 8;
    const std::unique_ptr<DumpInput> input = DumpInput::Range(path, from - 1, size - (from - 1));
    std::string piece;
    std::uint64_t base = from - 1; // the offset of piece[0]
    std::vector<char> buffer(Look);
    for (;;) {
        const std::size_t got = input->read(buffer.data(), buffer.size());
        if (got == 0)
            return size;
        piece.append(buffer.data(), got);
        for (std::size_t at = 0; (at = piece.find('\n', at)) != std::string::npos; ++at) {
            const std::string_view rest = std::string_view(piece).substr(at + 1);
            if (rest.size() < Keep)
                break;
            if (rest.starts_with("INSERT ") || rest.starts_with("REPLACE "))
                return base + at + 1;
        }
        const std::size_t drop = piece.size() > Keep ? piece.size() - Keep : 0;
        piece.erase(0, drop);
        base += drop;
    }
}

DumpReport RepairFileInParts(const std::string &path, DumpOutput &output, const DumpOptions &options,
                             bool tallyFirst)
{
    const std::uint64_t size = std::filesystem::file_size(path);
    PartedRun run(path, options, size);
    std::vector<PartPlan> plans;
    if (!tallyFirst) {
        return run.firstRead(&output, plans);
    }
    const DumpReport first = run.firstRead(nullptr, plans);
    return run.secondRead(output, plans, first);
}

} // namespace kelmora::dump
