// spangridcut, spangrid and offsetgrid for Python: the plug-ins' checks and words, the same fills.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "arguments.h"
#include "column_threads.h"
#include "dense_fill.h"
#include "functions.h"
#include "huge_pages.h"
#include "pair_fill.h"
#include "workspace.h"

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

// The working memory of the pair search and the copies of point sets it reads, kept for the
// process as the plug-in keeps them (workspace.h): at most 64 MiB, whichever thread calls next.
geometry::KeptWorkspaces& keptWorkspaces() {
    static geometry::KeptWorkspaces kept;
    return kept;
}

// Column-major float64 coordinates: the caller's array itself where it is one, else a copy in
// `copy` (working memory of the call). False when there is no memory for the copy.
bool convertOne(py::handle x, PointSet& set, geometry::Block& copy) {
    py::object array = numpy().attr("asarray")(x);
    if (array.attr("dtype").attr("char").cast<std::string>() == "d" &&
        array.attr("flags").attr("f_contiguous").cast<bool>()) {
        set.values = FortranArray::ensure(array);
        set.coordinates = set.values.data();
        return true;
    }
    const size_t count = static_cast<size_t>(set.rows) * static_cast<size_t>(set.dims);
    const auto numbers = py::array_t<double, py::array::forcecast>::ensure(array);
    if (!numbers) throw py::error_already_set();
    const auto view = numbers.unchecked<2>();
    auto* kept = static_cast<double*>(copy.reserve(std::max<size_t>(count, 1) * sizeof(double)));
    if (kept == nullptr) return false;
    for (py::ssize_t d = 0; d < set.dims; ++d)
        for (py::ssize_t i = 0; i < set.rows; ++i) kept[static_cast<size_t>(d * set.rows + i)] = view(i, d);
    set.coordinates = kept;
    return true;
}

// Both sets, copied where needed into `workspace` (or, without one or its memory, into arrays of
// their own).
void convert(py::handle x1, py::handle x2, PointSet& first, PointSet& second, geometry::Workspace* workspace) {
    py::handle given[2] = {x1, x2};
    PointSet* sets[2] = {&first, &second};
    for (int k = 0; k < 2; ++k) {
        if (workspace != nullptr && convertOne(given[k], *sets[k], workspace->points[k])) continue;
        sets[k]->values = columnMajor(numpy().attr("asarray")(given[k]));
        sets[k]->coordinates = sets[k]->values.data();
    }
}

double scalar(py::handle value, const char* what) {
    double number = 0.0;
    if (!realScalar(value, number))
        throw py::type_error(format("%s must be a real number; it is %s.", what,
                                    describe(numpy().attr("asarray")(value)).c_str()));
    return number;
}

// Memory for results handed to numpy. Memory that went back to the system comes back as fresh
// pages, each a page fault (on a virtual machine several microseconds, more than the search
// spends on the pairs of those 4 KiB), so the blocks of results from kHugeResultBytes up that
// numpy frees are kept for the next results: at most kKeptResults of them, kKeptResultBytes in
// all, for the process. Each block is mapped from the system and advised for huge pages; its
// size lies in a header before the elements.
constexpr size_t kHugeResultBytes = size_t{256} << 10;
constexpr int kKeptResults = 4;
constexpr size_t kKeptResultBytes = size_t{64} << 20;
constexpr size_t kResultHeader = 64;

class KeptResults {
public:
    // Room for `bytes` after the header: a kept block from that size up to twice it, else a new one.
    void* take(size_t bytes) {
        const size_t wanted = (bytes + kResultHeader + geometry::kHugePageBytes - 1) & ~(geometry::kHugePageBytes - 1);
        Kept found{nullptr, 0};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int k = 0; k < count_; ++k) {
                if (blocks_[k].bytes < wanted || blocks_[k].bytes > 2 * wanted) continue;
                found = blocks_[k];
                blocks_[k] = blocks_[--count_];
                kept_ -= found.bytes;
                break;
            }
        }
        if (found.start == nullptr) found = {geometry::allocateBlock(wanted), wanted};
        if (found.start == nullptr) throw std::bad_alloc();
        *static_cast<size_t*>(found.start) = found.bytes;
        return static_cast<unsigned char*>(found.start) + kResultHeader;
    }
    void give(void* elements) {
        void* start = static_cast<unsigned char*>(elements) - kResultHeader;
        const size_t bytes = *static_cast<size_t*>(start);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (count_ < kKeptResults && kept_ + bytes <= kKeptResultBytes) {
                blocks_[count_++] = {start, bytes};
                kept_ += bytes;
                return;
            }
        }
        geometry::releaseBlock(start, bytes);
    }

private:
    struct Kept {
        void* start;
        size_t bytes;
    };
    std::mutex mutex_;
    Kept blocks_[kKeptResults] = {};
    int count_ = 0;
    size_t kept_ = 0;
};

// Never destroyed: numpy may free a result after the module's statics are gone (at exit).
KeptResults& keptResults() {
    static KeptResults* kept = new KeptResults;
    return *kept;
}

// `count` elements of `size` bytes in a result block, given back with releaseResult.
void* hugePageBlock(size_t count, size_t size) {
    if (count > (std::numeric_limits<size_t>::max() - 2 * geometry::kHugePageBytes) / size) throw std::bad_alloc();
    return keptResults().take(count * size);
}

void releaseResult(void* block) {
    keptResults().give(block);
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
    // Elements are left unset where a vector grows: the fill writes every one.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n < kHugeResultBytes / sizeof(T))
            ::operator delete(p);
        else
            releaseResult(p);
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
    py::capsule release(block, [](void* p) { releaseResult(p); });
    const std::vector<py::ssize_t> strides{sizeof(double), static_cast<py::ssize_t>(sizeof(double)) * M};
    return FortranArray(shape, strides, static_cast<double*>(block), release);
}

