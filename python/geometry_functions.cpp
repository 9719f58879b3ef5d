// spangridcut, spangrid and offsetgrid for Python: the plug-ins' checks and words, the same fills.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "arguments.h"
#include "dense_fill.h"
#include "functions.h"
#include "huge_pages.h"
#include "pair_search.h"

namespace mexpy {

namespace {

// The rows and dims are set by pointSets and the values only later by convert, so data() must not
// be read until both have run.
struct PointSet {
    FortranArray values;
    int32_t rows = 0;
    int32_t dims = 0;
    const double* data() const { return values.data(); }
};

// The two point sets, checked in the plug-ins' order: numbers, real, a matrix, then the sizes.
void pointSets(py::handle x1, py::handle x2, PointSet& first, PointSet& second) {
    // Each loop below tests both sets before the next kind of test starts. If X1 is complex and X2
    // is text, the error is therefore the one about type double for X2, not the complex one for
    // X1.
    py::handle given[2] = {x1, x2};
    py::object arrays[2];
    for (int k = 0; k < 2; ++k) {
        arrays[k] = numpy().attr("asarray")(given[k]);
        const std::string kind = kindOf(arrays[k]);
        // Complex input passes this test on purpose, so that the next loop can refuse it with a
        // message naming the set.
        if (!isRealKind(kind) && kind != "c") throw py::type_error("Input argument must be of type double.");
    }
    for (int k = 0; k < 2; ++k)
        if (kindOf(arrays[k]) == "c")
            throw py::type_error(format("Point coordinates must be real: X%d is %s.", k + 1, describe(arrays[k]).c_str()));
    for (int k = 0; k < 2; ++k)
        if (arrays[k].attr("ndim").cast<int>() != 2)
            throw py::value_error(format("Point coordinates must be a matrix with one point per row: X%d is %s.", k + 1,
                                         describe(arrays[k]).c_str()));
    for (int k = 0; k < 2; ++k)
        if (!convertsExactly(arrays[k])) throw py::type_error("Input argument must be of type double.");
    PointSet* sets[2] = {&first, &second};
    for (int k = 0; k < 2; ++k) {
        // Both sizes are bounded before the casts below, so rows and dims hold the exact shape in
        // 32 bits.
        const auto shape = arrays[k].attr("shape").cast<std::vector<int64_t>>();
        if (shape[0] > kMaxInt32 || shape[1] > kMaxInt32)
            throw py::value_error("Point sets with more than 2147483647 points or coordinates are not supported.");
        sets[k]->rows = static_cast<int32_t>(shape[0]);
        sets[k]->dims = static_cast<int32_t>(shape[1]);
    }
}

// The limit of 3 is tested before equality, so sets with 4 and 2 columns get the message about the
// limit. Zero columns in both sets pass, and the callers handle that in the default branch of
// their switch.
void checkDimensions(const PointSet& first, const PointSet& second) {
    if (first.dims > 3 || second.dims > 3)
        throw py::value_error("Point coordinates in more than 3 dimensions are not supported.");
    if (first.dims != second.dims)
        throw py::value_error("The points in the coordinate matrices have different number of dimensions.");
}

// Runs after the checks, so input that they refuse is never converted. It fills only the values
// and leaves the sizes from pointSets as they are.
void convert(py::handle x1, py::handle x2, PointSet& first, PointSet& second) {
    first.values = columnMajor(numpy().attr("asarray")(x1));
    second.values = columnMajor(numpy().attr("asarray")(x2));
}

double scalar(py::handle value, const char* what) {
    double number = 0.0;
    if (!realScalar(value, number))
        throw py::type_error(format("%s must be a real numeric or logical scalar; it is %s.", what,
                                    describe(numpy().attr("asarray")(value)).c_str()));
    return number;
}

// A vector's elements handed to numpy, which frees them with the array.
template <class T>
py::array_t<T> handOver(std::vector<T>&& values) {
    // The vector moves to the heap so that its buffer outlives this call. The array points
    // straight into that buffer and holds the capsule as its base, whose deleter frees the vector
    // with the last reference.
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule release(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), release);
}

// An M-by-N column-major result that the caller fills completely: large ones in a block aligned
// and advised for huge pages, handed to numpy, which frees it with the array.
FortranArray filledMatrix(int32_t M, int32_t N) {
    const std::vector<py::ssize_t> shape{M, N};
    const size_t count = static_cast<size_t>(M) * static_cast<size_t>(N);
    // Small results come from numpy itself, with their elements not set; this is why the caller
    // has to write every one.
    if (count < geometry::kHugeOutputBytes / sizeof(double)) return FortranArray(shape);
    // Leaves room for the byte count and for the rounding below, so that neither can wrap around
    // and give too small a block.
    if (count > std::numeric_limits<size_t>::max() / sizeof(double) - geometry::kHugePageBytes)
        throw std::bad_alloc();
    // Rounds up to a multiple of the page size, as aligned_alloc expects; the mask works only for
    // a power of two. With a page of 8, 20 bytes would become (20 + 7) & ~7 = 24.
    const size_t bytes = (count * sizeof(double) + geometry::kHugePageBytes - 1) & ~(geometry::kHugePageBytes - 1);
    void* block = std::aligned_alloc(geometry::kHugePageBytes, bytes);
    if (block == nullptr) throw std::bad_alloc();
    geometry::adviseHugePages(block, bytes);
    py::capsule release(block, [](void* p) { std::free(p); });
    // One double down a column and M doubles to the next column: for M = 3 the strides are 8 and
    // 24 bytes.
    const std::vector<py::ssize_t> strides{sizeof(double), static_cast<py::ssize_t>(sizeof(double)) * M};
    return FortranArray(shape, strides, static_cast<double*>(block), release);
}

// Compressed columns: the entries of column j are those from starts[j] up to, but not including,
// starts[j + 1]. Starts of 0, 2, 2, 3 mean two entries, then an empty column, then one entry.
struct Columns {
    std::vector<int32_t> starts;
    std::vector<int32_t> rows;
    std::vector<double> values;
};

// Working memory kept by each calling thread between calls, up to kKeptBytes a block: fresh
// pages cost a fault each, which on 20,000 points a set costs about as much as the search.
constexpr size_t kKeptBytes = size_t{64} << 20;

struct KeptMemory {
    std::unique_ptr<uint64_t[]> work;
    size_t words = 0;
    geometry::ThreadStage stages[geometry::kMaxThreads];

