#pragma once

#include <atomic>
#include <thread>

/** An integer spin flag taken by compare-and-swap from 0 to 1 and released by storing 0.

    The audio thread only ever tries once; every other thread waits: one attempt, twenty more, then
    attempts with a yield of its time slice in between until one succeeds. */
class SpinFlag
{
public:
    bool tryLock() noexcept
    {
        int expected = 0;
        return flag.compare_exchange_strong (expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }

    void lockWaiting() noexcept
    {
        if (tryLock())
            return;
        for (int i = 0; i < 20; ++i)
            if (tryLock())
                return;
        for (;;)
        {
            std::this_thread::yield();
            if (tryLock())
                return;
        }
    }

    void unlock() noexcept { flag.exchange (0, std::memory_order_release); }

    bool isTaken() const noexcept { return flag.load (std::memory_order_relaxed) != 0; }

private:
    std::atomic<int> flag { 0 };
    static_assert (std::atomic<int>::is_always_lock_free);
};

/** Holds a SpinFlag taken in the waiting manner for the lifetime of the scope. */
class ScopedSpinLock
{
public:
    explicit ScopedSpinLock (SpinFlag& f) noexcept : flag (f) { flag.lockWaiting(); }
    ~ScopedSpinLock() { flag.unlock(); }

    ScopedSpinLock (const ScopedSpinLock&) = delete;
    ScopedSpinLock& operator= (const ScopedSpinLock&) = delete;

private:
    SpinFlag& flag;
};
