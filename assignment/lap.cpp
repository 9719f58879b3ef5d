// lap: sparse linear assignment after R. Jonker and A. Volgenant, "A shortest augmenting path
// algorithm for dense and sparse linear assignment problems", Computing 38 (1987) 325-340.
//
// Five phases: column reduction, reduction transfer, two passes of augmenting row reduction, a
// shortest augmenting path search for each row still free, and the final duals and total. Names
// follow the mathematics: u for reduced costs of a row, mu for the current minimum distance,
// delta for the offset of a scanned row.
//
// Where this departs from the textbook form, and why:
// - The tie tolerance 2^-23 of augmenting row reduction is absolute; when every cost is below 1 in
//   magnitude it is scaled down by the largest magnitude, or problems with tiny costs would treat
//   every gap as a tie and come out far above the optimum.
// - The next minimum of a path search comes from a heap ordered by (distance, column) with stale
//   entries skipped, instead of a pass over all columns: the same columns in the same order, in
//   time proportional to the columns reached. The linear pass stays as the reference.
// - A search that finds no unscanned column below infinity reports the problem infeasible, where
//   the textbook form would follow predecessors that were never set.
// - A row whose reduced costs are all at infinity waits for the path search instead of taking a
//   column it never found, and augmenting row reduction re-tries displaced rows at once only
//   within a work budget per pass: on a problem without a complete assignment (or in a long
//   price war) the re-tries would otherwise go on without end. The path search finishes the job.
#include "lap.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace assignment {

