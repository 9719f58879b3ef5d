// The pairs of two point sets within a cut-off, column by column (points of the second set), rows
// ascending within a column: the fill of spangridcut, free of host types.
//
// Two searches give the same entries, bit for bit:
//   - all pairs: every point of the first set is tested against each point of the second (the
//     vector filter of pair_filter.h, then the scalar test for the marked rows);
//   - a uniform grid over the first set with cells slightly wider than the cut-off: a point of
//     the second set is tested only against the points in its cell and the neighbouring cells.
// Both decide with CutoffTest, the one authority, on the same differences; the grid only skips
// pairs that provably fail. The grid is used where it is exact (finite cut-off below 2^511,
// a finite bounding box) and where its estimated cost is well below that of all pairs.
//
// Why neighbouring cells suffice: a passing pair has |x2 - x1| <= cutoff * (1 + 2^-50) on every
// axis (the distance is never below the largest difference by more than 2^-52 of it), the cell
// width is at least cutoff * (1 + 2^-20), and with at most 2^26 cells per axis the rounding of
// the cell coordinate (x - low) * (1 / width) is below 2^-24; so the two cell coordinates differ
// by less than 1 and the floors by at most 1. The floor is monotone in x, so the first set's
// cells run from 0 to that of its largest coordinate.
#ifndef MEXPLUGINS_GEOMETRY_PAIR_SEARCH_H
#define MEXPLUGINS_GEOMETRY_PAIR_SEARCH_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "distance.h"
#include "pair_filter.h"

namespace geometry {

// One stored pair of a column: the row (point of the first set) and its value.
struct Entry {
    int32_t row;
    double value;
};

enum class SearchMode { Automatic, AllPairs, Grid };

template <int D>
class PairSearch {
public:
    // Problems smaller than this many pairs are not worth a grid.
    static constexpr double kSmallProblem = 4096.0;
    static constexpr double kMaxCellsPerAxis = 67108864.0;  // 2^26
    static constexpr int32_t kSpareCells = 1024;

    // Plans the search; nothing is allocated. `mode` forces a search for tests and benchmarks
    // (Grid still falls back to all pairs where the grid would not be exact).
    PairSearch(const double* X1, int32_t M, const double* X2, int32_t N, double cutoff, double zeroValue,
               SearchMode mode = SearchMode::Automatic)
        : X1_(X1), X2_(X2), M_(M), N_(N), zeroValue_(zeroValue), test_(cutoff), mode_(mode) {
        for (int d = 0; d < pairfilter::kMaxDims; ++d) first_.c[d] = X1;
        for (int d = 0; d < D; ++d) first_.c[d] = X1 + static_cast<size_t>(d) * static_cast<size_t>(M);
        none_ = M == 0 || N == 0 || std::isnan(cutoff) || cutoff < 0.0;
        if (!none_ && mode != SearchMode::AllPairs) planGrid(cutoff);
    }

    // Whether no pair can pass: every column is empty and nothing needs preparing.
    bool nonePass() const { return none_; }
    bool usesGrid() const { return grid_; }

    // Bytes of working memory that prepare() needs; suitably aligned by any allocator.
    size_t workBytes() const {
        if (none_) return 0;
        size_t bytes = bitsWords() * sizeof(uint64_t);
        if (grid_) {
            bytes += static_cast<size_t>(finite_) * D * sizeof(double);
            bytes += (static_cast<size_t>(cellCount_) + 1) * sizeof(int32_t);
            bytes += static_cast<size_t>(finite_) * sizeof(int32_t);
        }
        return bytes;
    }

