#pragma once

#include "BatchConnection.h"
#include "ColumnJob.h"
#include "ConvertJob.h"
#include "DatabaseConvert.h"
#include "DatabaseFix.h"

#include <QObject>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

namespace kelmora {

// What the stored bytes of a column of a single-byte character set hold: in
// how many of its rows they are UTF-8 (see PlanConversion).
struct StoredBytesCount {
    std::string charset; // as the server names it
    std::uint64_t rows = 0, utf8Bytes = 0;
};

// One job (a column's plan, a write of chosen changes, a conversion's plan
// or run, or one of these over a whole database) on a thread of its own, with a connection of its own that opens and
// closes on that thread. Progress and the end arrive as queued signals on the
// worker's own thread; destroying the worker cancels the job and waits for
// its thread, and drops whatever the job still had to report.
class ColumnWorker : public QObject {
    Q_OBJECT

public:
    // The changes `method` makes; for a column of a single-byte character
    // set, also what its stored bytes hold, read as a conversion would.
    static std::unique_ptr<ColumnWorker> plan(const ConnectionSettings &settings, const ColumnRef &column,
                                              RepairMethod method);
    // Writes the changes of `plan` whose flag in `keep` is set, gently: each
    // chunk committed on its own and sized to its time, after the server's
    // load and its replicas' lag allow it (the throttle's defaults).
    static std::unique_ptr<ColumnWorker> write(const ConnectionSettings &settings, const ColumnRef &column,
                                               std::shared_ptr<const ColumnPlan> plan, std::vector<char> keep,
                                               const WriteOptions &options);
    static std::unique_ptr<ColumnWorker> planConversion(const ConnectionSettings &settings, ConvertRequest request);
    static std::unique_ptr<ColumnWorker> convert(const ConnectionSettings &settings, ConvertRequest request,
                                                 std::shared_ptr<const ConversionPlan> plan);
    // What `method` would change in every text column of the database,
    // keeping `examples` changes of each (PlanDatabaseFix).
    static std::unique_ptr<ColumnWorker> scanDatabase(const ConnectionSettings &settings, RepairMethod method,
                                                      std::size_t examples);
    // Fixes the columns of `fix`, one after another, as gently as a write,
    // into the one backup of `options` (ExecuteDatabaseFix).
    static std::unique_ptr<ColumnWorker> fixDatabase(const ConnectionSettings &settings, RepairMethod method,
                                                     DatabaseFix fix, const WriteOptions &options);
    // The conversion of the chosen tables, and its run (PlanDatabaseConversion,
    // ExecuteDatabaseConversion).
    static std::unique_ptr<ColumnWorker> planDatabaseConversion(const ConnectionSettings &settings,
                                                                TableChoice choice, ConvertRequest request);
    static std::unique_ptr<ColumnWorker> convertDatabase(const ConnectionSettings &settings, ConvertRequest request,
                                                         DatabaseConversion conversion);
    ~ColumnWorker() override;

    // Asks the job to stop at its next check; it then ends with EAbort.
    void cancel() noexcept { cancel_ = true; }

    // After finished(): the plan, or the job's error rethrown (EAbort when it
    // was cancelled).
    ColumnPlan takePlan();
    // After finished() of a plan: what the stored bytes hold; nullopt for a
    // column whose set is not one byte a character.
    std::optional<StoredBytesCount> storedBytes();
    ConversionPlan takeConversionPlan();
    // After finished() of a conversion: how far it got, however it ended.
    ConversionTally conversionTally();
    // After finished() of a write: what the server did, however the write
    // ended. When it ended with an error (see rethrowError()), `written`
    // counts the rows that stay written.
    WriteResult writeResult();
    // After finished() of a database job: the scan, or the job's error
    // rethrown; after a fix or a conversion, how far it got however it ended.
    DatabaseFix takeDatabaseFix();
    DatabaseFix databaseFix();
    DatabaseConversion takeDatabaseConversion();
    DatabaseConversion databaseConversion();
    // After finished(): rethrows the job's error, if it ended with one.
    void rethrowError();

signals:
    void progress(quint64 done, quint64 total);
    // The job waits for the server, for `reason`; empty: it goes on.
    void paused(const QString &reason);
    void finished();

private:
    class Sink;
    struct Reading {
        ColumnPlan plan;
        std::optional<StoredBytesCount> stored;
    };
    using Outcome = std::variant<std::monostate, Reading, WriteResult, ConversionPlan, ConversionTally, DatabaseFix,
                                 DatabaseConversion>;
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