namespace {

const double infinity = std::numeric_limits<double>::max();
const double tieTolerance = 1.1920928955078125e-07;  // 2^-23

// Immediate re-tries of displaced rows in one reduction pass may visit this many entries per
// entry of the matrix; beyond it, displaced rows wait for the next pass or the path search.
const int64_t retryWorkPerEntry = 64;

// Working storage, released on every way out.
template <typename T>
struct Block {
    T* p = nullptr;
    explicit Block(int64_t count) : p(static_cast<T*>(std::malloc(static_cast<size_t>(count) * sizeof(T)))) {}
    ~Block() { std::free(p); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    T& operator[](int64_t k) { return p[k]; }
};

// Position of column j among row i's entries; the row holds it whenever this is asked.
inline int32_t locate(const int32_t* colIndex, const int32_t* rowStart, int32_t i, int32_t j) {
    int32_t t = rowStart[i];
    const int32_t end = rowStart[i + 1];
    while (t < end - 1 && colIndex[t] != j) ++t;
    return t;
}

// Min-heap of (distance, column), ordered by distance and then by column number.
class DistanceHeap {
public:
    struct Item {
        double d;
        int32_t j;
    };
    ~DistanceHeap() { std::free(items_); }
    bool empty() const { return size_ == 0; }
    const Item& top() const { return items_[0]; }
    void clear() { size_ = 0; }
    bool push(double d, int32_t j) {
        if (size_ == capacity_ && !grow()) return false;
        int64_t k = size_++;
        while (k > 0) {
            int64_t parent = (k - 1) / 2;
            if (!less(d, j, items_[parent])) break;
            items_[k] = items_[parent];
            k = parent;
        }
        items_[k] = Item{d, j};
        return true;
    }
    void pop() {
        Item last = items_[--size_];
        int64_t k = 0;
        for (;;) {
            int64_t child = 2 * k + 1;
            if (child >= size_) break;
            if (child + 1 < size_ && less(items_[child + 1].d, items_[child + 1].j, items_[child])) ++child;
            if (!less(items_[child].d, items_[child].j, last)) break;
            items_[k] = items_[child];
            k = child;
        }
        if (size_ > 0) items_[k] = last;
    }

private:
    static bool less(double d, int32_t j, const Item& other) { return d < other.d || (d == other.d && j < other.j); }
    bool grow() {
        int64_t capacity = capacity_ < 64 ? 64 : 2 * capacity_;
        void* more = std::realloc(items_, static_cast<size_t>(capacity) * sizeof(Item));
        if (more == nullptr) return false;
        items_ = static_cast<Item*>(more);
        capacity_ = capacity;
        return true;
    }
    Item* items_ = nullptr;
    int64_t size_ = 0;
    int64_t capacity_ = 0;
};

struct Problem {
    int32_t n;
    const double* costs;
    const int32_t* colIndex;
    const int32_t* rowStart;
    int32_t* colOfRow;
    int32_t* rowOfCol;
    double* rowDual;
    double* colDual;
    double tieTolerance;
};

// The tie tolerance for these costs: 2^-23, scaled down by the largest cost magnitude when every
// cost is below 1 in magnitude, so that a problem and the same problem scaled by a power of two
// take the same decisions, while costs of 1 or more keep 2^-23 itself.
double tieToleranceFor(int32_t n, const double* costs, const int32_t* rowStart) {
    double largest = 0.0;
    for (int32_t t = rowStart[1]; t < rowStart[n + 1]; ++t) {
        const double magnitude = costs[t] < 0 ? -costs[t] : costs[t];
        if (magnitude >= 1.0) return tieTolerance;
        if (magnitude > largest) largest = magnitude;
    }
    return tieTolerance * largest;
}

// Phases 1 and 2: column reduction and reduction transfer. Returns the number of free rows.
int32_t reduce(const Problem& P, int32_t* freeRows) {
    const int32_t n = P.n;
    for (int32_t j = 1; j <= n; ++j) {
        P.colDual[j] = infinity;
        P.rowOfCol[j] = 0;  // stays 0 only for a column whose costs never fall below infinity
    }
    for (int32_t i = 1; i <= n; ++i) {
        P.colOfRow[i] = 0;
        P.rowDual[i] = 0;
        for (int32_t t = P.rowStart[i]; t < P.rowStart[i + 1]; ++t) {
            const int32_t j = P.colIndex[t];
            if (P.costs[t] < P.colDual[j]) {
                P.colDual[j] = P.costs[t];
                P.rowOfCol[j] = i;
            }
        }
    }
    for (int32_t j = n; j >= 1; --j) {
        const int32_t i = P.rowOfCol[j];
        if (i == 0) continue;
        if (P.colOfRow[i] == 0) {
            P.colOfRow[i] = j;
        } else {
            P.rowOfCol[j] = 0;
            P.colOfRow[i] = -std::abs(P.colOfRow[i]);
        }
    }

    int32_t f = 0;
    for (int32_t i = 1; i <= n; ++i) {
        if (P.colOfRow[i] < 0) {
            P.colOfRow[i] = -P.colOfRow[i];
        } else if (P.colOfRow[i] == 0) {
            freeRows[++f] = i;
        } else {
            const int32_t j1 = P.colOfRow[i];
            double m = infinity;
            for (int32_t t = P.rowStart[i]; t < P.rowStart[i + 1]; ++t) {
                const int32_t j = P.colIndex[t];
                if (j == j1) continue;
                const double h = P.costs[t] - P.colDual[j];
                if (h < m) m = h;
            }
            P.rowDual[i] = m;
            const int32_t t1 = locate(P.colIndex, P.rowStart, i, j1);
            P.colDual[j1] = P.costs[t1] - m;
        }
    }
    return f;
}

// Phase 3: one pass of augmenting row reduction over freeRows[1..f]. Returns the new count.
int32_t augmentingRowReduction(const Problem& P, int32_t* freeRows, int32_t f) {
    const int64_t entries = static_cast<int64_t>(P.rowStart[P.n + 1]) - P.rowStart[1];
    int64_t retryBudget = retryWorkPerEntry * (entries + P.n);
    int32_t k = 1;
    const int32_t p = f;
    f = 0;
    while (k <= p) {
        const int32_t i = freeRows[k];
        ++k;
        double u1 = infinity, u2 = infinity;
        int32_t j1 = 0, j2 = 0;
        for (int32_t t = P.rowStart[i]; t < P.rowStart[i + 1]; ++t) {
            const int32_t j = P.colIndex[t];
            const double h = P.costs[t] - P.colDual[j];
            if (h < u2) {
                if (h < u1) {
                    u2 = u1;
                    j2 = j1;
                    u1 = h;
                    j1 = j;
                } else {
                    u2 = h;
                    j2 = j;
                }
            }
        }
        if (j1 == 0) {
            // Nothing below infinity: only the path search can tell what this row may take.
            freeRows[++f] = i;
            continue;
        }
        P.rowDual[i] = u2;
        int32_t i0 = P.rowOfCol[j1];
        const bool gap = u2 - u1 > P.tieTolerance;
        if (gap) {
            P.colDual[j1] = (P.colDual[j1] - u2) + u1;
        } else if (i0 > 0) {
            j1 = j2;
            i0 = P.rowOfCol[j2];
        }
        P.colOfRow[i] = j1;
        P.rowOfCol[j1] = i;
        if (i0 > 0) {
            const int64_t work = static_cast<int64_t>(P.rowStart[i0 + 1]) - P.rowStart[i0];
            if (gap && retryBudget >= work) {
                retryBudget -= work;
                --k;
                freeRows[k] = i0;
            } else {
                freeRows[++f] = i0;
            }
        }
    }
    return f;
}

// Phase 4 working storage and the two ways of finding the next minimum.
struct Search {
    Block<uint8_t> scanned;
    Block<int32_t> predecessor;
    Block<int32_t> candidates;  // stack upward from 1, scanned sequence downward from n
    Block<double> distance;
    // Heap search only: columns whose distance or flag this search changed, and the heap.
    Block<int32_t> touched;
    Block<uint8_t> isTouched;
    int32_t touchedCount = 0;
    DistanceHeap heap;

