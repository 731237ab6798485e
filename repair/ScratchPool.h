#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace kelmora {

// Scratch objects that a thread reuses from one call to the next, without a
// thread_local object of its own. With MinGW-w64's emulated thread-local
// storage, the destructor of a thread_local object may run after its storage
// was freed when the thread ends, which corrupts the heap of every other
// thread: a worker thread that repaired text could then crash the program or
// change another thread's results. So the objects live in one list for the
// whole process, and a thread keeps only a plain pointer to the one it used
// last. A call claims that one for its duration (one atomic exchange), or
// else any free one, or a new one; a thread that ends leaves its object free
// for the next. There are never more objects than calls that ran at once.
template <typename T>
class ScratchPool {
    struct Slot {
        std::atomic<bool> busy{true};
        T value;
    };

public:
    class Lease {
    public:
        explicit Lease(Slot &slot) : slot_(slot) {}
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        ~Lease() { slot_.busy.store(false, std::memory_order_release); }

        T &operator*() const { return slot_.value; }

    private:
        Slot &slot_;
    };

    static Lease claim()
    {
        // A plain pointer needs nothing done when the thread ends.
        thread_local Slot *last = nullptr;
        if (last == nullptr || last->busy.exchange(true, std::memory_order_acquire))
            last = &instance().anyFree();
        return Lease(*last);
    }

private:
    static ScratchPool &instance()
    {
        static ScratchPool pool;
        return pool;
    }

    // A free slot, marked busy: one that a thread left, or a new one.
    Slot &anyFree()
    {
        const std::lock_guard lock(mutex_);
        for (const auto &slot : slots_) {
            if (!slot->busy.exchange(true, std::memory_order_acquire))
                return *slot;
        }
        return *slots_.emplace_back(std::make_unique<Slot>());
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<Slot>> slots_;
};

} // namespace kelmora
