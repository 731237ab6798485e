/*
 * Runs one function on several threads, each with its own connection, and merges their progress
 * and errors. `run` starts a thread per entry of `done_`, a watcher for the caller's cancel, and
 * `lead` on the calling thread, then waits for them all. The mutex lets only one thread at a time
 * into the shared sink. Stopping is just a flag: `work` must look at it to end early.
 */
#include "WorkerCrew.h"

#include "BatchConnection.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace kelmora {

// One worker's progress, passed on to the crew.
class WorkerCrew::Sink final : public ProgressSink {
public:
    Sink(WorkerCrew &crew, std::size_t worker) : crew_(crew), worker_(worker) {}
    void progress(std::uint64_t done, std::uint64_t) override { crew_.progress(worker_, done); }
    void paused(const std::string &reason) override { crew_.paused(reason); }

private:
    WorkerCrew &crew_;
    std::size_t worker_;
};

WorkerCrew::WorkerCrew(ProgressSink *sink, std::uint64_t total, std::size_t workers)
    : sink_(sink), total_(total), done_(workers, 0)
{
}

void WorkerCrew::progress(std::size_t worker, std::uint64_t done)
{
    const std::lock_guard lock(mutex_);
    // A worker reports its running total, which replaces the last one: {300, 200} becomes {300,
    // 250} and 550 is shown. The total is raised to the sum when it was set too low.
    done_[worker] = done;
    std::uint64_t sum = 0;
    for (const std::uint64_t rows : done_)
        sum += rows;
    if (sink_ != nullptr)
        sink_->progress(sum, std::max(sum, total_));
}

void WorkerCrew::paused(const std::string &reason)
{
    const std::lock_guard lock(mutex_);
    if (sink_ != nullptr)
        sink_->paused(reason);
}

void WorkerCrew::fail(std::exception_ptr error)
{
    {
        const std::lock_guard lock(mutex_);
        // Only the first error is kept.
        if (!error_)
            error_ = std::move(error);
    }
    stop_ = true;
}

std::exception_ptr WorkerCrew::run(const ConnectionSettings &login, const std::function<void(Worker &)> &work,
                                   const std::atomic<bool> *cancel, const std::function<void()> &lead)
{
    std::atomic<std::size_t> running{done_.size()};
    std::vector<std::jthread> threads;
    threads.reserve(done_.size());
    // A thread that cannot start stops the ones started (their destructors
    // wait for them) before the error goes on.
    struct StopUnlessStarted {
        std::atomic<bool> &stop;
        bool started = false;
        // Declared after `threads` and so destroyed before it: the flag is set before the threads
        // are joined.
        ~StopUnlessStarted()
        {
            if (!started)
                stop = true;
        }
    } starting{stop_};
    for (std::size_t i = 0; i < done_.size(); ++i)
        threads.emplace_back([&, i] {
            try {
                const ClientThreadScope scope(ClientLibrary::load(ClientLibrary::DefaultFileName));
                BatchConnection connection(login);
                Sink sink(*this, i);
                Worker worker{i, connection, sink, stop_};
                work(worker);
            } catch (...) {
                fail(std::current_exception());
            }
            // Reached after a failure too; otherwise the watcher would never end.
            --running;
        });
    starting.started = true;
    // The caller's cancel reaches the workers through the crew's flag.
    std::jthread watcher([&] {
        while (running > 0) {
            if (cancel != nullptr && cancel->load())
                stop_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    if (lead) {
        try {
            lead();
        } catch (...) {
            fail(std::current_exception());
        }
    }
    for (std::jthread &thread : threads)
        thread.join();
    watcher.join();
    // Read without the lock, since every thread that could write it has been joined.
    return error_;
}

} // namespace kelmora
