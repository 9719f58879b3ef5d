// spangridcut: sparse matrix of the distances between two point sets, kept only up to a cut-off.
//
//   D = spangridcut(X1, X2, cutoff)
//   D = spangridcut(X1, X2, cutoff, zeroValue)
//
// Entry storage is reserved up front from a fraction of all pairs that this plug-in learns across
// calls: every time a call runs out of room the fraction grows by one percent, for good.
#include <cmath>
#include <cstdint>
#include <limits>

#include "mex.h"
#include "pair_filter.h"

namespace {

// Fraction of the M*N pairs reserved up front; only ever grows while the plug-in is loaded.
double percent_sparse = 0.01;
const double percent_step = 0.01;

const double kDefaultZeroValue = 1e-10;
const int32_t kMaxCount = std::numeric_limits<int32_t>::max();

// ceil(M*N*fraction) as a 32-bit count; beyond the range it saturates, so the allocation fails.
int32_t capacityFor(int32_t M, int32_t N) {
    double wanted = std::ceil(static_cast<double>(M) * static_cast<double>(N) * percent_sparse);
    if (!(wanted < static_cast<double>(kMaxCount))) return kMaxCount;
    return static_cast<int32_t>(wanted);
}

int32_t toCount(size_t size) {
    if (size > static_cast<size_t>(kMaxCount))
        mexErrMsgTxt("Point sets with more than 2147483647 points or coordinates are not supported.");
    return static_cast<int32_t>(size);
}

// The output's value and row-index arrays as the fill routines write them.
struct Storage {
    mxArray** out;
    double* pr;
    mwIndex* ir;
    int32_t capacity;
};

// mxRealloc returns NULL when memory runs out (the old block stays valid): end the call then.
void* resized(void* block, size_t bytes) {
    void* moved = mxRealloc(block, bytes);
    if (moved == nullptr) mexErrMsgTxt("Out of memory.");
    return moved;
}

void grow(Storage& storage, int32_t M, int32_t N) {
    percent_sparse += percent_step;
    int32_t capacity = capacityFor(M, N);
    if (capacity <= storage.capacity) {
        if (storage.capacity == kMaxCount) mexErrMsgTxt("Out of memory.");
        capacity = storage.capacity + 1;
    }
    mxArray* out = *storage.out;
    mxSetNzmax(out, static_cast<mwSize>(capacity));
    mxSetPr(out, static_cast<double*>(resized(storage.pr, static_cast<size_t>(capacity) * sizeof(double))));
    mxSetIr(out, static_cast<mwIndex*>(resized(storage.ir, static_cast<size_t>(capacity) * sizeof(mwIndex))));
    storage.pr = mxGetPr(out);
    storage.ir = mxGetIr(out);
    storage.capacity = capacity;
}

inline void store(Storage& storage, int32_t& k, int32_t M, int32_t N, int32_t row, double value) {
    if (k >= storage.capacity) grow(storage, M, N);
    storage.pr[k] = value;
    storage.ir[k] = static_cast<mwIndex>(row);
    ++k;
}

void trim(Storage& storage, int32_t k) {
    int32_t final = k > 0 ? k : 1;
    mxArray* out = *storage.out;
    mxSetNzmax(out, static_cast<mwSize>(final));
    mxSetPr(out, static_cast<double*>(resized(storage.pr, static_cast<size_t>(final) * sizeof(double))));
    mxSetIr(out, static_cast<mwIndex*>(resized(storage.ir, static_cast<size_t>(final) * sizeof(mwIndex))));
}

// The largest squared distance s with sqrt(s) <= cutoff. sqrt is correctly rounded and monotone,
// so "s <= threshold" passes exactly the pairs "sqrt(s) <= cutoff" passes, and the square root
// is taken only for stored pairs. NaN when no distance can pass.
double squaredThreshold(double cutoff) {
    const double inf = std::numeric_limits<double>::infinity();
    if (std::isnan(cutoff) || cutoff < 0.0) return std::numeric_limits<double>::quiet_NaN();
    double t = cutoff * cutoff;
    while (t > 0.0 && std::sqrt(t) > cutoff) t = std::nextafter(t, 0.0);
    while (t < inf && std::sqrt(std::nextafter(t, inf)) <= cutoff) t = std::nextafter(t, inf);
    return t;
}

// The fill shared by all dimensions: column by column, a vectorised pass marks the rows within
// the cut-off, then the marked rows are stored in ascending order.
template <int D>
void fill(mxArray** out, const double* X1, const double* X2, int32_t M, int32_t N, int32_t capacity, double cutoff,
          double zeroValue) {
    using namespace pairfilter;
    Storage storage{out, mxGetPr(*out), mxGetIr(*out), capacity};
    mwIndex* jc = mxGetJc(*out);
    const double threshold = D == 1 ? cutoff : squaredThreshold(cutoff);
    Points first{};
    for (int d = 0; d < D; ++d) first.c[d] = X1 + static_cast<size_t>(d) * static_cast<size_t>(M);
    const Filter<D> filter = bestFilter<D>();
    const int32_t words = maskWords(M);
    auto* bits = static_cast<uint64_t*>(mxMalloc(static_cast<size_t>(words) * sizeof(uint64_t) + 1));
    int32_t k = 0;
    for (int32_t j = 0; j < N; ++j) {
        jc[j] = static_cast<mwIndex>(k);
        double p[kMaxDims];
        for (int d = 0; d < D; ++d) p[d] = X2[j + static_cast<size_t>(d) * static_cast<size_t>(N)];
        filter(first, p, M, threshold, bits);
        for (int32_t w = 0; w < words; ++w) {
            for (uint64_t word = bits[w]; word != 0; word &= word - 1) {
                int32_t i = w * 64 + __builtin_ctzll(word);
                double key = scalarKey<D>(first, i, p);
                if (!scalarPasses<D>(key, threshold)) continue;
                // 1-D stores the signed difference, else the distance; an exact 0 becomes zeroValue.
                double value = D == 1 ? key : std::sqrt(key);
                store(storage, k, M, N, i, value == 0.0 ? zeroValue : value);
            }
        }
    }
    jc[N] = static_cast<mwIndex>(k);
    mxFree(bits);
    trim(storage, k);
}

// One dimension: the stored value is the signed difference, second set minus first.
void calcDistMatrix1D(mxArray** out, const double* X1, const double* X2, int32_t M, int32_t N, int32_t capacity,
                      double cutoff, double zeroValue) {
    fill<1>(out, X1, X2, M, N, capacity, cutoff, zeroValue);
}

void calcDistMatrix2D(mxArray** out, const double* X1, const double* X2, int32_t M, int32_t N, int32_t capacity,
                      double cutoff, double zeroValue) {
    fill<2>(out, X1, X2, M, N, capacity, cutoff, zeroValue);
}

void calcDistMatrix3D(mxArray** out, const double* X1, const double* X2, int32_t M, int32_t N, int32_t capacity,
                      double cutoff, double zeroValue) {
    fill<3>(out, X1, X2, M, N, capacity, cutoff, zeroValue);
}

bool isFullDouble(const mxArray* array) {
    return mxIsDouble(array) && !mxIsSparse(array);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 3 && nrhs != 4) mexErrMsgTxt("Three input parameters required.");
    if (nlhs > 1) mexErrMsgTxt("One output parameter required.");
    if (!isFullDouble(prhs[0]) || !isFullDouble(prhs[1])) mexErrMsgTxt("Input argument must be of type double.");

