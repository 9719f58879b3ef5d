// Helper threads kept from call to call, for the grid search's passes. Starting a thread costs
// tens of microseconds, and on a virtual machine a new thread may not run for a millisecond, as
// long as a whole search of 20,000 points a set takes; a kept helper woken from its wait starts
// within tens of microseconds. Idle helpers wait on a condition variable and take no processor
// time; the pool's owner joins them when it is destroyed (a plug-in when it is unloaded).
#ifndef MEXPLUGINS_GEOMETRY_WORKER_POOL_H
#define MEXPLUGINS_GEOMETRY_WORKER_POOL_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "column_threads.h"

#ifndef _WIN32
#include <unistd.h>
#endif
#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace geometry {

class WorkerPool {
public:
    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { stop(); }

    // Ends and joins the helpers; a later run starts new ones. A plug-in calls it from its
    // mexAtExit function: joining threads from a library's static destructors can deadlock
    // where the loader holds a lock while it unloads the library (Windows).
    void stop() {
        // In a forked child the helpers were the parent's: there is nothing to join.
        if (state_ == nullptr || owner_ != processId()) return;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->quit = true;
            state_->posted.fetch_add(1, std::memory_order_release);  // ends a watch at once
        }
        for (unsigned h = 0; h < state_->started; ++h) state_->wakes[h].notify_one();
        for (unsigned h = 0; h < state_->started; ++h) state_->helpers[h].join();
        delete state_;
        state_ = nullptr;
    }

    // Calls task(t) for t from 0 to threads - 1 (at most kMaxThreads), t = 0 on the calling
    // thread and the others on kept helpers, and returns once all that took part have ended. A
    // helper that cannot be had (it cannot be started, another call holds the helpers, or it
    // wakes only after the calling thread has finished its part) is left out: its task is not
    // called, so that a helper slow to wake never holds the call up. The task must not throw.
    template <typename Task>
    void run(unsigned threads, Task& task) {
        threads = std::min(threads, kMaxThreads);
        if (threads > 1) {
            std::unique_lock<std::mutex> use(use_, std::try_to_lock);
            const unsigned helpers = use.owns_lock() ? std::min(threads - 1, ready(threads - 1)) : 0;
            if (helpers > 0) {
                State& s = *state_;
                keepOffCaller(s);
                {
                    std::lock_guard<std::mutex> lock(s.mutex);
                    s.call = [](void* t, unsigned index) { (*static_cast<Task*>(t))(index); };
                    s.task = &task;
                    s.active = helpers;
                    s.wanted = helpers;
                    s.open = true;
                    s.entered = 0;
                    s.finished.store(0, std::memory_order_relaxed);
                    s.posted.store(++s.generation, std::memory_order_release);
                }
                wakeWanted(s);
                task(0u);
                unsigned entered;
                {
                    std::lock_guard<std::mutex> lock(s.mutex);
                    s.open = false;
                    entered = s.entered;
                }
                // The helpers that took part mostly end within microseconds of this thread; one
                // that sleeps to wait for them takes tens of microseconds to wake, so it polls a
                // while.
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kPollMicroseconds);
                while (s.finished.load(std::memory_order_acquire) != entered &&
                       std::chrono::steady_clock::now() < until) {
                }
                std::unique_lock<std::mutex> lock(s.mutex);
                s.done.wait(lock, [&s, entered] { return s.finished.load(std::memory_order_acquire) == entered; });
                return;
            }
        }
        task(0u);
    }

    // Wakes up to threads - 1 helpers (starting them where needed) without a task: one woken
    // from a long sleep takes tens of microseconds to run, which a call spends on its own
    // preparations if it rouses them first. Nothing where another call holds the helpers.
    void rouse(unsigned threads) {
        threads = std::min(threads, kMaxThreads);
        if (threads <= 1) return;
        std::unique_lock<std::mutex> use(use_, std::try_to_lock);
        if (!use.owns_lock() || ready(threads - 1) == 0) return;
        State& s = *state_;
        keepOffCaller(s);
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.active = 0;
            s.wanted = threads - 1;
            s.open = false;
            s.posted.store(++s.generation, std::memory_order_release);
        }
        wakeWanted(s);
    }

    // Tests: the helpers started so far.
    unsigned started() const { return state_ == nullptr ? 0 : state_->started; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wakes[kMaxThreads];  // one per helper: only those wanted wake
        std::condition_variable done;
        std::thread helpers[kMaxThreads];
        unsigned started = 0;
        unsigned generation = 0;
        std::atomic<unsigned> posted{0};    // generation, for helpers watching without the lock
        unsigned active = 0;                // helpers 1 to active may take part in the current task
        unsigned wanted = 0;                // helpers 1 to wanted are woken for it (and watch after)
        bool open = false;                  // whether helpers may still join it
        unsigned entered = 0;               // the helpers that joined it
        std::atomic<unsigned> finished{0};  // of those, the ones done
        bool quit = false;
        void (*call)(void*, unsigned) = nullptr;
        void* task = nullptr;
#ifdef __linux__
        cpu_set_t placed;        // the processors the helpers were last allowed
        unsigned placedFor = 0;  // the helpers that were
#endif
    };

    // A helper woken on the caller's processor takes it over (the scheduler favours the woken
    // thread) and the caller waits until the helper has done nearly everything alone: the
    // helpers may run on every processor the caller may, except the one it is on.
    static void keepOffCaller(State& s) {
#ifdef __linux__
        const int cpu = sched_getcpu();
        cpu_set_t allowed;
        if (cpu < 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
        if (!CPU_ISSET(cpu, &allowed) || CPU_COUNT(&allowed) < 2) return;
        CPU_CLR(cpu, &allowed);
        if (s.placedFor == s.started && CPU_EQUAL(&allowed, &s.placed)) return;
        for (unsigned h = 0; h < s.started; ++h)
            pthread_setaffinity_np(s.helpers[h].native_handle(), sizeof allowed, &allowed);
        s.placed = allowed;
        s.placedFor = s.started;
#else
        (void)s;
#endif
    }

    static void wakeWanted(State& s) {
        for (unsigned h = 0; h < s.wanted && h < s.started; ++h) s.wakes[h].notify_one();
    }

    static long processId() {
#ifdef _WIN32
        return 0;
#else
        return static_cast<long>(getpid());
#endif
    }

    // The helpers of this process, at least `wanted` of them where they can be started; how
    // many there are. After a fork the parent's state is left as it is (its helpers do not
    // exist here and its locks may be held): the child starts its own.
    unsigned ready(unsigned wanted) {
        const long process = processId();
        if (state_ == nullptr || owner_ != process) {
            state_ = new (std::nothrow) State;
            owner_ = process;
            if (state_ == nullptr) return 0;
        }
        State& s = *state_;
        while (s.started < wanted) {
            try {
                s.helpers[s.started] = std::thread(serve, &s, s.started + 1, s.generation);
            } catch (...) {
                break;
            }
            ++s.started;
        }
        return s.started;
    }

    // Helper `index`, started while no task was posted: `seen` is the last generation.
    static void serve(State* state, unsigned index, unsigned seen) {
        State& s = *state;
        std::unique_lock<std::mutex> lock(s.mutex);
        bool wanted = true;  // started for a call
        for (;;) {
            // A call posts its tasks one after another (sorting, then the two passes): a helper
            // it wanted watches for the next a while before it sleeps, since one woken from
            // sleep may take tens of microseconds or more to run. The others sleep at once, so
            // as not to take the processors of those that work.
            if (wanted && s.generation == seen && !s.quit) {
                lock.unlock();
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kWatchMicroseconds);
                while (s.posted.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until) {
                }
                lock.lock();
            }
            s.wakes[index - 1].wait(lock, [&] { return s.quit || s.generation != seen; });
            if (s.quit) return;
            seen = s.generation;
            wanted = index <= s.wanted;
            if (index > s.active || !s.open) continue;
            ++s.entered;
            void (*call)(void*, unsigned) = s.call;
            void* task = s.task;
            lock.unlock();
            call(task, index);
            lock.lock();
            s.finished.fetch_add(1, std::memory_order_acq_rel);
            if (!s.open && s.finished.load(std::memory_order_relaxed) == s.entered) s.done.notify_one();
        }
    }

    static constexpr int kPollMicroseconds = 100;
    static constexpr int kWatchMicroseconds = 300;

    std::mutex use_;  // held by the call whose task the helpers run
    State* state_ = nullptr;
    long owner_ = 0;
};

// task(t) for t from 0 to threads - 1 as WorkerPool::run does: on the pool's helpers, or
// without a pool on threads started for the call (one that cannot be started is left out).
template <typename Task>
void runOnThreads(WorkerPool* pool, unsigned threads, Task& task) {
    threads = std::max(1u, std::min(threads, kMaxThreads));
    if (pool != nullptr) {
        pool->run(threads, task);
        return;
    }
    std::thread helpers[kMaxThreads];
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers[t] = std::thread([&task, t] { task(t); });
        } catch (...) {
        }
    }
    task(0u);
    for (unsigned t = 1; t < threads; ++t) {
        if (helpers[t].joinable()) helpers[t].join();
    }
}

}  // namespace geometry

#endif