    // Builds the grid (when planned) in `work` and settles on the search.
    void prepare(void* work) {
        if (none_) return;
        auto* bytes = static_cast<unsigned char*>(work);
        bits_ = reinterpret_cast<uint64_t*>(bytes);
        bytes += bitsWords() * sizeof(uint64_t);
        if (!grid_) return;
        coords_ = reinterpret_cast<double*>(bytes);
        bytes += static_cast<size_t>(finite_) * D * sizeof(double);
        cellStart_ = reinterpret_cast<int32_t*>(bytes);
        bytes += (static_cast<size_t>(cellCount_) + 1) * sizeof(int32_t);
        perm_ = reinterpret_cast<int32_t*>(bytes);
        buildGrid();
        if (mode_ == SearchMode::Automatic && !gridPays()) grid_ = false;
    }

    // The entries of column j in ascending rows, written to `out` (room for M entries).
    int32_t column(int32_t j, Entry* out) const {
        if (none_) return 0;
        double p[pairfilter::kMaxDims] = {0.0, 0.0, 0.0};
        for (int d = 0; d < D; ++d) p[d] = X2_[j + static_cast<size_t>(d) * static_cast<size_t>(N_)];
        return grid_ ? gridColumn(p, out) : allPairsColumn(p, out);
    }

private:
    size_t bitsWords() const { return static_cast<size_t>(pairfilter::maskWords(M_)) + 1; }

    // The one test on the differences of a marked pair; stores it when it passes.
    inline void consider(const pairfilter::Points& X, int32_t pos, int32_t row, const double* p, Entry* out,
                         int32_t& k) const {
        const double dx = p[0] - X.c[0][pos];
        const double dy = D >= 2 ? p[1] - X.c[1][pos] : 0.0;
        const double dz = D >= 3 ? p[2] - X.c[2][pos] : 0.0;
        double value;
        if (!test_.passes(dx, dy, dz, value)) return;
        out[k].row = row;
        out[k].value = value == 0.0 ? zeroValue_ : value;
        ++k;
    }

    int32_t allPairsColumn(const double* p, Entry* out) const {
        filter_(first_, p, M_, test_.filter, bits_);
        int32_t k = 0;
        const int32_t words = pairfilter::maskWords(M_);
        for (int32_t w = 0; w < words; ++w) {
            for (uint64_t word = bits_[w]; word != 0; word &= word - 1) {
                const int32_t i = w * 64 + __builtin_ctzll(word);
                consider(first_, i, i, p, out, k);
            }
        }
        return k;
    }

    // Cell coordinate of x on axis d, before the floor.
    inline double cellCoordinate(int d, double x) const { return (x - low_[d]) * inverse_[d]; }

    void planGrid(double cutoff) {
        if (!(cutoff < kHugeCutoff)) return;
        if (mode_ == SearchMode::Automatic && static_cast<double>(M_) * static_cast<double>(N_) < kSmallProblem) return;
        // Bounding box of the points with finite coordinates; the others never pass a finite cut-off.
        finite_ = 0;
        for (int d = 0; d < D; ++d) {
            low_[d] = kInf;
            high_[d] = -kInf;
        }
        for (int32_t i = 0; i < M_; ++i) {
            if (!finitePoint(i)) continue;
            ++finite_;
            for (int d = 0; d < D; ++d) {
                low_[d] = std::fmin(low_[d], first_.c[d][i]);
                high_[d] = std::fmax(high_[d], first_.c[d][i]);
            }
        }
        if (finite_ == 0) {
            none_ = true;
            return;
        }
        double extent[pairfilter::kMaxDims];
        for (int d = 0; d < D; ++d) {
            extent[d] = high_[d] - low_[d];
            if (!std::isfinite(extent[d])) return;
        }
        // Cells a little wider than the cut-off, fewer than the points (plus some), at most
        // 2^26 per axis: wider cells stay exact, they only test more pairs.
        double width = std::fmax(cutoff * (1.0 + 0x1p-20), 0x1p-1000);
        const double maxCells = static_cast<double>(finite_) + kSpareCells;
        for (;;) {
            double total = 1.0;
            bool fits = true;
            for (int d = 0; d < D; ++d) {
                inverse_[d] = 1.0 / width;
                cells_[d] = std::floor(extent[d] * inverse_[d]) + 1.0;
                fits = fits && cells_[d] <= kMaxCellsPerAxis;
                total *= cells_[d];
            }
            if (fits && total <= maxCells) break;
            width *= 2.0;
        }
        cellCount_ = 1;
        for (int d = 0; d < D; ++d) {
            axisCells_[d] = static_cast<int64_t>(cells_[d]);
            cellCount_ *= axisCells_[d];
        }
        grid_ = true;
    }