    const double zeroValue = nrhs == 3 ? kDefaultZeroValue : mxGetScalar(prhs[3]);
    const int32_t M = toCount(mxGetM(prhs[0]));
    const int32_t D1 = toCount(mxGetN(prhs[0]));
    const int32_t N = toCount(mxGetM(prhs[1]));
    const int32_t D2 = toCount(mxGetN(prhs[1]));
    const double cutoff = mxGetScalar(prhs[2]);

    if (D1 > 3 || D2 > 3) mexErrMsgTxt("Point coordinates in more than 3 dimensions are not supported.");
    if (D1 != D2) mexErrMsgTxt("The points in the coordinate matrices have different number of dimensions.");

    int32_t capacity = capacityFor(M, N);
    if (capacity == 0) capacity = 1;
    plhs[0] = mxCreateSparse(static_cast<mwSize>(M), static_cast<mwSize>(N), static_cast<mwSize>(capacity), mxREAL);

    const double* X1 = mxGetPr(prhs[0]);
    const double* X2 = mxGetPr(prhs[1]);
    switch (D1) {
        case 1: calcDistMatrix1D(&plhs[0], X1, X2, M, N, capacity, cutoff, zeroValue); break;
        case 2: calcDistMatrix2D(&plhs[0], X1, X2, M, N, capacity, cutoff, zeroValue); break;
        case 3: calcDistMatrix3D(&plhs[0], X1, X2, M, N, capacity, cutoff, zeroValue); break;
        default: break;
    }
}
