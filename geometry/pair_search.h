// The pairs of two point sets within a cut-off, as compressed columns (points of the second set),
// rows ascending within a column: the fill of spangridcut, free of host types.
//
// Two searches give the same entries, bit for bit:
//   - all pairs, column by column: every point of the first set is tested against each point of
//     the second (the vector filter of pair_filter.h marks candidates, the scalar test decides);
//   - a uniform grid over the first set with cells slightly wider than the cut-off, its points
//     sorted by cell and stored together: each point of the second set, column by column, is
//     tested only against the points in its cell and the neighbouring cells. The columns are
//     visited in the order of their cells (the grid's points stay in the cache); each column's
//     passing rows are sorted and staged, and once all are counted, every staged column moves
//     to its place in the output, which is then exactly as large as the result.
// Both decide with CutoffTest, the one authority, on the same differences; the grid only skips
// pairs that provably fail. The grid is used where it is exact (finite cut-off below 2^511,
// a finite bounding box) and where its estimated cost is well below that of all pairs.
//
// Why neighbouring cells suffice: a passing pair has |x2 - x1| <= cutoff * (1 + 2^-50) on every
// axis (the distance is never below the largest difference by more than 2^-52 of it), the cell
// width is at least cutoff * (1 + 2^-20), and with at most 2^26 cells per axis the rounding of
// the cell coordinate (x - low) * (1 / width) is below 2^-24; so the two cell coordinates differ
// by less than 1 and the floors by at most 1. The floor is monotone in x, so the grid's cells run
// from 0 to that of its largest coordinate.
#ifndef MEXPLUGINS_GEOMETRY_PAIR_SEARCH_H
#define MEXPLUGINS_GEOMETRY_PAIR_SEARCH_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "distance.h"
#include "pair_filter.h"

namespace geometry {

// One stored pair of a column: the row (point of the first set) and its value.
struct Entry {
    int32_t row;
    double value;
};

enum class SearchMode { Automatic, AllPairs, Grid };

// floor(u) for u within the 64-bit range, without a call into the maths library (the baseline
// instruction set has no rounding instruction).
inline int64_t floorToInt(double u) {
    const auto c = static_cast<int64_t>(u);
    return static_cast<double>(c) > u ? c - 1 : c;
}

template <int D>
class PairSearch {
public:
    // Problems smaller than this many pairs are not worth a grid.
    static constexpr double kSmallProblem = 4096.0;
    static constexpr double kMaxCellsPerAxis = 67108864.0;  // 2^26
    static constexpr int32_t kSpareCells = 1024;
    // Runs of cells with at least this many points are marked by the vector filter first.
    static constexpr int32_t kLongRange = 32;
    // Columns with at most this many entries are put in row order by ranking, the others sorted.
    static constexpr int32_t kFewEntries = 24;

    // Plans the search; nothing is allocated. `mode` forces a search for tests and benchmarks
    // (Grid still falls back to all pairs where the grid would not be exact).
    PairSearch(const double* X1, int32_t M, const double* X2, int32_t N, double cutoff, double zeroValue,
               SearchMode mode = SearchMode::Automatic)
        : M_(M), N_(N), zeroValue_(zeroValue), test_(cutoff), mode_(mode) {
        for (int d = 0; d < pairfilter::kMaxDims; ++d) {
            first_.c[d] = X1;
            second_.c[d] = X2;
        }
        for (int d = 0; d < D; ++d) {
            first_.c[d] = X1 + static_cast<size_t>(d) * static_cast<size_t>(M);
            second_.c[d] = X2 + static_cast<size_t>(d) * static_cast<size_t>(N);
        }
        none_ = M == 0 || N == 0 || std::isnan(cutoff) || cutoff < 0.0;
        if (!none_ && mode != SearchMode::AllPairs) planGrid(cutoff);
    }

    // Whether no pair can pass: every column is empty and nothing needs preparing.
    bool nonePass() const { return none_; }
    // After prepare(): the grid (countColumns, fillColumns) or all pairs (column).
    bool usesGrid() const { return grid_; }

