#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelmora::dump {

// A few threads taking tasks in the order they were given. Tasks left when
// the pool goes are run first: each holds a promise someone may wait on.
class TaskPool {
public:
    explicit TaskPool(unsigned threads)
    {
        for (unsigned k = 0; k < threads; ++k)
            threads_.emplace_back([this] { work(); });
    }
    ~TaskPool()
    {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        ready_.notify_all();
    }
    TaskPool(const TaskPool &) = delete;
    TaskPool &operator=(const TaskPool &) = delete;

    void submit(std::function<void()> task)
    {
        {
            const std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    // Last, so that the threads are joined before the queue goes.
    std::vector<std::jthread> threads_;
};

} // namespace kelmora::dump
