#include "PartedRewrite.h"

#include "DumpStreams.h"
#include "Exception.h"
#include "LineScout.h"
#include "PartSource.h"
#include "ReportMerge.h"
#include "SpillFile.h"
#include "TaskPool.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>

namespace kelmora::dump {

namespace {

using SharedState = DumpRewriter::SharedState;

// A part as read, with its output where it is written.
struct ReadPart {
    std::uint64_t start = 0;
    DumpRewriter::Part part;
    // Its end is known: it stopped where it was asked to, or the file ended.
    bool complete = false;
    // The state it was read from.
    SharedState from;
    std::string output;
};

// What the first read learnt of a part, for the second.
struct PartPlan {
    std::uint64_t start = 0, end = 0;
    bool changesState = false;
    // The first read of it, without its examples (the second read finds
    // them again). Where nothing in it was repaired or rewritten, it is
    // copied and its report stands; otherwise its repaired values are read
    // again.
    DumpRewriter::Part first;
    bool asItStands = false;
    // Past the memory kept for the values to read again (a very large dump
    // with much to repair), a part is read again whole.
    bool whole = false;
    // The new bodies of its repaired values, in the spill file.
    std::uint64_t bodiesAt = 0;
};

ReadPart readPart(PartSource &source, const DumpOptions &options, const DumpReport *families,
                  std::uint64_t start, std::uint64_t stopAt, std::uint64_t limit, const SharedState &state,
                  bool keepOutput, const DumpRewriter::Part *first = nullptr)
{
    DumpOptions own = options;
    own.workers = 1;
    DumpRewriter rewriter(std::move(own));
    if (families != nullptr)
        rewriter.takeColumnFamilies(*families);
    const std::unique_ptr<DumpInput> input = source.range(start, limit);
    MemoryOutput memory;
    const std::unique_ptr<DumpOutput> nowhere = DumpOutput::Discard();
    ReadPart read;
    read.start = start;
    read.part = rewriter.runPart(*input, keepOutput ? static_cast<DumpOutput &>(memory) : *nowhere, start, stopAt,
                                 state, first);
    // Where it did not stop, its input ended: at the end of the dump, or
    // short of where it was to stop.
    read.complete = read.part.stopped || source.endsBy(read.part.end);
    read.output = std::move(memory.bytes());
    return read;
}

class PartedRun {
public:
    PartedRun(const DumpOptions &options)
        : options_(options), threads_(std::max(1u, options.workers)), pool_(threads_)
    {
    }

    // The first read: the parts as cut along the lines, each checked against
    // where the one before it ended and the state it left. Where `output`,
    // the dump is written; otherwise `plans` says what the second needs.
    DumpReport firstRead(PartSource &source, DumpOutput *output, std::vector<PartPlan> &plans);
    // The second read, along the parts of the first.
    DumpReport secondRead(PartSource &source, DumpOutput &output, const std::vector<PartPlan> &plans,
                          const DumpReport &first);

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
    ReadPart streamed(PartSource &source, DumpOutput &output, std::uint64_t start, std::uint64_t stopAt,
                      const SharedState &state) const
    {
        DumpRewriter rewriter(options_);
        const std::unique_ptr<DumpInput> input = source.range(start, PartSource::ToTheEnd);
        ReadPart read;
        read.start = start;
        read.part = rewriter.runPart(*input, output, start, stopAt, state);
        read.complete = true;
        return read;
    }

