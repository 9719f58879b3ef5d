// Advice to back a large block with huge pages where the system offers them on request: filling
// a fresh matrix of tens of megabytes otherwise takes a page fault every 4 KiB, which costs more
// than computing its values. Free of host types.
#ifndef MEXPLUGINS_GEOMETRY_HUGE_PAGES_H
#define MEXPLUGINS_GEOMETRY_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace geometry {

// Below this size the pages are few and a huge page would not fill.
constexpr size_t kHugeOutputBytes = size_t{4} << 20;
constexpr size_t kHugePageBytes = size_t{2} << 20;

inline void adviseHugePages(void* block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = kHugePageBytes;
    const auto start = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHuge - 1);
    // Advice only: where it is refused, the pages are ordinary ones.
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

// Bytes of M*N pairs at `perPair` bytes each, or the largest size_t when they do not fit one
// (where size_t has 32 bits, 65536 by 65537 pairs already wrap).
inline size_t pairBytes(int64_t M, int64_t N, size_t perPair) {
    const auto pairs = static_cast<uint64_t>(M) * static_cast<uint64_t>(N);  // below 2^62
    if (pairs > std::numeric_limits<size_t>::max() / perPair) return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(pairs) * perPair;
}

}  // namespace geometry

#endif
