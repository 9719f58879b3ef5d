// Full double matrices that the entry fills completely: large ones come from a block of the
// plug-in's own, advised to use huge pages where the system offers them on request, then given
// to the array. Filling a fresh matrix of tens of megabytes otherwise takes a page fault every
// 4 KiB, which costs more than computing its values (4000-by-4000 from Octave: about half the
// time of the call).
#ifndef MEXPLUGINS_GEOMETRY_FULL_OUTPUT_H
#define MEXPLUGINS_GEOMETRY_FULL_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "mex.h"

namespace geometry {

// Below this size the pages are few and a huge page would not fill.
constexpr size_t kHugeOutputBytes = size_t{4} << 20;

inline void adviseHugePages(void* block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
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

// An M-by-N real double matrix in *out whose every element the caller writes; its values until
// then are undefined.
inline double* createFilledMatrix(mxArray** out, mwSize M, mwSize N) {
    const size_t bytes = pairBytes(M, N, sizeof(double));
    if (bytes == std::numeric_limits<size_t>::max()) mexErrMsgTxt("Out of memory.");
    if (bytes < kHugeOutputBytes) {
        *out = mxCreateDoubleMatrix(M, N, mxREAL);
        return mxGetPr(*out);
    }
    auto* values = static_cast<double*>(mxMalloc(bytes));
    if (values == nullptr) mexErrMsgTxt("Out of memory.");
    adviseHugePages(values, bytes);
    *out = mxCreateDoubleMatrix(0, 0, mxREAL);
    mxSetPr(*out, values);
    mxSetM(*out, M);
    mxSetN(*out, N);
    return values;
}

}  // namespace geometry

#endif