    bool finitePoint(int32_t i) const {
        for (int d = 0; d < D; ++d) {
            if (!std::isfinite(first_.c[d][i])) return false;
        }
        return true;
    }

    int64_t cellOf(int32_t i) const {
        int64_t cell = 0;
        for (int d = D - 1; d >= 0; --d)
            cell = cell * axisCells_[d] + static_cast<int64_t>(std::floor(cellCoordinate(d, first_.c[d][i])));
        return cell;
    }

    // Counting sort of the finite points by cell, rows ascending within a cell.
    void buildGrid() {
        std::memset(cellStart_, 0, (static_cast<size_t>(cellCount_) + 1) * sizeof(int32_t));
        for (int32_t i = 0; i < M_; ++i) {
            if (finitePoint(i)) ++cellStart_[cellOf(i) + 1];
        }
        for (int64_t c = 0; c < cellCount_; ++c) cellStart_[c + 1] += cellStart_[c];
        for (int32_t i = 0; i < M_; ++i) {
            if (!finitePoint(i)) continue;
            const int32_t pos = cellStart_[cellOf(i)]++;
            perm_[pos] = i;
            for (int d = 0; d < D; ++d) coords_[static_cast<size_t>(d) * finite_ + pos] = first_.c[d][i];
        }
        for (int64_t c = cellCount_; c > 0; --c) cellStart_[c] = cellStart_[c - 1];
        cellStart_[0] = 0;
        for (int d = 0; d < pairfilter::kMaxDims; ++d) sorted_.c[d] = coords_;
        for (int d = 0; d < D; ++d) sorted_.c[d] = coords_ + static_cast<size_t>(d) * finite_;
    }

    // The neighbouring cells of p: per axis the first and last cell; false when there are none.
    bool neighbours(const double* p, int64_t* first, int64_t* last) const {
        for (int d = 0; d < D; ++d) {
            const double u = cellCoordinate(d, p[d]);
            // Also false for NaN and for points far outside (no cell within one of theirs).
            if (!(u >= -1.0 && u < cells_[d] + 1.0)) return false;
            const auto c = static_cast<int64_t>(std::floor(u));
            first[d] = std::max<int64_t>(c - 1, 0);
            last[d] = std::min<int64_t>(c + 1, axisCells_[d] - 1);
        }
        return true;
    }

    // Calls f(start, end) for each run of neighbouring cells that lie together in the sorted
    // points: along the first axis the cells of a row are consecutive.
    template <typename F>
    void forEachRange(const int64_t* first, const int64_t* last, F&& f) const {
        const int64_t zFirst = D >= 3 ? first[2] : 0;
        const int64_t zLast = D >= 3 ? last[2] : 0;
        const int64_t yFirst = D >= 2 ? first[1] : 0;
        const int64_t yLast = D >= 2 ? last[1] : 0;
        for (int64_t z = zFirst; z <= zLast; ++z) {
            for (int64_t y = yFirst; y <= yLast; ++y) {
                const int64_t row = (D >= 3 ? z * axisCells_[1] : 0) + (D >= 2 ? y : 0);
                const int64_t base = row * axisCells_[0];
                f(cellStart_[base + first[0]], cellStart_[base + last[0] + 1]);
            }
        }
    }

