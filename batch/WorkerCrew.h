#pragma once

#include "ProgressSink.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kelmora {

class BatchConnection;
struct ConnectionSettings;

// Workers of one job side by side, each on a thread and a connection of its
// own: what they share is the summed progress, the first error, and the flag
// that stops them all (an error of any, or the caller's cancel, sets it).
class WorkerCrew {
public:
    // What a worker is handed on its thread.
    struct Worker {
        std::size_t index;
        BatchConnection &connection; // opened on the worker's thread, closed there
        ProgressSink &sink;          // its own progress, which the crew sums
        const std::atomic<bool> &stop;
    };

    // `total` is the job's estimate of its rows, for the progress.
    WorkerCrew(ProgressSink *sink, std::uint64_t total, std::size_t workers);
    WorkerCrew(const WorkerCrew &) = delete;
    WorkerCrew &operator=(const WorkerCrew &) = delete;

    // Runs `work` once for each worker, on its thread, with a connection
    // opened from `login`; meanwhile `lead`, when given, runs on the calling
    // thread (it hands the workers their work, and stops when `stopped()`).
    // Waits for every thread, and returns the first error any of them threw
    // (none: all finished). A worker that throws, or `*cancel` turning true,
    // sets the flag that the others check between their chunks.
    [[nodiscard]] std::exception_ptr run(const ConnectionSettings &login, const std::function<void(Worker &)> &work,
                                         const std::atomic<bool> *cancel, const std::function<void()> &lead = {});

    bool stopped() const noexcept { return stop_.load(); }
    std::size_t size() const noexcept { return done_.size(); }

private:
    class Sink;
    void progress(std::size_t worker, std::uint64_t done);
    void paused(const std::string &reason);
    void fail(std::exception_ptr error);

    std::mutex mutex_;
    ProgressSink *sink_;
    std::uint64_t total_;
    std::vector<std::uint64_t> done_;
    std::exception_ptr error_;
    std::atomic<bool> stop_{false};
};

} // namespace kelmora
