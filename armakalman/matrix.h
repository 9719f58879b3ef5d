// Dense matrix helpers of the Kalman cores. Matrices are caller-owned doubles stored row by row:
// element (i, j) of an r-by-c matrix at i*c + j, each operand with its own column count as stride.
//
// The helpers never allocate and keep no host types: a dimension mismatch writes nothing and
// returns false, and the caller raises kDimensionMismatch. They are inline so that a core built
// for a fixed state dimension gets fully unrolled loops doing the very same operations in the same
// order as the general build.
#ifndef ARMAKALMAN_MATRIX_H
#define ARMAKALMAN_MATRIX_H

#include <cstddef>
#include <cstdint>

namespace armakalman {

constexpr const char* kDimensionMismatch = "matrix dimension mismatch!";

inline std::size_t cell(int32_t i, int32_t cols, int32_t j) {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(j);
}

// Z = A B over the rowsZ-by-colsZ result; each element sums from 0.0 in ascending k.
inline bool matrixMultiply(const double* A, int32_t rowsA, int32_t colsA, const double* B, int32_t rowsB, int32_t colsB,
                           double* Z, int32_t rowsZ, int32_t colsZ) {
    (void)rowsA;
    if (colsA != rowsB) return false;
    for (int32_t i = 0; i < rowsZ; ++i) {
        for (int32_t j = 0; j < colsZ; ++j) {
            double sum = 0.0;
            for (int32_t k = 0; k < colsA; ++k) sum += A[cell(i, colsA, k)] * B[cell(k, colsB, j)];
            Z[cell(i, colsZ, j)] = sum;
        }
    }
    return true;
}

// Z = A + B over rowsA-by-colsA; Z strided by colsZ.
inline bool matrixAdd(const double* A, int32_t rowsA, int32_t colsA, const double* B, int32_t rowsB, int32_t colsB,
                      double* Z, int32_t rowsZ, int32_t colsZ) {
    (void)rowsZ;
    if (colsA != colsB || rowsA != rowsB) return false;
    for (int32_t i = 0; i < rowsA; ++i)
        for (int32_t j = 0; j < colsA; ++j) Z[cell(i, colsZ, j)] = A[cell(i, colsA, j)] + B[cell(i, colsB, j)];
    return true;
}

// Z = A - B over rowsA-by-colsA; Z strided by colsZ.
inline bool matrixSubtract(const double* A, int32_t rowsA, int32_t colsA, const double* B, int32_t rowsB, int32_t colsB,
                           double* Z, int32_t rowsZ, int32_t colsZ) {
    (void)rowsZ;
    if (colsA != colsB || rowsA != rowsB) return false;
    for (int32_t i = 0; i < rowsA; ++i)
        for (int32_t j = 0; j < colsA; ++j) Z[cell(i, colsZ, j)] = A[cell(i, colsA, j)] - B[cell(i, colsB, j)];
    return true;
}

// B = k A.
inline void matrixMultiplyConst(const double* A, int32_t rows, int32_t cols, double* B, double k) {
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j) B[cell(i, cols, j)] = A[cell(i, cols, j)] * k;
}

// B = A^T; B is cols-by-rows.
inline void matrixTranspose(const double* A, int32_t rows, int32_t cols, double* B) {
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j) B[cell(j, rows, i)] = A[cell(i, cols, j)];
}

}  // namespace armakalman

#endif