using Columns = geometry::VectorColumns<ResultVector<int32_t>, ResultVector<double>>;

// The grid's passes run on the cores themselves (see grid_threads.h), on helpers kept while the
// module is loaded; a call while another holds them runs on its own thread.
geometry::WorkerPool& helpers() {
    static geometry::WorkerPool pool;
    return pool;
}

template <int D>
bool searchPairs(const PointSet& first, const PointSet& second, double cutoff, double zeroValue, Columns& out,
                 geometry::Workspace& workspace) {
    return geometry::findPairs<D>(first.data(), first.rows, second.data(), second.rows, cutoff, zeroValue, out,
                                  workspace, &helpers())
        .filled;
}

}  // namespace

py::object spangridcut(py::handle x1, py::handle x2, py::handle cutoffValue, py::handle zeroValueGiven) {
    PointSet first, second;
    pointSets(x1, x2, first, second);
    const double cutoff = scalar(cutoffValue, "cutoff");
    const double zeroValue = scalar(zeroValueGiven, "zero_value");
    checkDimensions(first, second);
    geometry::WorkspaceLease workspace(keptWorkspaces());
    if (workspace.get() == nullptr) throw std::bad_alloc();
    convert(x1, x2, first, second, workspace.get());

    Columns columns(second.rows);
    bool filled = true;
    {
        py::gil_scoped_release unlocked;
        switch (first.dims) {
            case 1: filled = searchPairs<1>(first, second, cutoff, zeroValue, columns, *workspace.get()); break;
            case 2: filled = searchPairs<2>(first, second, cutoff, zeroValue, columns, *workspace.get()); break;
            case 3: filled = searchPairs<3>(first, second, cutoff, zeroValue, columns, *workspace.get()); break;
            default: break;
        }
    }
    if (!filled) throw std::bad_alloc();
    py::object sparse = py::module_::import("scipy.sparse");
    py::tuple parts = py::make_tuple(handOver(std::move(columns.entryValues)), handOver(std::move(columns.rowIndices)),
                                     handOver(std::move(columns.columnStarts)));
    return sparse.attr("csc_matrix")(parts, py::arg("shape") = py::make_tuple(first.rows, second.rows));
}

py::array spangrid(py::handle x1, py::handle x2) {
    PointSet first, second;
    pointSets(x1, x2, first, second);
    checkDimensions(first, second);
    geometry::WorkspaceLease workspace(keptWorkspaces());
    convert(x1, x2, first, second, workspace.get());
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
    geometry::WorkspaceLease workspace(keptWorkspaces());
    convert(x1, x2, first, second, workspace.get());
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

namespace {

const char* kSetNumThreads = R"(Limit the threads of the pair search and the dense fills from the next call on.

set_num_threads(n) lets spangridcut, spangrid and offsetgrid take at most n threads (the
calling one included) per call, whatever the processors the process may use and
OMP_NUM_THREADS would allow; set_num_threads(None) (or 0) removes the limit. The setting is
the module's, for every thread of the process. Returns the previous limit (None if none).

>>> previous = mexplugins.set_num_threads(2)
>>> mexplugins.get_num_threads() <= 2
True
>>> _ = mexplugins.set_num_threads(previous))";

const char* kGetNumThreads = R"(The threads the next call may take.

At most as many as the processors the process may use (its affinity, as taskset sets it),
OMP_NUM_THREADS and set_num_threads allow, and at most 8. Small problems take fewer.)";

const char* kNumThreads = R"(Context manager: the threads of calls within it limited to n.

>>> with mexplugins.num_threads(1):
...     D = mexplugins.spangridcut(np.zeros((3, 2)), np.zeros((2, 2)), 1.0)

The limit set before (by set_num_threads or an enclosing num_threads) returns on exit.)";

// The limit as Python sees it: None for none.
py::object limitObject(unsigned limit) {
    return limit == 0 ? py::none() : py::object(py::int_(limit));
}

unsigned limitOf(py::handle n) {
    if (n.is_none()) return 0;
    if (py::isinstance<py::bool_>(n) || !py::isinstance<py::int_>(n))
        throw py::type_error("The thread count must be a whole number or None.");
    const auto value = n.cast<long long>();
    if (value < 0) throw py::value_error("The thread count must be 0 or more (0 or None: no limit).");
    return static_cast<unsigned>(std::min<long long>(value, geometry::kMaxThreads));
}

py::object setNumThreads(py::handle n) {
    const unsigned previous = geometry::threadSetting().load();
    geometry::setThreadLimit(limitOf(n));
    return limitObject(previous);
}

struct NumThreads {
    unsigned limit;
    unsigned previous = 0;
};

}  // namespace

void defineThreadControls(py::module_& m) {
    m.def("set_num_threads", &setNumThreads, kSetNumThreads, py::arg("n"));
    m.def(
        "get_num_threads", [] { return geometry::allowedThreads(); }, kGetNumThreads);
    py::class_<NumThreads>(m, "num_threads", kNumThreads)
        .def(py::init([](py::handle n) { return NumThreads{limitOf(n)}; }), py::arg("n"))
        .def("__enter__",
             [](NumThreads& self) {
                 self.previous = geometry::threadSetting().load();
                 geometry::setThreadLimit(self.limit);
                 return self.limit;
             })
        .def("__exit__", [](NumThreads& self, py::args) {
            geometry::setThreadLimit(self.previous);
            return false;
        });
}

}  // namespace mexpy
