// Dense fills of spangrid and offsetgrid: plain loops the compiler vectorises (built with
// -ftree-vectorize -fno-math-errno). Each kernel is compiled twice, for the baseline processor
// and for AVX2, and the wider form is chosen at run time. Both forms do the same IEEE
// operations element by element without fused multiply-add, so they write the same bits.
#ifndef MEXPLUGINS_GEOMETRY_DENSE_KERNELS_H
#define MEXPLUGINS_GEOMETRY_DENSE_KERNELS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "distance.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DENSE_KERNELS_X86 1
#define DENSE_KERNELS_INLINE __attribute__((always_inline)) inline
#else
#define DENSE_KERNELS_INLINE inline
#endif

namespace geometry {

// Distances from one point p of the second set to the M points of the first set (coordinates
// x, y, z column by column). 1-D writes the absolute difference. Returns how many plain sums
// fell outside the range where the plain formula is exact; those elements need redoing.
template <int D>
DENSE_KERNELS_INLINE int32_t denseColumn(double* __restrict out, const double* __restrict x, const double* __restrict y,
                                         const double* __restrict z, const double* p, int32_t M) {
    const double px = p[0];
    if (D == 1) {
        for (int32_t i = 0; i < M; ++i) out[i] = std::fabs(px - x[i]);
        return 0;
    }
    const double py = p[1];
    const double pz = D == 3 ? p[2] : 0.0;
    int32_t suspect = 0;
    for (int32_t i = 0; i < M; ++i) {
        const double dx = px - x[i];
        const double dy = py - y[i];
        double s = dy * dy + dx * dx;
        if (D == 3) {
            const double dz = pz - z[i];
            s = s + dz * dz;
        }
        out[i] = std::sqrt(s);
        suspect += s < kSafeLow;
        suspect += s > std::numeric_limits<double>::max();
    }
    return suspect;
}

// The fills write the columns first to last - 1 of the M-by-N results (a range of the second
// set's points), so that separate threads can take separate ranges.
template <int D>
DENSE_KERNELS_INLINE void distanceFillBody(double* out, const double* X1, const double* X2, int32_t M, int32_t N,
                                           int32_t first, int32_t last) {
    const auto m = static_cast<size_t>(M);
    const auto n = static_cast<size_t>(N);
    const double* x = X1;
    const double* y = D >= 2 ? X1 + m : X1;
    const double* z = D >= 3 ? X1 + 2 * m : X1;
    for (auto j = static_cast<size_t>(first); j < static_cast<size_t>(last); ++j) {
        double p[3] = {X2[j], D >= 2 ? X2[j + n] : 0.0, D >= 3 ? X2[j + 2 * n] : 0.0};
        double* column = out + j * m;
        if (denseColumn<D>(column, x, y, z, p, M) == 0) continue;
        // Rare: a square overflowed or underflowed; redo the column's elements one by one.
        for (int32_t i = 0; i < M; ++i) {
            const double dx = p[0] - x[i];
            const double dy = D >= 2 ? p[1] - y[i] : 0.0;
            const double dz = D >= 3 ? p[2] - z[i] : 0.0;
            column[i] = distance<D>(dx, dy, dz);
        }
    }
}

DENSE_KERNELS_INLINE void differenceFillBody(double* __restrict DX, double* __restrict DY, const double* X1,
                                             const double* X2, int32_t M, int32_t N, int32_t first, int32_t last) {
    const auto m = static_cast<size_t>(M);
    const auto n = static_cast<size_t>(N);
    const double* __restrict x = X1;
    const double* __restrict y = X1 + m;
    for (auto j = static_cast<size_t>(first); j < static_cast<size_t>(last); ++j) {
        const double x2 = X2[j];
        const double y2 = X2[j + n];
        double* __restrict dx = DX + j * m;
        double* __restrict dy = DY + j * m;
        for (size_t i = 0; i < m; ++i) {
            dx[i] = x2 - x[i];
            dy[i] = y2 - y[i];
        }
    }
}

// The portable forms.
template <int D>
void distanceFillBaseline(double* out, const double* X1, const double* X2, int32_t M, int32_t N, int32_t first,
                          int32_t last) {
    distanceFillBody<D>(out, X1, X2, M, N, first, last);
}
inline void differenceFillBaseline(double* DX, double* DY, const double* X1, const double* X2, int32_t M, int32_t N,
                                   int32_t first, int32_t last) {
    differenceFillBody(DX, DY, X1, X2, M, N, first, last);
}

#ifdef DENSE_KERNELS_X86
template <int D>
__attribute__((target("avx2"))) void distanceFillAvx2(double* out, const double* X1, const double* X2, int32_t M,
                                                      int32_t N, int32_t first, int32_t last) {
    distanceFillBody<D>(out, X1, X2, M, N, first, last);
}
__attribute__((target("avx2"))) inline void differenceFillAvx2(double* DX, double* DY, const double* X1,
                                                               const double* X2, int32_t M, int32_t N, int32_t first,
                                                               int32_t last) {
    differenceFillBody(DX, DY, X1, X2, M, N, first, last);
}
#endif

inline bool hasAvx2() {
#ifdef DENSE_KERNELS_X86
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

// out[i + j*M] = distance between point i of X1 and point j of X2, for the columns j from first
// to last - 1.
template <int D>
void distanceFill(double* out, const double* X1, const double* X2, int32_t M, int32_t N, int32_t first,
                  int32_t last) {
#ifdef DENSE_KERNELS_X86
    if (hasAvx2()) return distanceFillAvx2<D>(out, X1, X2, M, N, first, last);
#endif
    distanceFillBaseline<D>(out, X1, X2, M, N, first, last);
}

// DX[i + j*M] = X2x[j] - X1x[i], DY likewise, in storage order, for the columns first to last - 1.
inline void differenceFill(double* DX, double* DY, const double* X1, const double* X2, int32_t M, int32_t N,
                           int32_t first, int32_t last) {
#ifdef DENSE_KERNELS_X86
    if (hasAvx2()) return differenceFillAvx2(DX, DY, X1, X2, M, N, first, last);
#endif
    differenceFillBaseline(DX, DY, X1, X2, M, N, first, last);
}

}  // namespace geometry

#endif