    int32_t gridColumn(const double* p, Entry* out) const {
        for (int d = 0; d < D; ++d) {
            if (!std::isfinite(p[d])) return 0;  // no finite distance to it
        }
        int64_t first[pairfilter::kMaxDims];
        int64_t last[pairfilter::kMaxDims];
        if (!neighbours(p, first, last)) return 0;
        int32_t k = 0;
        forEachRange(first, last, [&](int32_t start, int32_t end) {
            if (start == end) return;
            pairfilter::Points range{};
            for (int d = 0; d < pairfilter::kMaxDims; ++d) range.c[d] = sorted_.c[d] + start;
            const int32_t count = end - start;
            filter_(range, p, count, test_.filter, bits_);
            const int32_t words = pairfilter::maskWords(count);
            for (int32_t w = 0; w < words; ++w) {
                for (uint64_t word = bits_[w]; word != 0; word &= word - 1) {
                    const int32_t b = w * 64 + __builtin_ctzll(word);
                    consider(range, b, perm_[start + b], p, out, k);
                }
            }
        });
        sortByRow(out, k);
        return k;
    }

    static void sortByRow(Entry* entries, int32_t k) {
        auto before = [](const Entry& a, const Entry& b) { return a.row < b.row; };
        if (std::is_sorted(entries, entries + k, before)) return;
        if (k <= 24) {
            for (int32_t a = 1; a < k; ++a) {
                const Entry e = entries[a];
                int32_t b = a;
                for (; b > 0 && entries[b - 1].row > e.row; --b) entries[b] = entries[b - 1];
                entries[b] = e;
            }
            return;
        }
        std::sort(entries, entries + k, before);
    }

    // Estimated work of both searches, in units of one pair of the all-pairs pass: a candidate of
    // the grid costs more (short runs, scalar tails), and so does each run of cells.
    bool gridPays() const {
        double candidates = 0.0;
        double ranges = 0.0;
        for (int32_t j = 0; j < N_; ++j) {
            double p[pairfilter::kMaxDims] = {0.0, 0.0, 0.0};
            bool finite = true;
            for (int d = 0; d < D; ++d) {
                p[d] = X2_[j + static_cast<size_t>(d) * static_cast<size_t>(N_)];
                finite = finite && std::isfinite(p[d]);
            }
            int64_t first[pairfilter::kMaxDims];
            int64_t last[pairfilter::kMaxDims];
            if (!finite || !neighbours(p, first, last)) continue;
            forEachRange(first, last, [&](int32_t start, int32_t end) {
                candidates += end - start;
                ranges += 1.0;
            });
        }
        const double grid = 6.0 * candidates + 24.0 * ranges + 8.0 * N_ + 8.0 * M_;
        return grid < static_cast<double>(M_) * static_cast<double>(N_);
    }

    const double* X1_;
    const double* X2_;
    int32_t M_;
    int32_t N_;
    double zeroValue_;
    CutoffTest<D> test_;
    SearchMode mode_;
    pairfilter::Points first_{};
    pairfilter::Filter<D> filter_ = pairfilter::bestFilter<D>();
    bool none_ = false;
    bool grid_ = false;

    // The grid: box, cells per axis, and the finite points sorted by cell.
    int32_t finite_ = 0;
    double low_[pairfilter::kMaxDims] = {0.0, 0.0, 0.0};
    double high_[pairfilter::kMaxDims] = {0.0, 0.0, 0.0};
    double inverse_[pairfilter::kMaxDims] = {0.0, 0.0, 0.0};
    double cells_[pairfilter::kMaxDims] = {1.0, 1.0, 1.0};
    int64_t axisCells_[pairfilter::kMaxDims] = {1, 1, 1};
    int64_t cellCount_ = 1;

    // Working memory.
    uint64_t* bits_ = nullptr;
    double* coords_ = nullptr;
    int32_t* cellStart_ = nullptr;
    int32_t* perm_ = nullptr;
    pairfilter::Points sorted_{};
};

}  // namespace geometry

#endif