    // Room for `words` words, left unfilled (the search writes before it reads).
    uint64_t* workFor(size_t wanted, std::unique_ptr<uint64_t[]>& own) {
        // A kept block that is large enough is reused whole. A request above kKeptBytes goes into
        // `own`, which the caller frees at the end of its call, so the kept block never exceeds
        // the limit.
        if (wanted <= words) return work.get();
        if (wanted * sizeof(uint64_t) > kKeptBytes) {
            own.reset(new uint64_t[wanted]);
            return own.get();
        }
        // The old block goes first, so the two never exist together. The count is cleared with it:
        // if the allocation throws, the next call must not take the empty pointer for a block of
        // the old size.
        work.reset();
        words = 0;
        work.reset(new uint64_t[wanted]);
        words = wanted;
        return work.get();
    }
    void trim() {
        for (geometry::ThreadStage& stage : stages) stage.trim(kKeptBytes);
    }
};

KeptMemory& keptMemory() {
    // One instance per thread, since searches run without the GIL and two Python threads may be
    // here at once.
    static thread_local KeptMemory kept;
    return kept;
}

// The grid's passes run on the cores themselves (see GridPasses).
template <int D>
void searchPairs(const PointSet& first, const PointSet& second, double cutoff, double zeroValue, Columns& out) {
    geometry::PairSearch<D> search(first.data(), first.rows, second.data(), second.rows, cutoff, zeroValue);
    KeptMemory& kept = keptMemory();
    std::unique_ptr<uint64_t[]> own;
    // Bytes are rounded up to whole words and one is added, so at least one word is requested: 17
    // bytes give 3 + 1 = 4 words.
    search.prepare(kept.workFor((search.workBytes() + sizeof(uint64_t) - 1) / sizeof(uint64_t) + 1, own));
    std::vector<geometry::Entry> column;
    try {
        geometry::searchAll(search, first.rows, second.rows, out.starts, out.rows, out.values, column, kept.stages);
    } catch (...) {
        // The stages outlive this call, so they are cut back on failure as well as on success.
        kept.trim();
        throw;
    }
    kept.trim();
}

}  // namespace

