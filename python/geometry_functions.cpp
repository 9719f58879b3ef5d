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

struct PointSet {
    FortranArray values;  // the caller's array, when it is column-major float64 already
    const double* coordinates = nullptr;
    int32_t rows = 0;
    int32_t dims = 0;
    const double* data() const { return coordinates; }
};

// The two point sets, checked in the plug-ins' order (numbers, real, a matrix, then the sizes),
// refused in the words of the Python call.
void pointSets(py::handle x1, py::handle x2, PointSet& first, PointSet& second) {
    py::handle given[2] = {x1, x2};
    py::object arrays[2];
    for (int k = 0; k < 2; ++k) {
        arrays[k] = numpy().attr("asarray")(given[k]);
        if (!isRealKind(kindOf(arrays[k])))
            throw py::type_error(format("x%d must be an array of real numbers; it is %s.", k + 1,
                                        describe(arrays[k]).c_str()));
    }
    for (int k = 0; k < 2; ++k)
        if (arrays[k].attr("ndim").cast<int>() != 2)
            throw py::value_error(
                format("x%d must be a 2-D array with one point per row; it is %s.", k + 1, describe(arrays[k]).c_str()));
    for (int k = 0; k < 2; ++k)
        if (!convertsExactly(arrays[k]))
            throw py::type_error(format("x%d must hold values that float64 represents exactly; it is %s with values "
                                        "beyond float64's.", k + 1, describe(arrays[k]).c_str()));
    PointSet* sets[2] = {&first, &second};
    for (int k = 0; k < 2; ++k) {
        const auto shape = arrays[k].attr("shape").cast<std::vector<int64_t>>();
        if (shape[0] > kMaxInt32 || shape[1] > kMaxInt32)
            throw py::value_error(format("x%d must have at most 2147483647 points and coordinates.", k + 1));
        sets[k]->rows = static_cast<int32_t>(shape[0]);
        sets[k]->dims = static_cast<int32_t>(shape[1]);
    }
}

void checkDimensions(const PointSet& first, const PointSet& second) {
    if (first.dims > 3 || second.dims > 3)
        throw py::value_error(format("x1 and x2 must have at most 3 coordinates (columns); they have %d and %d.",
                                     first.dims, second.dims));
    if (first.dims != second.dims)
        throw py::value_error(format("x1 and x2 must have the same number of coordinates (columns); they have %d and %d.",
                                     first.dims, second.dims));
}

// Copies of point sets in column-major order, kept by each calling thread up to this many bytes
// a set: a fresh copy would be fresh pages every call, a page fault each 4 KiB.
constexpr size_t kKeptPointBytes = size_t{16} << 20;

// Column-major float64 coordinates: the caller's array itself where it is one, else a copy in
// `kept` (or, above kKeptPointBytes, in an array of its own).
void convertOne(py::handle x, PointSet& set, std::vector<double>& kept) {
    py::object array = numpy().attr("asarray")(x);
    if (array.attr("dtype").attr("char").cast<std::string>() == "d" &&
        array.attr("flags").attr("f_contiguous").cast<bool>()) {
        set.values = FortranArray::ensure(array);
        set.coordinates = set.values.data();
        return;
    }
    const size_t count = static_cast<size_t>(set.rows) * static_cast<size_t>(set.dims);
    if (count * sizeof(double) > kKeptPointBytes) {
        set.values = columnMajor(array);
        set.coordinates = set.values.data();
        return;
    }
    const auto numbers = py::array_t<double, py::array::forcecast>::ensure(array);
    if (!numbers) throw py::error_already_set();
    const auto view = numbers.unchecked<2>();
    if (kept.size() < count) kept.resize(count);
    for (py::ssize_t d = 0; d < set.dims; ++d)
        for (py::ssize_t i = 0; i < set.rows; ++i) kept[static_cast<size_t>(d * set.rows + i)] = view(i, d);
    set.coordinates = kept.data();
}

void convert(py::handle x1, py::handle x2, PointSet& first, PointSet& second) {
    static thread_local std::vector<double> kept[2];
    convertOne(x1, first, kept[0]);
    convertOne(x2, second, kept[1]);
}

double scalar(py::handle value, const char* what) {
    double number = 0.0;
    if (!realScalar(value, number))
        throw py::type_error(format("%s must be a real number; it is %s.", what,
                                    describe(numpy().attr("asarray")(value)).c_str()));
    return number;
}

// Memory for results handed to numpy. Their memory goes back to the system when the arrays die,
// so every call's result is fresh pages, each a page fault: on a virtual machine a fault can
// cost several microseconds, more than the search spends on the pairs of those 4 KiB. Results
// from kHugeResultBytes up take blocks advised for huge pages, a fault per 2 MiB.
constexpr size_t kHugeResultBytes = size_t{256} << 10;