    Search(int32_t n, bool heapSearch)
        : scanned(n + 1),
          predecessor(n + 2),
          candidates(n + 2),
          distance(n + 2),
          touched(heapSearch ? n + 1 : 0),
          isTouched(heapSearch ? n + 1 : 0) {}
    bool ready(bool heapSearch) const {
        return scanned.p && predecessor.p && candidates.p && distance.p && (!heapSearch || (touched.p && isTouched.p));
    }
};

enum class Found { column, infeasible, outOfMemory };

// One shortest augmenting path search from free row i1; updates prices and augments.
template <MinimumSearch S>
Found augmentingPath(const Problem& P, Search& W, int32_t i1) {
    const int32_t n = P.n;
    double* d = W.distance.p;
    uint8_t* scanned = W.scanned.p;
    int32_t* pred = W.predecessor.p;
    int32_t* cand = W.candidates.p;

    auto touch = [&](int32_t j) {
        if constexpr (S == MinimumSearch::heap) {
            if (!W.isTouched[j]) {
                W.isTouched[j] = 1;
                W.touched[W.touchedCount++] = j;
            }
        }
    };
    auto resetTouched = [&]() {
        if constexpr (S == MinimumSearch::heap) {
            for (int32_t k = 0; k < W.touchedCount; ++k) {
                const int32_t j = W.touched[k];
                d[j] = infinity;
                scanned[j] = 0;
                W.isTouched[j] = 0;
            }
            W.touchedCount = 0;
            W.heap.clear();
        }
    };

    if constexpr (S == MinimumSearch::linearPass) {
        for (int32_t j = 1; j <= n; ++j) {
            d[j] = infinity;
            scanned[j] = 0;
        }
    }

    // Scan row i1: the columns at the least reduced cost mu form the stack, in storage order.
    double mu = infinity;
    int32_t top = 0;
    for (int32_t t = P.rowStart[i1]; t < P.rowStart[i1 + 1]; ++t) {
        const int32_t j = P.colIndex[t];
        const double h = P.costs[t] - P.colDual[j];
        touch(j);
        d[j] = h;
        pred[j] = i1;
        if (h < mu) {
            mu = h;
            top = 1;
            cand[1] = j;
        } else if (h == mu) {
            cand[++top] = j;
        }
        if constexpr (S == MinimumSearch::heap) {
            if (h < infinity && !W.heap.push(h, j)) return resetTouched(), Found::outOfMemory;
        }
    }
    if (!(mu < infinity)) return resetTouched(), Found::infeasible;

    int32_t endColumn = 0;
    for (int32_t k = 1; k <= top; ++k) {
        const int32_t j = cand[k];
        if (P.rowOfCol[j] == 0) {
            endColumn = j;
            break;
        }
        scanned[j] = 1;
    }

    int32_t s = n + 1, last = n + 1;
    while (endColumn == 0) {
        const int32_t j0 = cand[top--];
        cand[--s] = j0;
        const int32_t i = P.rowOfCol[j0];
        const int32_t t0 = locate(P.colIndex, P.rowStart, i, j0);
        const double delta = (P.costs[t0] - P.colDual[j0]) - mu;
        for (int32_t t = P.rowStart[i]; t < P.rowStart[i + 1]; ++t) {
            const int32_t j = P.colIndex[t];
            if (scanned[j]) continue;
            const double dj = (P.costs[t] - P.colDual[j]) - delta;
            if (d[j] > dj) {
                touch(j);
                d[j] = dj;
                pred[j] = i;
                if (dj == mu) {
                    if (P.rowOfCol[j] == 0) {
                        endColumn = j;
                        break;
                    }
                    cand[++top] = j;
                    scanned[j] = 1;
                } else if constexpr (S == MinimumSearch::heap) {
                    if (dj < infinity && !W.heap.push(dj, j)) return resetTouched(), Found::outOfMemory;
                }
            }
        }
        if (endColumn != 0 || top > 0) continue;

        // The stack is empty: the unscanned columns at the new least distance, in increasing
        // column order.
        last = s;
        mu = infinity;
        if constexpr (S == MinimumSearch::linearPass) {
            for (int32_t j = 1; j <= n; ++j) {
                if (scanned[j]) continue;
                if (d[j] < mu) {
                    mu = d[j];
                    top = 1;
                    cand[1] = j;
                } else if (d[j] == mu) {
                    cand[++top] = j;
                }
            }
            if (!(mu < infinity)) top = 0;
        } else {
            DistanceHeap& heap = W.heap;
            auto stale = [&](const DistanceHeap::Item& e) { return scanned[e.j] || d[e.j] != e.d; };
            while (!heap.empty() && stale(heap.top())) heap.pop();
            if (!heap.empty()) {
                mu = heap.top().d;
                while (!heap.empty() && heap.top().d == mu) {
                    if (!stale(heap.top())) cand[++top] = heap.top().j;
                    heap.pop();
                }
            }
        }
        if (top == 0) return resetTouched(), Found::infeasible;
        for (int32_t k = 1; k <= top; ++k) {
            const int32_t j = cand[k];
            if (P.rowOfCol[j] == 0) {
                endColumn = j;
                break;
            }
            scanned[j] = 1;
        }
    }

    // Prices of the columns scanned before the last new minimum; the later ones are at mu.
    for (int32_t k = last; k <= n; ++k) {
        const int32_t j = cand[k];
        P.colDual[j] = (d[j] - mu) + P.colDual[j];
    }

    int32_t j = endColumn, i;
    do {
        i = pred[j];
        P.rowOfCol[j] = i;
        const int32_t previous = P.colOfRow[i];
        P.colOfRow[i] = j;
        j = previous;
    } while (i != i1);

    resetTouched();
    return Found::column;
}

template <MinimumSearch S>
LapStatus shortestAugmentingPaths(const Problem& P, const int32_t* freeRows, int32_t f) {
    const bool heapSearch = S == MinimumSearch::heap;
    Search W(P.n, heapSearch);
    if (!W.ready(heapSearch)) return LapStatus::outOfMemory;
    if constexpr (S == MinimumSearch::heap) {
        for (int32_t j = 0; j <= P.n; ++j) {
            W.distance[j] = infinity;
            W.scanned[j] = 0;
            W.isTouched[j] = 0;
        }
    }
    for (int32_t k = 1; k <= f; ++k) {
        switch (augmentingPath<S>(P, W, freeRows[k])) {
            case Found::column: break;
            case Found::infeasible: return LapStatus::infeasible;
            case Found::outOfMemory: return LapStatus::outOfMemory;
        }
    }
    return LapStatus::solved;
}

}  // namespace

LapResult lap(int32_t n, const double* costs, const int32_t* colIndex, const int32_t* rowStart, int32_t* colOfRow,
              int32_t* rowOfCol, double* rowDual, double* colDual, MinimumSearch search) {
    if (n < 1) return {LapStatus::solved, 0.0};
    const Problem P{n,      costs,   colIndex, rowStart, colOfRow, rowOfCol,
                    rowDual, colDual, tieToleranceFor(n, costs, rowStart)};

    Block<int32_t> freeRows(static_cast<int64_t>(n) + 2);
    if (freeRows.p == nullptr) return {LapStatus::outOfMemory, 0.0};

    int32_t f = reduce(P, freeRows.p);
    for (int pass = 0; pass < 2; ++pass) f = augmentingRowReduction(P, freeRows.p, f);

    const LapStatus status = search == MinimumSearch::heap
                                 ? shortestAugmentingPaths<MinimumSearch::heap>(P, freeRows.p, f)
                                 : shortestAugmentingPaths<MinimumSearch::linearPass>(P, freeRows.p, f);
    if (status != LapStatus::solved) return {status, 0.0};

    double total = 0.0;
    for (int32_t i = 1; i <= n; ++i) {
        const int32_t j = colOfRow[i];
        const int32_t t = locate(colIndex, rowStart, i, j);
        rowDual[i] = costs[t] - colDual[j];
        total = total + costs[t];
    }
    return {LapStatus::solved, total};
}

}  // namespace assignment
