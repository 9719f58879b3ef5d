// Large dense fills split by columns over the machine's cores (at most 8, and at most what
// OMP_NUM_THREADS allows): each thread writes its own range
// of columns and reads only the inputs, and none calls the host. Small results stay on the
// calling thread, where starting a thread would cost more than it saves.
#ifndef MEXPLUGINS_GEOMETRY_COLUMN_THREADS_H
#define MEXPLUGINS_GEOMETRY_COLUMN_THREADS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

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

// Calls fill(first, last) over ranges of columns that together cover 0 to N - 1, for a result
// of `bytes` bytes: the calling thread takes the first range, helper threads the others. A
// helper that cannot be started leaves its range to the calling thread. fill must not throw.
template <typename Fill>
void fillColumnRanges(int32_t N, size_t bytes, Fill fill) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned limit = threadLimit(std::getenv("OMP_NUM_THREADS"));
    const size_t wanted = std::min<size_t>({cores, limit, bytes / kBytesPerThread, static_cast<size_t>(N)});
    const auto parts = static_cast<int32_t>(std::max<size_t>(wanted, 1));
    if (parts == 1) {
        fill(0, N);
        return;
    }
    auto start = [N, parts](int32_t part) {
        return static_cast<int32_t>(static_cast<int64_t>(N) * part / parts);
    };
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
