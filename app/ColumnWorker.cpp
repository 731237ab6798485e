/*
 * Runs one database job on a std::thread and hands its result back through outcome_. Each factory
 * makes a worker, captures the job's arguments by value in a lambda and calls start(); run() then
 * opens the connection, calls the lambda, keeps an exception in error_ and queues finished(). The
 * job's thread fills outcome_ and error_ without a lock, so the accessors join it before they
 * read. The take functions rethrow the job's error and then move the result out, while functions
 * such as writeResult() return a copy whether or not the job failed.
 */
#include "ColumnWorker.h"

#include "StoredBytes.h"
#include "TableShape.h"
#include "Throttle.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>

namespace kelmora {

// Passes the job's progress to the worker's thread, at most every few tens of
// milliseconds (and always the last step), so that a job reporting every row
// cannot flood the event queue.
class ColumnWorker::Sink final : public ProgressSink {
public:
    explicit Sink(ColumnWorker &worker) : worker_(worker) {}

    void progress(std::uint64_t done, std::uint64_t total) override
    {
        constexpr auto Interval = std::chrono::milliseconds(40);
        const auto now = std::chrono::steady_clock::now();
        // A step held back here is dropped, not sent later; the next one that passes carries newer
        // counts.
        if (done < total && now - last_ < Interval)
            return;
        last_ = now;
        // The lambda captures the worker and not the sink, because the sink is gone once run()
        // leaves its try block, while the event may still be queued.
        ColumnWorker *worker = &worker_;
        QMetaObject::invokeMethod(
            worker, [worker, done, total] { emit worker->progress(done, total); }, Qt::QueuedConnection);
    }

