// How many threads a kernel may take (allowedThreads), shared by the dense fills and the pair
// search; and large dense fills split by columns over them: each thread writes its own range of
// columns and reads only the inputs, and none calls the host. Small results stay on the calling
// thread, where starting a thread would cost more than it saves.
#ifndef MEXPLUGINS_GEOMETRY_COLUMN_THREADS_H
#define MEXPLUGINS_GEOMETRY_COLUMN_THREADS_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace geometry {

// Each thread gets at least this much of the result to write.
constexpr size_t kBytesPerThread = size_t{4} << 20;
constexpr unsigned kMaxThreads = 8;

// The thread cap a user set with OMP_NUM_THREADS, as numerical libraries honour it: its leading
// positive whole number, or kMaxThreads when unset or not such a number.
inline unsigned threadLimit(const char* setting) {
    if (setting == nullptr) return kMaxThreads;
    while (*setting == ' ') ++setting;
    unsigned value = 0;
    const char* digit = setting;
    for (; *digit >= '0' && *digit <= '9' && value <= kMaxThreads; ++digit)
        value = value * 10 + static_cast<unsigned>(*digit - '0');
    if (digit == setting || value == 0) return kMaxThreads;
    return std::min(value, kMaxThreads);
}

// Processors this process may run on: its affinity (taskset, cgroups' cpusets), not the
// machine's count.
inline unsigned usableProcessors() {
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// The limit a caller set at run time (setThreadLimit), 0 for none.
inline std::atomic<unsigned>& threadSetting() {
    static std::atomic<unsigned> setting{0};
    return setting;
}

// From the next call on, kernels take at most `threads` threads (0: no limit of this kind).
inline void setThreadLimit(unsigned threads) {
    threadSetting().store(std::min(threads, kMaxThreads), std::memory_order_relaxed);
}

// Threads a kernel may take: as many as the processors the process may use, OMP_NUM_THREADS and
// the limit set at run time allow, at most kMaxThreads.
inline unsigned allowedThreads() {
    const unsigned set = threadSetting().load(std::memory_order_relaxed);
    const unsigned limit = std::min(threadLimit(std::getenv("OMP_NUM_THREADS")), set > 0 ? set : kMaxThreads);
    return std::min(usableProcessors(), limit);
}

// Calls fill(first, last) over ranges of columns that together cover 0 to N - 1, for a result
// of `bytes` bytes: the calling thread takes the first range, helper threads the others. A
// helper that cannot be started leaves its range to the calling thread. fill must not throw.
template <typename Fill>
void fillColumnRanges(int32_t N, size_t bytes, Fill fill) {
    const size_t wanted = std::min<size_t>({allowedThreads(), bytes / kBytesPerThread, static_cast<size_t>(N)});
    const auto parts = static_cast<int32_t>(std::max<size_t>(wanted, 1));
    if (parts == 1) {
        fill(0, N);
        return;
    }
    auto start = [N, parts](int32_t part) { return static_cast<int32_t>(static_cast<int64_t>(N) * part / parts); };
    std::thread helpers[kMaxThreads];
    for (int32_t part = 1; part < parts; ++part) {
        try {
            helpers[part] = std::thread(fill, start(part), start(part + 1));
        } catch (...) {
            fill(start(part), start(part + 1));
        }
    }
    fill(0, start(1));
    for (int32_t part = 1; part < parts; ++part) {
        if (helpers[part].joinable()) helpers[part].join();
    }
}

}  // namespace geometry

#endif