    // Bytes of working memory that prepare() needs; suitably aligned by any allocator.
    size_t workBytes() const {
        if (none_) return 0;
        size_t bytes = bitsWords() * sizeof(uint64_t);
        if (grid_) {
            bytes += static_cast<size_t>(finite_) * D * sizeof(double);
            bytes += (static_cast<size_t>(cellCount_) + 1) * sizeof(int32_t);
            bytes += (static_cast<size_t>(finite_) + 1) * sizeof(Entry);
            bytes += static_cast<size_t>(finite_) * sizeof(int32_t);
            bytes += (static_cast<size_t>(cellCount_) + 1) * sizeof(int32_t);
            bytes += static_cast<size_t>(N_) * sizeof(int32_t);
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
        // The entries of one column (8-byte aligned, as the doubles before).
        scratch_ = reinterpret_cast<Entry*>(bytes);
        bytes += (static_cast<size_t>(finite_) + 1) * sizeof(Entry);
        cellStart_ = reinterpret_cast<int32_t*>(bytes);
        bytes += (static_cast<size_t>(cellCount_) + 1) * sizeof(int32_t);
        perm_ = reinterpret_cast<int32_t*>(bytes);
        bytes += static_cast<size_t>(finite_) * sizeof(int32_t);
        auto* histogram = reinterpret_cast<int32_t*>(bytes);
        bytes += (static_cast<size_t>(cellCount_) + 1) * sizeof(int32_t);
        order_ = reinterpret_cast<int32_t*>(bytes);
        buildGrid();
        orderQueries(histogram);
        if (mode_ == SearchMode::Automatic && !gridPays()) grid_ = false;
    }

    // All pairs: the entries of column j in ascending rows, written to `out` (room for M).
    int32_t column(int32_t j, Entry* out) const {
        if (none_) return 0;
        double p[pairfilter::kMaxDims] = {0.0, 0.0, 0.0};
        for (int d = 0; d < D; ++d) p[d] = second_.c[d][j];
        filter_(first_, p, M_, test_.filter, bits_);
        int32_t k = 0;
        const int32_t words = pairfilter::maskWords(M_);
        for (int32_t w = 0; w < words; ++w) {
            for (uint64_t word = bits_[w]; word != 0; word &= word - 1) {
                const int32_t i = w * 64 + __builtin_ctzll(word);
                double value;
                if (!passes(first_, i, p, value)) continue;
                out[k].row = i;
                out[k].value = value;
                ++k;
            }
        }
        return k;
    }

    // Grid, in one pass: the entries of every column, rows ascending, appended to `stage` column
    // after column in the order the columns are visited, and their number added to counts[j]
    // (counts start at 0; any integer type, so that the host's own column starts can hold them).
    // The stage gives room with `Entry* room(int32_t n)` (for n more entries) and takes them
    // with `commit(int32_t n)`.
    template <typename Count, typename Stage>
    void stageColumns(Count* counts, Stage& stage) const {
        Entry* scratch = scratch_;
        for (int32_t k = 0; k < queries_; ++k) {
            const int32_t j = order_[k];
            double q[pairfilter::kMaxDims] = {0.0, 0.0, 0.0};
            query(j, q);
            const int32_t n = gather(q, scratch);
            if (n == 0) continue;
            counts[j] += static_cast<Count>(n);
            Entry* out = stage.room(n);
            if (n <= kFewEntries) {
                // Each entry goes straight to its place: its rank among the column's rows (all
                // distinct), counted without branches.
                for (int32_t e = 0; e < n; ++e) {
                    const int32_t row = scratch[e].row;
                    int32_t rank = 0;
                    for (int32_t m = 0; m < n; ++m) rank += scratch[m].row < row;
                    out[rank] = scratch[e];
                }
            } else {
                sortByRow(scratch, n);
                std::memcpy(out, scratch, static_cast<size_t>(n) * sizeof(Entry));
            }
            stage.commit(n);
        }
    }

    // Grid: moves the staged entries to their columns, which start at starts[j] (the prefix sums
    // of the counts). `staged.take(n)` gives the next n staged entries, as stageColumns wrote them.
    template <typename Count, typename Staged, typename Index>
    void placeColumns(const Count* starts, Staged& staged, double* __restrict values, Index* __restrict rows) const {
        for (int32_t k = 0; k < queries_; ++k) {
            const int32_t j = order_[k];
            const auto s = static_cast<int64_t>(starts[j]);
            const auto n = static_cast<int32_t>(static_cast<int64_t>(starts[j + 1]) - s);
            if (n == 0) continue;
            const Entry* entries = staged.take(n);
            for (int32_t e = 0; e < n; ++e) {
                values[s + e] = entries[e].value;
                rows[s + e] = static_cast<Index>(entries[e].row);
            }
        }
    }

private:
    // Marks for a column of the first set (all pairs) or a run of the second set's cells.
    size_t bitsWords() const { return static_cast<size_t>(pairfilter::maskWords(std::max(M_, N_))) + 1; }

    // The one test, on the differences point j of the second set minus point i of the first
    // (coordinates in `X` at position i and `p`); the value with a zero replaced.
    inline bool passes(const pairfilter::Points& X, int32_t i, const double* p, double& value) const {
        const double dx = p[0] - X.c[0][i];
        const double dy = D >= 2 ? p[1] - X.c[1][i] : 0.0;
        const double dz = D >= 3 ? p[2] - X.c[2][i] : 0.0;
        if (!test_.passes(dx, dy, dz, value)) return false;
        if (value == 0.0) value = zeroValue_;
        return true;
    }

    // Grid, column by column: the passing pairs of the point q of the second set with the points
    // of the first set in its neighbouring cells, written to `out` in no particular order (rows
    // and stored values). Returns their count. The first pass is free of branches on the test; a
    // column with a sum outside the range where the plain sum is exact (rare) is taken again pair
    // by pair with the full test.
    int32_t gather(const double* q, Entry* __restrict out) const {
        int64_t first[pairfilter::kMaxDims];
        int64_t last[pairfilter::kMaxDims];
        if (!neighbours(q, first, last)) return 0;
        const double* x = sorted_.c[0];
        const double* y = sorted_.c[1];
        const double* z = sorted_.c[2];
        const int32_t* perm = perm_;
        const double squared = test_.squared;
        const double cutoff = test_.cutoff;
        const double q0 = q[0];
        const double q1 = q[1];
        const double q2 = q[2];
        int32_t n = 0;
        bool unsafe = false;
        // Differences second minus first, as the all-pairs pass takes them.
        auto candidate = [&](int32_t pos) {
            const double dx = q0 - x[pos];
            if (D == 1) {
                out[n].row = perm[pos];
                out[n].value = dx;
                n += (dx <= cutoff) & (dx >= -cutoff);
                return;
            }
            const double dy = q1 - y[pos];
            double sum = dy * dy + dx * dx;
            if (D == 3) {
                const double dz = q2 - z[pos];
                sum = sum + dz * dz;
            }
            unsafe |= !((sum >= kSafeLow) & (sum <= std::numeric_limits<double>::max()));
            out[n].row = perm[pos];
            out[n].value = sum;
            n += sum <= squared;
        };
        forEachRange(first, last, [&](int32_t start, int32_t end) {
            if (end - start < kLongRange) {
                for (int32_t pos = start; pos < end; ++pos) candidate(pos);
                return;
            }
            // Many points (clusters): the vector filter marks the candidates first; the unmarked
            // ones fail (their plain sum is above the filter, which is at least kSafeLow).
            pairfilter::Points range{};
            for (int d = 0; d < pairfilter::kMaxDims; ++d) range.c[d] = sorted_.c[d] + start;
            filter_(range, q, end - start, test_.filter, bits_);
            const int32_t words = pairfilter::maskWords(end - start);
            for (int32_t w = 0; w < words; ++w) {
                for (uint64_t word = bits_[w]; word != 0; word &= word - 1) {
                    candidate(start + w * 64 + __builtin_ctzll(word));
                }
            }
        });
        if (__builtin_expect(unsafe, 0)) {
            n = 0;
            forEachRange(first, last, [&](int32_t start, int32_t end) {
                for (int32_t pos = start; pos < end; ++pos) {
                    const double dx = q0 - x[pos];
                    const double dy = D >= 2 ? q1 - y[pos] : 0.0;
                    const double dz = D >= 3 ? q2 - z[pos] : 0.0;
                    double value;
                    if (!test_.passes(dx, dy, dz, value)) continue;
                    out[n].row = perm[pos];
                    out[n].value = value == 0.0 ? zeroValue_ : value;
                    ++n;
                }
            });
            return n;
        }
        for (int32_t k = 0; k < n; ++k) {
            const double v = out[k].value;
            // 2-D, 3-D: the sum is at least kSafeLow, its root never 0.
            out[k].value = D == 1 ? (v == 0.0 ? zeroValue_ : v) : std::sqrt(v);
        }
        return n;
    }

    // The second set's point j, or false when a coordinate is not finite (such a point has no
    // finite distance to any other).
    bool query(int32_t j, double* q) const {
        bool finite = true;
        for (int d = 0; d < D; ++d) {
            q[d] = second_.c[d][j];
            finite = finite && std::isfinite(q[d]);
        }
        return finite;
    }

    static void sortByRow(Entry* e, int32_t n) {
        std::sort(e, e + n, [](const Entry& a, const Entry& b) { return a.row < b.row; });
    }

    // The cell of the second set's point j that lies in or next to the grid, clamped to it; -1
    // for the others, which have no candidates.
    int64_t queryCell(int32_t j) const {
        double q[pairfilter::kMaxDims] = {0.0, 0.0, 0.0};
        int64_t first[pairfilter::kMaxDims];
        int64_t last[pairfilter::kMaxDims];
        if (!query(j, q) || !neighbours(q, first, last)) return -1;
        int64_t cell = 0;
        for (int d = D - 1; d >= 0; --d) {
            const int64_t c =
                std::min<int64_t>(std::max<int64_t>(floorToInt(cellCoordinate(d, q[d])), 0), axisCells_[d] - 1);
            cell = cell * axisCells_[d] + c;
        }
        return cell;
    }

    // The columns that have candidates, in the order of their cells (a counting sort): columns
    // visited in that order reuse the grid's points from the cache. Each column's entries are
    // still written together, at its own start.
    void orderQueries(int32_t* histogram) {
        std::memset(histogram, 0, (static_cast<size_t>(cellCount_) + 1) * sizeof(int32_t));
        for (int32_t j = 0; j < N_; ++j) {
            const int64_t c = queryCell(j);
            if (c >= 0) ++histogram[c + 1];
        }
        for (int64_t c = 0; c < cellCount_; ++c) histogram[c + 1] += histogram[c];
        queries_ = histogram[cellCount_];
        for (int32_t j = 0; j < N_; ++j) {
            const int64_t c = queryCell(j);
            if (c >= 0) order_[histogram[c]++] = j;
        }
    }

    // Cell coordinate of x on axis d, before the floor.
    inline double cellCoordinate(int d, double x) const { return (x - low_[d]) * inverse_[d]; }

    bool finiteOf(const pairfilter::Points& X, int32_t i) const {
        for (int d = 0; d < D; ++d) {
            if (!std::isfinite(X.c[d][i])) return false;
        }
        return true;
    }

    void planGrid(double cutoff) {
        if (!(cutoff < kHugeCutoff)) return;
        if (mode_ == SearchMode::Automatic && static_cast<double>(M_) * static_cast<double>(N_) < kSmallProblem) return;
        // Bounding box of the first set's points with finite coordinates; the others never pass
        // a finite cut-off.
        finite_ = 0;
        for (int d = 0; d < D; ++d) {
            low_[d] = kInf;
            high_[d] = -kInf;
        }
        for (int32_t i = 0; i < M_; ++i) {
            if (!finiteOf(first_, i)) continue;
            ++finite_;
            for (int d = 0; d < D; ++d) {
                const double v = first_.c[d][i];
                low_[d] = v < low_[d] ? v : low_[d];
                high_[d] = v > high_[d] ? v : high_[d];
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

    int64_t cellOf(int32_t i) const {
        int64_t cell = 0;
        for (int d = D - 1; d >= 0; --d) cell = cell * axisCells_[d] + floorToInt(cellCoordinate(d, first_.c[d][i]));
        return cell;
    }

    // Counting sort of the first set's finite points by cell.
    void buildGrid() {
        std::memset(cellStart_, 0, (static_cast<size_t>(cellCount_) + 1) * sizeof(int32_t));
        for (int32_t i = 0; i < M_; ++i) {
            if (finiteOf(first_, i)) ++cellStart_[cellOf(i) + 1];
        }
        for (int64_t c = 0; c < cellCount_; ++c) cellStart_[c + 1] += cellStart_[c];
        for (int32_t i = 0; i < M_; ++i) {
            if (!finiteOf(first_, i)) continue;
            const int32_t pos = cellStart_[cellOf(i)]++;
            perm_[pos] = i;
            for (int d = 0; d < D; ++d) coords_[static_cast<size_t>(d) * finite_ + pos] = first_.c[d][i];
        }
        for (int64_t c = cellCount_; c > 0; --c) cellStart_[c] = cellStart_[c - 1];
        cellStart_[0] = 0;
        for (int d = 0; d < pairfilter::kMaxDims; ++d) sorted_.c[d] = coords_;
        for (int d = 0; d < D; ++d) sorted_.c[d] = coords_ + static_cast<size_t>(d) * finite_;
    }

    // The neighbouring cells of q: per axis the first and last cell; false when there are none.
    bool neighbours(const double* q, int64_t* first, int64_t* last) const {
        for (int d = 0; d < D; ++d) {
            const double u = cellCoordinate(d, q[d]);
            // Also false for points far outside (no cell within one of theirs).
            if (!(u >= -1.0 && u < cells_[d] + 1.0)) return false;
            const int64_t c = floorToInt(u);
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
                const int32_t start = cellStart_[base + first[0]];
                const int32_t end = cellStart_[base + last[0] + 1];
                if (start < end) f(start, end);
            }
        }
    }

    // Estimated work of both searches, in units of one pair of the all-pairs pass: a candidate
    // of the grid costs more (scalar, visited twice), and so does each run of cells.
    bool gridPays() const {
        double candidates = 0.0;
        double ranges = 0.0;
        for (int32_t j = 0; j < N_; ++j) {
            double q[pairfilter::kMaxDims] = {0.0, 0.0, 0.0};
            int64_t first[pairfilter::kMaxDims];
            int64_t last[pairfilter::kMaxDims];
            if (!query(j, q) || !neighbours(q, first, last)) continue;
            forEachRange(first, last, [&](int32_t start, int32_t end) {
                candidates += end - start;
                ranges += 1.0;
            });
        }
        const double grid = 12.0 * candidates + 24.0 * ranges + 8.0 * N_ + 8.0 * M_;
        return grid < static_cast<double>(M_) * static_cast<double>(N_);
    }

    int32_t M_;
    int32_t N_;
    double zeroValue_;
    CutoffTest<D> test_;
    SearchMode mode_;
    pairfilter::Points first_{};
    pairfilter::Points second_{};
    pairfilter::Filter<D> filter_ = pairfilter::bestFilter<D>();
    bool none_ = false;
    bool grid_ = false;

    // The grid over the first set: box, cells per axis, and the finite points sorted by cell.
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
    Entry* scratch_ = nullptr;
    int32_t* order_ = nullptr;
    int32_t queries_ = 0;
    pairfilter::Points sorted_{};
};

// The whole result in compressed columns by whichever search `search` settled on: the driver of
// tests and benchmarks (the plug-in fills host arrays the same way).
template <int D, typename Vector, typename IndexVector, typename EntryVector>
void searchAll(const PairSearch<D>& search, int32_t M, int32_t N, IndexVector& starts, IndexVector& rows,
               Vector& values, EntryVector& column) {
    starts.assign(static_cast<size_t>(N) + 1, 0);
    rows.clear();
    values.clear();
    if (search.nonePass()) return;
    if (search.usesGrid()) {
        struct Stage {
            EntryVector& entries;
            size_t used = 0;
            Entry* room(int32_t n) {
                if (entries.size() < used + static_cast<size_t>(n)) entries.resize(2 * (used + static_cast<size_t>(n)));
                return entries.data() + used;
            }
            void commit(int32_t n) { used += static_cast<size_t>(n); }
            const Entry* take(int32_t n) {
                used += static_cast<size_t>(n);
                return entries.data() + (used - static_cast<size_t>(n));
            }
        } stage{column};
        search.stageColumns(starts.data(), stage);
        int32_t total = 0;
        for (int32_t j = 0; j < N; ++j) {
            const int32_t count = starts[static_cast<size_t>(j)];
            starts[static_cast<size_t>(j)] = total;
            total += count;
        }
        starts[static_cast<size_t>(N)] = total;
        rows.resize(static_cast<size_t>(total));
        values.resize(static_cast<size_t>(total));
        stage.used = 0;
        search.placeColumns(starts.data(), stage, values.data(), rows.data());
        return;
    }
    column.resize(static_cast<size_t>(M) + 1);
    for (int32_t j = 0; j < N; ++j) {
        starts[static_cast<size_t>(j)] = static_cast<int32_t>(rows.size());
        const int32_t n = search.column(j, column.data());
        for (int32_t k = 0; k < n; ++k) {
            rows.push_back(column[static_cast<size_t>(k)].row);
            values.push_back(column[static_cast<size_t>(k)].value);
        }
    }
    starts[static_cast<size_t>(N)] = static_cast<int32_t>(rows.size());
}

}  // namespace geometry

#endif