    DumpOptions options_;
    unsigned threads_;
    std::unique_ptr<SpillFile> spill_; // made when first needed
    TaskPool pool_;
};

DumpReport PartedRun::firstRead(PartSource &source, DumpOutput *output, std::vector<PartPlan> &plans)
{
    ReportMerge merge(options_.examples);
    const std::unique_ptr<DumpOutput> nowhere = DumpOutput::Discard();
    DumpOutput &out = output != nullptr ? *output : *nowhere;
    const bool keep = output != nullptr;
    const std::uint64_t share = std::max<std::uint64_t>(options_.partBytes, 1);
    // Where the parts read so far end, and the state there.
    std::uint64_t done = 0;
    SharedState state;
    std::size_t kept = 0; // bytes of the plans' repaired values
    // Parts cut ahead of `done` along the lines the scout finds: the lines
    // that are no INSERT or REPLACE (CREATE TABLE, SET, ...) are read here
    // as they are met, so that the parts after them start from the state
    // they leave; the INSERTs are read on the pool.
    std::deque<Ahead> ahead;
    std::uint64_t next = 0;
    SharedState nextState;
    auto scout = std::make_unique<LineScout>(source.range(0, PartSource::ToTheEnd), 0);
    auto round = std::make_shared<std::atomic<std::uint64_t>>(0);
    const auto restart = [&] {
        ahead.clear();
        ++*round;
        next = done;
        nextState = state;
        scout = std::make_unique<LineScout>(source.range(done, PartSource::ToTheEnd), done);
    };
    const auto ready = [](ReadPart read) {
        std::promise<ReadPart> promise;
        promise.set_value(std::move(read));
        return promise.get_future();
    };
    const std::size_t depth = 2 * static_cast<std::size_t>(threads_);
    while (!source.endsBy(done)) {
        while (ahead.size() < depth && !source.endsBy(next)) {
            const std::uint64_t from = next;
            const LineScout::Start first = scout->next(from);
            // The part runs over lines of one kind, INSERTs or others, for a
            // share of the file at most, up to the next line that may start
            // a statement: where it is to stop, and where the next starts.
            LineScout::Start line = first;
            while (!line.end && line.insert == first.insert && line.at < from + share)
                line = scout->next(line.at + 1);
            const std::uint64_t stopAt = line.at;
            if (!first.insert) {
                // Read here, as they are met, so that the parts after them
                // start from the state they leave.
                ReadPart read = readPart(source, options_, nullptr, from, stopAt, stopAt - from + share, nextState,
                                         keep);
                read.from = nextState;
                if (read.part.state)
                    nextState = read.part.state;
                // A part that did not end where it was to ends the cutting.
                next = read.complete ? read.part.end : PartSource::ToTheEnd;
                ahead.push_back({from, stopAt, ready(std::move(read))});
                continue;
            }
            const std::uint64_t mine = *round;
            const SharedState fromState = nextState;
            ahead.push_back({from, stopAt, later([=, this, &source] {
                                 if (*round != mine)
                                     return ReadPart{}; // dropped: never looked at
                                 ReadPart read = readPart(source, options_, nullptr, from, stopAt,
                                                          stopAt - from + share, fromState, keep);
                                 read.from = fromState;
                                 return read;
                             })});
            next = stopAt;
        }
        Ahead head = std::move(ahead.front());
        ahead.pop_front();
        ReadPart read = head.read.get();
        const bool wrong = read.start != done || !read.complete || read.from != state;
        if (wrong) {
            // Read from a point that was no statement's start or from
            // another state, or too long to hold: this part goes on as a
            // stream from where the last ended.
            read = streamed(source, out, done, std::max(done + 1, head.stopAt), state);
        } else if (keep) {
            out.write(read.output);
        }
        merge.add(read.part);
        done = read.part.end;
        const bool changed = read.part.state != nullptr;
        if (changed)
            state = read.part.state;
        if (!keep && done > read.start) {
            for (TableReport &table : read.part.report.tables)
                for (ColumnReport &column : table.columns) {
                    column.examples.clear();
                    column.serializedExamples.clear();
                }
            const bool asItStands = !read.part.rewrote;
            kept += read.part.repaired.size() * sizeof(DumpRewriter::Part::Repaired);
            const bool whole = kept > options_.repairedBytes;
            std::uint64_t bodiesAt = 0;
            // Their memory goes with them, not only their contents.
            if (whole)
                read.part.repaired = std::vector<DumpRewriter::Part::Repaired>();
            else if (!read.part.bodies.empty()) {
                if (!spill_)
                    spill_ = std::make_unique<SpillFile>();
                bodiesAt = spill_->append(read.part.bodies);
            }
            read.part.bodies.clear();
            read.part.bodies.shrink_to_fit();
            plans.push_back({read.start, done, changed, std::move(read.part), asItStands, whole, bodiesAt});
        }
        source.release(done);
        if (wrong || ahead.empty() || ahead.front().from != done)
            restart();
    }
    return merge.finish(done, nullptr);
}

DumpReport PartedRun::secondRead(PartSource &source, DumpOutput &output, const std::vector<PartPlan> &plans,
                                 const DumpReport &first)
{
    if (spill_)
        spill_->flush();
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
            source.copy(output, turn.copied->start, turn.copied->end - turn.copied->start);
            merge.add(turn.copied->first);
            source.release(turn.copied->end);
            return;
        }
        ReadPart read = turn.read.get();
        output.write(read.output);
        merge.add(read.part);
        source.release(read.part.end);
    };
    const std::size_t depth = static_cast<std::size_t>(threads_) + 2;
    for (const PartPlan &plan : plans) {
        while (ahead.size() >= depth)
            writeFirst();
        if (plan.asItStands) {
            ahead.push_back({&plan, {}});
            continue;
        }
        const std::uint64_t length = plan.end - plan.start;
        if (length > 2 * options_.partBytes) {
            // Too long to hold: read here, once what is before it is out.
            while (!ahead.empty())
                writeFirst();
            DumpRewriter rewriter(options_);
            rewriter.takeColumnFamilies(first);
            const std::unique_ptr<DumpInput> input = source.range(plan.start, length);
            DumpRewriter::Part part =
                rewriter.runPart(*input, output, plan.start, 0, state, plan.whole ? nullptr : &plan.first);
            if (part.state)
                state = part.state;
            merge.add(part);
            source.release(part.end);
            continue;
        }
        if (plan.changesState) {
            // The parts after it need its state: read here, as it is met.
            ReadPart read = readPart(source, options_, &first, plan.start, 0, length, state, true,
                                     plan.whole ? nullptr : &plan.first);
            state = read.part.state;
            std::promise<ReadPart> done;
            done.set_value(std::move(read));
            ahead.push_back({nullptr, done.get_future()});
            continue;
        }
        if (plan.whole) {
            ahead.push_back({nullptr, later([this, &source, &plan, &first, length, state] {
                                 return readPart(source, options_, &first, plan.start, 0, length, state, true);
                             })});
            continue;
        }
        ahead.push_back({nullptr, later([this, &source, &plan, &first, length, state] {
                             std::string bytes(static_cast<std::size_t>(length), '\0');
                             const std::unique_ptr<DumpInput> input = source.range(plan.start, length);
                             for (std::size_t got = 0, n; got < bytes.size(); got += n)
                                 if ((n = input->read(bytes.data() + got, bytes.size() - got)) == 0)
                                     throw EInOutError("The dump changed while it was read: it is shorter than before.");
                             std::size_t newBytes = 0;
                             for (const DumpRewriter::Part::Repaired &value : plan.first.repaired)
                                 newBytes += value.newSize;
                             const std::string bodies = newBytes > 0 ? spill_->read(plan.bodiesAt, newBytes)
                                                                     : std::string();
                             DumpOptions own = options_;
                             own.workers = 1;
                             DumpRewriter rewriter(std::move(own));
                             rewriter.takeColumnFamilies(first);
                             MemoryOutput memory;
                             ReadPart read;
                             read.part = rewriter.repairAgain(bytes, plan.start, plan.first, bodies, state, memory);
                             read.output = std::move(memory.bytes());
                             return read;
                         })});
    }
    while (!ahead.empty())
        writeFirst();
    return merge.finish(plans.empty() ? 0 : plans.back().end, &first);
}

} // namespace

namespace {

DumpReport RepairInParts(const std::function<std::unique_ptr<PartSource>()> &open, DumpOutput &output,
                         const DumpOptions &options, bool tallyFirst)
{
    // Before the run: tasks left on its pool when it goes may still read them.
    std::vector<PartPlan> plans;
    DumpReport first;
    const std::unique_ptr<PartSource> once = open();
    std::unique_ptr<PartSource> again;
    PartedRun run(options);
    if (!tallyFirst)
        return run.firstRead(*once, &output, plans);
    first = run.firstRead(*once, nullptr, plans);
    again = open();
    return run.secondRead(*again, output, plans, first);
}

} // namespace

DumpReport RepairFileInParts(const std::string &path, DumpOutput &output, const DumpOptions &options,
                             bool tallyFirst)
{
    return RepairInParts([&] { return PartSource::File(path); }, output, options, tallyFirst);
}

DumpReport RepairStreamInParts(const std::function<std::unique_ptr<DumpInput>()> &open, DumpOutput &output,
                               const DumpOptions &options, bool tallyFirst)
{
    return RepairInParts([&] { return PartSource::Stream(open()); }, output, options, tallyFirst);
}

} // namespace kelmora::dump