py::object spangridcut(py::handle x1, py::handle x2, py::handle cutoffValue, py::handle zeroValueGiven) {
    PointSet first, second;
    pointSets(x1, x2, first, second);
    // Both scalars are read before the dimension check, so a bad cut-off is reported ahead of
    // mismatched point sets.
    const double cutoff = scalar(cutoffValue, "The cut-off");
    const double zeroValue = scalar(zeroValueGiven, "The zero-distance value");
    checkDimensions(first, second);
    convert(x1, x2, first, second);

    Columns columns;
    {
        // The search works on plain memory that `first`, `second` and `columns` own, so other
        // Python threads may run. The closing brace takes the GIL back before numpy and scipy are
        // used.
        py::gil_scoped_release unlocked;
        switch (first.dims) {
            case 1: searchPairs<1>(first, second, cutoff, zeroValue, columns); break;
            case 2: searchPairs<2>(first, second, cutoff, zeroValue, columns); break;
            case 3: searchPairs<3>(first, second, cutoff, zeroValue, columns); break;
            // Only zero dimensions get here. The result has no entries but still needs N + 1
            // starts: 0, 0, 0 for two columns.
            default: columns.starts.assign(static_cast<size_t>(second.rows) + 1, 0); break;
        }
    }
    py::object sparse = py::module_::import("scipy.sparse");
    // The order is that of csc_matrix: values, row indices, column starts. The shape is given
    // because trailing empty rows can't be inferred from the indices.
    py::tuple parts = py::make_tuple(handOver(std::move(columns.values)), handOver(std::move(columns.rows)),
                                     handOver(std::move(columns.starts)));
    return sparse.attr("csc_matrix")(parts, py::arg("shape") = py::make_tuple(first.rows, second.rows));
}

py::array spangrid(py::handle x1, py::handle x2) {
    PointSet first, second;
    pointSets(x1, x2, first, second);
    checkDimensions(first, second);
    convert(x1, x2, first, second);
    const int32_t M = first.rows;
    const int32_t N = second.rows;
    FortranArray out = filledMatrix(M, N);
    double* D = out.mutable_data();
    {
        py::gil_scoped_release unlocked;
        switch (first.dims) {
            case 1: geometry::fillDistances<1>(D, first.data(), second.data(), M, N); break;
            case 2: geometry::fillDistances<2>(D, first.data(), second.data(), M, N); break;
            case 3: geometry::fillDistances<3>(D, first.data(), second.data(), M, N); break;
            // With no coordinates every distance is 0, and it must be written because filledMatrix
            // leaves the elements unset.
            default: std::fill(D, D + static_cast<size_t>(M) * static_cast<size_t>(N), 0.0); break;
        }
    }
    return std::move(out);
}

py::tuple offsetgrid(py::handle x1, py::handle x2) {
    PointSet first, second;
    pointSets(x1, x2, first, second);
    // Takes the place of checkDimensions: both sets must have exactly two columns, one for each
    // returned matrix.
    if (first.dims != 2 || second.dims != 2) throw py::value_error("Only 2D point coordinates are supported.");
    convert(x1, x2, first, second);
    const int32_t M = first.rows;
    const int32_t N = second.rows;
    FortranArray DX = filledMatrix(M, N);
    FortranArray DY = filledMatrix(M, N);
    double* dx = DX.mutable_data();
    double* dy = DY.mutable_data();
    {
        py::gil_scoped_release unlocked;
        geometry::fillDifferences(dx, dy, first.data(), second.data(), M, N);
    }
    return py::make_tuple(DX, DY);
}

}  // namespace mexpy