    // Not thinned out like progress: a lost empty reason would leave the listener showing a wait
    // that is over.
    void paused(const std::string &reason) override
    {
        ColumnWorker *worker = &worker_;
        const QString text = QString::fromStdString(reason);
        QMetaObject::invokeMethod(
            worker, [worker, text] { emit worker->paused(text); }, Qt::QueuedConnection);
    }

private:
    ColumnWorker &worker_;
    std::chrono::steady_clock::time_point last_{};
};

std::unique_ptr<ColumnWorker> ColumnWorker::plan(const ConnectionSettings &settings, const ColumnRef &column,
                                                 RepairMethod method)
{
    std::unique_ptr<ColumnWorker> worker(new ColumnWorker);
    worker->start(settings, [column, method](BatchConnection &connection, ProgressSink &sink,
                                             const std::atomic<bool> &cancel, Outcome &outcome) {
        // Both results share one Reading. An error in the steps after the plan ends the whole job,
        // so takePlan() then rethrows even though the plan was read.
        Reading &reading = outcome.emplace<Reading>();
        reading.plan = PlanColumn(connection, column, method, &sink, &cancel);
        ColumnRef ref = column;
        const TableShape shape = DescribeColumn(connection, ref);
        if (!StoredBytes::IsSingleByteCharset(connection, shape.charset))
            return;
        ConvertRequest request;
        request.table = ref.table;
        request.columns = {ref.column};
        request.examples = 0;
        const ConversionPlan conversion = PlanConversion(connection, request, &sink, &cancel);
        // front() relies on the conversion plan holding an entry for the one column the request
        // names.
        reading.stored = StoredBytesCount{shape.charset, conversion.rows, conversion.columns.front().utf8Bytes};
    });
    return worker;
}

std::unique_ptr<ColumnWorker> ColumnWorker::write(const ConnectionSettings &settings, const ColumnRef &column,
                                                  std::shared_ptr<const ColumnPlan> plan, std::vector<char> keep,
                                                  const WriteOptions &options)
{
    std::unique_ptr<ColumnWorker> worker(new ColumnWorker);
    // A write has a result from the start, also when it fails before it
    // begins (no connection): nothing written.
    worker->outcome_.emplace<WriteResult>();
    worker->start(settings, [settings, column, plan = std::move(plan), keep = std::move(keep),
                             options](BatchConnection &connection, ProgressSink &sink,
                                      const std::atomic<bool> &cancel, Outcome &outcome) {
        // The WriteResult was put in place before start(), so std::get finds it. Passing it by
        // reference keeps what was counted when WriteChanges() throws.
        WriteResult &result = std::get<WriteResult>(outcome);
        Throttle throttle(connection, settings, ThrottleSettings{}, 1);
        WriteOptions gentle = options;
        gentle.throttle = &throttle;
        gentle.commitEachChunk = true;
        // The kept rows are gathered here, not on the GUI thread: a plan may
        // hold millions.
        if (std::find(keep.begin(), keep.end(), 0) == keep.end()) {
            // With no zero among the flags, the plan's own list is passed on, which spares a
            // second copy of the rows.
            WriteChanges(connection, column, plan->keyColumns, plan->changes, gentle, &sink, &cancel, result);
            return;
        }
        // `keep` is read at each index of the changes, so it needs a flag for each. Flags 1, 0, 1
        // keep the first and third change, in the plan's order.
        std::vector<PlannedChange> kept;
        for (std::size_t i = 0; i < plan->changes.size(); ++i)
            if (keep[i])
                kept.push_back(plan->changes[i]);
        WriteChanges(connection, column, plan->keyColumns, kept, gentle, &sink, &cancel, result);
    });
    return worker;
}

std::unique_ptr<ColumnWorker> ColumnWorker::planConversion(const ConnectionSettings &settings,
                                                           ConvertRequest request)
{
    std::unique_ptr<ColumnWorker> worker(new ColumnWorker);
    worker->start(settings, [request = std::move(request)](BatchConnection &connection, ProgressSink &sink,
                                                           const std::atomic<bool> &cancel, Outcome &outcome) {
        // Assigned only once the plan is complete: after an error the outcome stays empty, and
        // takeConversionPlan() rethrows before it looks there.
        outcome = PlanConversion(connection, request, &sink, &cancel);
    });
    return worker;
}

std::unique_ptr<ColumnWorker> ColumnWorker::convert(const ConnectionSettings &settings, ConvertRequest request,
                                                    std::shared_ptr<const ConversionPlan> plan)
{
    std::unique_ptr<ColumnWorker> worker(new ColumnWorker);
    // As a write: a tally from the start, also when no connection opens.
    worker->outcome_.emplace<ConversionTally>();
    worker->start(settings, [settings, request = std::move(request), plan = std::move(plan)](
                                BatchConnection &connection, ProgressSink &sink, const std::atomic<bool> &cancel,
                                Outcome &outcome) {
        // As gentle as a write: the ALTERs and the chunks wait for the
        // server's load and its replicas.
        Throttle throttle(connection, settings, ThrottleSettings{}, 1);
        // The captured request is const in this lambda and the throttle is a local, so the two are
        // joined in a copy that lives no longer than this run.
        ConvertRequest gentle = request;
        gentle.throttle = &throttle;
        ExecuteConversion(connection, *plan, gentle, &sink, &cancel, std::get<ConversionTally>(outcome));
    });
    return worker;
}

// No outcome is set beforehand, unlike in fixDatabase(): a scan that fails has nothing to hand
// over, and takeDatabaseFix() rethrows its error.
std::unique_ptr<ColumnWorker> ColumnWorker::scanDatabase(const ConnectionSettings &settings, RepairMethod method,
                                                         std::size_t examples)
{
    std::unique_ptr<ColumnWorker> worker(new ColumnWorker);
    worker->start(settings, [settings, method, examples](BatchConnection &connection, ProgressSink &sink,
                                                         const std::atomic<bool> &cancel, Outcome &outcome) {
        outcome = PlanDatabaseFix(connection, settings, method, {}, {}, examples, 1, &sink, &cancel);
    });
    return worker;
}

std::unique_ptr<ColumnWorker> ColumnWorker::fixDatabase(const ConnectionSettings &settings, RepairMethod method,
                                                        DatabaseFix fix, const WriteOptions &options)
{
    std::unique_ptr<ColumnWorker> worker(new ColumnWorker);
    // As a write: the columns' outcomes from the start, also when no
    // connection opens.
    worker->outcome_ = std::move(fix);
    worker->start(settings, [settings, method, options](BatchConnection &connection, ProgressSink &sink,
                                                        const std::atomic<bool> &cancel, Outcome &outcome) {
        Throttle throttle(connection, settings, ThrottleSettings{}, 1);
        WriteOptions gentle = options;
        gentle.throttle = &throttle;
        // The job works on the worker's own DatabaseFix, so the outcomes recorded so far stay
        // readable through databaseFix() if it throws.
        ExecuteDatabaseFix(connection, settings, method, gentle, nullptr, 1, &sink, &cancel,
                           std::get<DatabaseFix>(outcome));
    });
    return worker;
}

std::unique_ptr<ColumnWorker> ColumnWorker::planDatabaseConversion(const ConnectionSettings &settings,
                                                                   TableChoice choice, ConvertRequest request)
{
    std::unique_ptr<ColumnWorker> worker(new ColumnWorker);
    worker->start(settings, [choice = std::move(choice), request = std::move(request)](
                                BatchConnection &connection, ProgressSink &sink, const std::atomic<bool> &cancel,
                                Outcome &outcome) {
        outcome = PlanDatabaseConversion(connection, choice, request, false, &sink, &cancel);
    });
    return worker;
}

std::unique_ptr<ColumnWorker> ColumnWorker::convertDatabase(const ConnectionSettings &settings, ConvertRequest request,
                                                            DatabaseConversion conversion)
{
    std::unique_ptr<ColumnWorker> worker(new ColumnWorker);
    // Moved in before the thread starts, so that databaseConversion() has something to return even
    // when no connection opens.
    worker->outcome_ = std::move(conversion);
    worker->start(settings, [settings, request = std::move(request)](BatchConnection &connection, ProgressSink &sink,
                                                                     const std::atomic<bool> &cancel, Outcome &outcome) {
        Throttle throttle(connection, settings, ThrottleSettings{}, 1);
        ConvertRequest gentle = request;
        gentle.throttle = &throttle;
        ExecuteDatabaseConversion(connection, settings, gentle, nullptr, 1, &sink, &cancel,
                                  std::get<DatabaseConversion>(outcome));
    });
    return worker;
}

// The flag is set first, so that the join waits for the job's next check and not for its full run.
// The join has to come before the members go, since the thread uses cancel_, outcome_ and error_
// through `this`.
ColumnWorker::~ColumnWorker()
{
    cancel();
    if (thread_.joinable())
        thread_.join();
}

// The factories call this after any preset of outcome_, because the thread may use it at once.
// Settings and job are held by the thread's own closure, as the caller's may be gone before it
// runs. A worker takes one job: assigning to a thread_ that is still joinable would end the
// program.
void ColumnWorker::start(const ConnectionSettings &settings, Job job)
{
    thread_ = std::thread([this, settings, job = std::move(job)] { run(settings, job); });
}

// An exception that left a thread's function would end the program, so whatever the job throws, a
// failed connection included, is caught and kept for rethrowError().
void ColumnWorker::run(const ConnectionSettings &settings, const Job &job) noexcept
{
    try {
        // Connection and sink are locals of the try block, so both are gone before finished() is
        // queued, also when the job throws.
        BatchConnection connection(settings);
        Sink sink(*this);
        job(connection, sink, cancel_, outcome_);
    } catch (...) {
        error_ = std::current_exception();
    }
    // Posting the event publishes outcome_ and error_ to the worker's thread.
    QMetaObject::invokeMethod(this, [this] { emit finished(); }, Qt::QueuedConnection);
}

// Blocks until the job is over if called before finished(). A second call returns at once, since a
// joined thread is no longer joinable.
void ColumnWorker::join()
{
    if (thread_.joinable())
        thread_.join();
}

// error_ stays set, so each later call throws the same error again.
void ColumnWorker::rethrowError()
{
    join();
    if (error_)
        std::rethrow_exception(error_);
}

// Moves the plan out, so call it once. storedBytes() reads the other member of the Reading and may
// come before or after.
ColumnPlan ColumnWorker::takePlan()
{
    rethrowError();
    return std::move(std::get<Reading>(outcome_).plan);
}

std::optional<StoredBytesCount> ColumnWorker::storedBytes()
{
    rethrowError();
    return std::get<Reading>(outcome_).stored;
}

ConversionPlan ColumnWorker::takeConversionPlan()
{
    rethrowError();
    return std::move(std::get<ConversionPlan>(outcome_));
}

// Joins without rethrowing, because a cancelled or failed conversion still has a tally to show;
// rethrowError() tells how it ended.
ConversionTally ColumnWorker::conversionTally()
{
    join();
    return std::get<ConversionTally>(outcome_);
}

WriteResult ColumnWorker::writeResult()
{
    join();
    return std::get<WriteResult>(outcome_);
}


DatabaseFix ColumnWorker::takeDatabaseFix()
{
    rethrowError();
    return std::move(std::get<DatabaseFix>(outcome_));
}

DatabaseFix ColumnWorker::databaseFix()
{
    join();
    return std::get<DatabaseFix>(outcome_);
}

// The rethrow has to come first: after a failed plan the variant is still empty, and std::get
// would throw std::bad_variant_access in place of the job's own error.
DatabaseConversion ColumnWorker::takeDatabaseConversion()
{
    rethrowError();
    return std::move(std::get<DatabaseConversion>(outcome_));
}

// Leaves the outcome in place, so it can be asked for again, also after an error.
DatabaseConversion ColumnWorker::databaseConversion()
{
    join();
    return std::get<DatabaseConversion>(outcome_);
}

} // namespace kelmora
