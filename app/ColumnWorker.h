#pragma once

#include "BatchConnection.h"
#include "ColumnJob.h"

#include <QObject>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

namespace kelmora {

// One column job (a plan, or a write of chosen changes) on a thread of its
// own, with a connection of its own that opens and closes on that thread.
// Progress and the end arrive as queued signals on the worker's own thread;
// destroying the worker cancels the job and waits for its thread, and drops
// whatever the job still had to report.
class ColumnWorker : public QObject {
    Q_OBJECT

public:
    static std::unique_ptr<ColumnWorker> plan(const ConnectionSettings &settings, const ColumnRef &column,
                                              RepairMethod method);
    // Writes the changes of `plan` whose flag in `keep` is set, gently: each
    // chunk committed on its own and sized to its time, after the server's
    // load and its replicas' lag allow it (the throttle's defaults).
    static std::unique_ptr<ColumnWorker> write(const ConnectionSettings &settings, const ColumnRef &column,
                                               std::shared_ptr<const ColumnPlan> plan, std::vector<char> keep,
                                               const WriteOptions &options);
    ~ColumnWorker() override;

    // Asks the job to stop at its next check; it then ends with EAbort.
    void cancel() noexcept { cancel_ = true; }

    // After finished(): the plan, or the job's error rethrown (EAbort when it
    // was cancelled).
    ColumnPlan takePlan();
    // After finished() of a write: what the server did, however the write
    // ended. When it ended with an error (see rethrowError()), `written`
    // counts the rows that stay written.
    WriteResult writeResult();
    // After finished(): rethrows the job's error, if it ended with one.
    void rethrowError();

signals:
    void progress(quint64 done, quint64 total);
    // The job waits for the server, for `reason`; empty: it goes on.
    void paused(const QString &reason);
    void finished();

private:
    class Sink;
    using Outcome = std::variant<std::monostate, ColumnPlan, WriteResult>;
    // A job fills its outcome as it goes: what it got to stays when it throws.
    using Job = std::function<void(BatchConnection &, ProgressSink &, const std::atomic<bool> &, Outcome &)>;

    ColumnWorker() = default;
    void start(const ConnectionSettings &settings, Job job);
    void run(const ConnectionSettings &settings, const Job &job) noexcept;
    void join();

    std::atomic<bool> cancel_ = false;
    Outcome outcome_;
    std::exception_ptr error_;
    std::thread thread_;
};

} // namespace kelmora