// `count` elements of `size` bytes in a block aligned and advised for huge pages, freed with
// std::free.
void* hugePageBlock(size_t count, size_t size) {
    if (count > (std::numeric_limits<size_t>::max() - geometry::kHugePageBytes) / size) throw std::bad_alloc();
    const size_t bytes = (count * size + geometry::kHugePageBytes - 1) & ~(geometry::kHugePageBytes - 1);
    void* block = std::aligned_alloc(geometry::kHugePageBytes, bytes);
    if (block == nullptr) throw std::bad_alloc();
    geometry::adviseHugePages(block, bytes);
    return block;
}

template <class T>
struct ResultAllocator {
    using value_type = T;
    ResultAllocator() = default;
    template <class U>
    ResultAllocator(const ResultAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n < kHugeResultBytes / sizeof(T)) return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(hugePageBlock(n, sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n < kHugeResultBytes / sizeof(T))
            ::operator delete(p);
        else
            std::free(p);
    }
    template <class U>
    bool operator==(const ResultAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const ResultAllocator<U>&) const noexcept {
        return false;
    }
};

template <class T>
using ResultVector = std::vector<T, ResultAllocator<T>>;

// A vector's elements handed to numpy, which frees them with the array.
template <class T, class Allocator>
py::array_t<T> handOver(std::vector<T, Allocator>&& values) {
    using Owned = std::vector<T, Allocator>;
    auto* owned = new Owned(std::move(values));
    py::capsule release(owned, [](void* p) { delete static_cast<Owned*>(p); });
    return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), release);
}

// An M-by-N column-major result that the caller fills completely: large ones in a block aligned
// and advised for huge pages, handed to numpy, which frees it with the array.
FortranArray filledMatrix(int32_t M, int32_t N) {
    const std::vector<py::ssize_t> shape{M, N};
    const size_t count = static_cast<size_t>(M) * static_cast<size_t>(N);
    if (count < geometry::kHugeOutputBytes / sizeof(double)) return FortranArray(shape);
    void* block = hugePageBlock(count, sizeof(double));
    py::capsule release(block, [](void* p) { std::free(p); });
    const std::vector<py::ssize_t> strides{sizeof(double), static_cast<py::ssize_t>(sizeof(double)) * M};
    return FortranArray(shape, strides, static_cast<double*>(block), release);
}

struct Columns {
    ResultVector<int32_t> starts;
    ResultVector<int32_t> rows;
    ResultVector<double> values;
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
        if (wanted <= words) return work.get();
        if (wanted * sizeof(uint64_t) > kKeptBytes) {
            own.reset(new uint64_t[wanted]);
            return own.get();
        }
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
    static thread_local KeptMemory kept;
    return kept;
}

// The grid's passes run on the cores themselves (see GridPasses), on helpers kept while the
// module is loaded; a call while another holds them runs on its own thread.
geometry::WorkerPool& helpers() {
    static geometry::WorkerPool pool;
    return pool;
}

template <int D>
void searchPairs(const PointSet& first, const PointSet& second, double cutoff, double zeroValue, Columns& out) {
    helpers().rouse(geometry::PairSearch<D>::mostThreads(first.rows, second.rows));
    geometry::PairSearch<D> search(first.data(), first.rows, second.data(), second.rows, cutoff, zeroValue);
    KeptMemory& kept = keptMemory();
    std::unique_ptr<uint64_t[]> own;
    search.prepare(kept.workFor((search.workBytes() + sizeof(uint64_t) - 1) / sizeof(uint64_t) + 1, own), &helpers());
    std::vector<geometry::Entry> column;
    try {
        geometry::searchAll(search, first.rows, second.rows, out.starts, out.rows, out.values, column, kept.stages,
                            &helpers());
    } catch (...) {
        kept.trim();
        throw;
    }
    kept.trim();
}

}  // namespace

py::object spangridcut(py::handle x1, py::handle x2, py::handle cutoffValue, py::handle zeroValueGiven) {
    PointSet first, second;
    pointSets(x1, x2, first, second);
    const double cutoff = scalar(cutoffValue, "cutoff");
    const double zeroValue = scalar(zeroValueGiven, "zero_value");
    checkDimensions(first, second);
    convert(x1, x2, first, second);

    Columns columns;
    {
        py::gil_scoped_release unlocked;
        switch (first.dims) {
            case 1: searchPairs<1>(first, second, cutoff, zeroValue, columns); break;
            case 2: searchPairs<2>(first, second, cutoff, zeroValue, columns); break;
            case 3: searchPairs<3>(first, second, cutoff, zeroValue, columns); break;
            default: columns.starts.assign(static_cast<size_t>(second.rows) + 1, 0); break;
        }
    }
    py::object sparse = py::module_::import("scipy.sparse");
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
            default: std::fill(D, D + static_cast<size_t>(M) * static_cast<size_t>(N), 0.0); break;
        }
    }
    return std::move(out);
}

py::tuple offsetgrid(py::handle x1, py::handle x2) {
    PointSet first, second;
    pointSets(x1, x2, first, second);
    if (first.dims != 2 || second.dims != 2)
        throw py::value_error(format("offsetgrid takes points in the plane: x1 and x2 must have 2 columns; they have %d "
                                     "and %d.", first.dims, second.dims));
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
