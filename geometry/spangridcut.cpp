// spangridcut: sparse matrix of the distances between two point sets, kept only up to a cut-off.
//
//   D = spangridcut(X1, X2, cutoff)
//   D = spangridcut(X1, X2, cutoff, zeroValue)
//
// The plug-in learns a storage fraction across calls: every time a call stores more entries than
// the fraction of all pairs it would have reserved, the fraction grows by one percent, for good.
// Storage itself follows the result: the grid search stages each column's entries as it finds
// them and makes the output exactly as large as all of them; the all-pairs pass gathers entries
// in a working buffer and grows the output to exactly the entries stored. No output holds a
// reserve the result does not need, and a failed allocation ends the call with "Out of memory."
// (the host reclaims what it made). The grid's working memory and stage, up to 64 MiB each, are
// kept for the next call while the plug-in stays loaded. Large grid searches run on several
// threads (helpers kept while the plug-in is loaded), each staging into a block of its own from
// malloc (kept likewise); only the calling thread calls the host, and it reports a thread that
// ran out of memory once all have ended.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "arguments.h"
#include "huge_pages.h"
#include "mex.h"
#include "pair_search.h"

namespace {

using geometry::adviseHugePages;

// Fraction of the M*N pairs a call would reserve up front; only ever grows while loaded.
double percent_sparse = 0.01;
const double percent_step = 0.01;

const double kDefaultZeroValue = 1e-10;
const int32_t kMaxCount = std::numeric_limits<int32_t>::max();
// Entries gathered before the output grows to hold them: at least kChunk, and an eighth of those
// stored so far, so that the output grows geometrically (a few copies in all) while the working
// buffer stays a small part of the result.
const int32_t kChunk = 4096;

// ceil(M*N*fraction) as a 32-bit count; beyond the range it saturates.
int32_t capacityFor(int32_t M, int32_t N) {
    double wanted = std::ceil(static_cast<double>(M) * static_cast<double>(N) * percent_sparse);
    if (!(wanted < static_cast<double>(kMaxCount))) return kMaxCount;
    return static_cast<int32_t>(wanted);
}

// The growths a call that started from `capacity` and stored `count` entries makes: each adds
// one percent of all pairs to the capacity (at least one entry) and raises the fraction.
void learnFrom(int32_t M, int32_t N, int32_t capacity, int32_t count) {
    while (capacity < count) {
        percent_sparse += percent_step;
        const int32_t next = capacityFor(M, N);
        capacity = next > capacity ? next : capacity + 1;
    }
}

// Working memory kept from call to call while the plug-in is loaded, up to kKeptBytes a block: in
// Octave every fresh page a call touches costs a fault, and those cost more than the search (a
// call on 20,000 points a set touches about a thousand). Larger blocks are the call's own, as
// any block is when malloc fails. Never holds anything a later call reads.
const size_t kKeptBytes = size_t{64} << 20;
bool keepWorkingMemory = true;
unsigned forcedThreads = 0;  // tests: the grid's threads, 0 for as many as pay

class KeptBlock {
public:
    KeptBlock() = default;
    KeptBlock(const KeptBlock&) = delete;
    KeptBlock& operator=(const KeptBlock&) = delete;
    ~KeptBlock() { std::free(block_); }

    // At least `bytes`, the first `keep` of them as they were; nullptr (the block unchanged)
    // beyond the limit or when malloc fails.
    void* resize(size_t bytes, size_t keep) {
        if (!keepWorkingMemory || bytes > kKeptBytes) return nullptr;
        if (bytes <= bytes_) return block_;
        void* grown = keep == 0 ? std::malloc(bytes) : std::realloc(block_, bytes);
        if (grown == nullptr) return nullptr;
        if (keep == 0) std::free(block_);
        block_ = grown;
        bytes_ = bytes;
        adviseHugePages(block_, bytes_);
        return block_;
    }

private:
    void* block_ = nullptr;
    size_t bytes_ = 0;
};

KeptBlock keptWork;
KeptBlock keptStage;

void* allocate(size_t bytes) {
    void* block = mxMalloc(bytes);
    if (block == nullptr) mexErrMsgIdAndTxt("mexplugins:spangridcut:outOfMemory", "%s", "Out of memory.");
    return block;
}

// The output's values and row indices, always exactly as large as the entries stored.
class Output {
public:
    explicit Output(mxArray* array) : array_(array) {}

    int32_t count() const { return count_; }
    double* values() const { return mxGetPr(array_); }
    mwIndex* rows() const { return mxGetIr(array_); }

    // Room for exactly `capacity` entries (at least 1, as a sparse array always has).
    void resize(int32_t capacity) {
        const auto bytes = static_cast<size_t>(std::max(capacity, 1));
        // Each block is attached as soon as it is valid, the capacity last: a failure leaves a
        // well-formed array, which the host reclaims with the call.
        auto* pr = static_cast<double*>(mxRealloc(mxGetPr(array_), bytes * sizeof(double)));
        if (pr == nullptr) mexErrMsgIdAndTxt("mexplugins:spangridcut:outOfMemory", "%s", "Out of memory.");
        mxSetPr(array_, pr);
        auto* ir = static_cast<mwIndex*>(mxRealloc(mxGetIr(array_), bytes * sizeof(mwIndex)));
        if (ir == nullptr) mexErrMsgIdAndTxt("mexplugins:spangridcut:outOfMemory", "%s", "Out of memory.");
        mxSetIr(array_, ir);
        mxSetNzmax(array_, static_cast<mwSize>(bytes));
    }

    void append(const geometry::Entry* entries, int32_t n) {
        if (n == 0) return;
        if (n > kMaxCount - count_) mexErrMsgIdAndTxt("mexplugins:spangridcut:outOfMemory", "%s", "Out of memory.");
        resize(count_ + n);
        double* pr = values();
        mwIndex* ir = rows();
        for (int32_t k = 0; k < n; ++k) {
            pr[count_ + k] = entries[k].value;
            ir[count_ + k] = static_cast<mwIndex>(entries[k].row);
        }
        count_ += n;
    }

    void setCount(int32_t count) { count_ = count; }

private:
    mxArray* array_;
    int32_t count_ = 0;
};

// Working memory for the grid's staged entries: one block, doubled as they come, read back in
// the order written. One large block also suits the host's allocator better than many small
// ones (in Octave, many blocks made every call fault in fresh pages). Freed by release(); a call
// that fails leaves it to the host, which reclaims it with the call.
class Stage {
public:
    // `expected`: the entries the search expects; the first block holds a quarter more, so that
    // the stage rarely grows (each growth copies it and touches fresh pages).
    explicit Stage(double expected) : first_(static_cast<size_t>(std::fmin(expected * 1.25, 0x1p40))) {}

    geometry::Entry* room(int32_t n) {
        const size_t needed = used_ + static_cast<size_t>(n);
        if (needed > capacity_) {
            const size_t capacity = std::max<size_t>({2 * needed, entries_ == nullptr ? first_ : 0, kChunk});
            const size_t bytes = capacity * sizeof(geometry::Entry);
            const size_t kept = used_ * sizeof(geometry::Entry);
            void* grown = own_ ? nullptr : keptStage.resize(bytes, kept);
            if (grown == nullptr && !own_) {
                // Beyond what is kept: the call's own block from here on (the first from
                // mxMalloc: not every host's mxRealloc takes NULL).
                grown = mxMalloc(bytes);
                if (grown != nullptr && kept > 0) std::memcpy(grown, entries_, kept);
                own_ = true;
            } else if (grown == nullptr) {
                grown = mxRealloc(entries_, bytes);
            }
            if (grown == nullptr) mexErrMsgIdAndTxt("mexplugins:spangridcut:outOfMemory", "%s", "Out of memory.");
            if (own_) adviseHugePages(grown, bytes);
            entries_ = static_cast<geometry::Entry*>(grown);
            capacity_ = capacity;
        }
        return entries_ + used_;
    }
    void commit(int32_t n) { used_ += static_cast<size_t>(n); }
    size_t used() const { return used_; }
    const geometry::Entry* data() const { return entries_; }

    void release() {
        if (own_) mxFree(entries_);
        entries_ = nullptr;
    }

private:
    size_t first_;
    bool own_ = false;  // entries_ is the call's own block, not the kept one
    geometry::Entry* entries_ = nullptr;
    size_t used_ = 0;
    size_t capacity_ = 0;
};

// The stages of the grid's passes on several threads, from malloc (threads other than the
// calling one never call the host), kept for the next call up to kKeptBytes a block. A call that
// fails keeps them until the next call trims them.
geometry::ThreadStage threadStages[geometry::kMaxThreads];
bool refuseThreadStages = false;
// Declared after the stages, so destroyed before them: its helpers are joined first.
geometry::WorkerPool helpers;

void trimThreadStages() {
    for (geometry::ThreadStage& stage : threadStages) stage.trim(keepWorkingMemory ? kKeptBytes : 0);
}

// Turns the counts in jc into the columns' starts and makes the output exactly that large.
void startColumns(Output& output, mwIndex* jc, int32_t N) {
    int64_t total = 0;
    for (int32_t j = 0; j < N; ++j) {
        const auto count = static_cast<int64_t>(jc[j]);
        jc[j] = static_cast<mwIndex>(total);
        total += count;
        if (total > kMaxCount) mexErrMsgIdAndTxt("mexplugins:spangridcut:outOfMemory", "%s", "Out of memory.");
    }
    jc[N] = static_cast<mwIndex>(total);
    if (total > 0) {
        output.resize(static_cast<int32_t>(total));
        adviseHugePages(output.values(), static_cast<size_t>(total) * sizeof(double));
        adviseHugePages(output.rows(), static_cast<size_t>(total) * sizeof(mwIndex));
    }
    output.setCount(static_cast<int32_t>(total));
}

// Grid: every column's entries staged in one pass and counted in the column starts themselves,
// then the output made exactly that large and the entries moved to their columns.
template <int D>
void fillByGrid(const geometry::PairSearch<D>& search, Output& output, mwIndex* jc, int32_t N) {
    for (int32_t j = 0; j <= N; ++j) jc[j] = 0;
    const unsigned threads = search.gridThreads();
    if (threads > 1) {
        trimThreadStages();
        for (geometry::ThreadStage& stage : threadStages) stage.refuse = refuseThreadStages;
        geometry::GridPasses<D> passes(search, threadStages, threads, &helpers);
        if (!passes.stage(jc)) {
            trimThreadStages();
            mexErrMsgIdAndTxt("mexplugins:spangridcut:outOfMemory", "%s", "Out of memory.");
        }
        startColumns(output, jc, N);
        passes.place(jc, output.values(), output.rows());
        trimThreadStages();
        return;
    }
    Stage stage(search.expectedEntries());
    search.stageColumns(jc, stage);
    startColumns(output, jc, N);
    search.placeColumns(jc, stage.data(), output.values(), output.rows());
    stage.release();
}

// All pairs: columns in order, gathered and moved to the output in chunks.
template <int D>
void fillByColumns(const geometry::PairSearch<D>& search, Output& output, mwIndex* jc, int32_t M, int32_t N) {
    const auto bound = static_cast<size_t>(M);
    size_t room = static_cast<size_t>(kChunk) + bound;
    auto* pending = static_cast<geometry::Entry*>(allocate(room * sizeof(geometry::Entry)));
    int32_t held = 0;
    for (int32_t j = 0; j < N; ++j) {
        if (held > kMaxCount - output.count())
            mexErrMsgIdAndTxt("mexplugins:spangridcut:outOfMemory", "%s", "Out of memory.");
        jc[j] = static_cast<mwIndex>(output.count() + held);
        held += search.column(j, pending + held);
        if (held >= std::max(kChunk, output.count() / 8)) {
            output.append(pending, held);
            held = 0;
            const size_t wanted = static_cast<size_t>(std::max(kChunk, output.count() / 8)) + bound;
            if (wanted > room) {
                mxFree(pending);
                pending = static_cast<geometry::Entry*>(allocate(wanted * sizeof(geometry::Entry)));
                room = wanted;
            }
        }
    }
    output.append(pending, held);
    jc[N] = static_cast<mwIndex>(output.count());
    mxFree(pending);
}

// The fill shared by all dimensions.
template <int D>
void fill(mxArray** out, const double* X1, const double* X2, int32_t M, int32_t N, int32_t capacity, double cutoff,
          double zeroValue) {
    // Helpers that slept since the last call are woken first: they are up by the time the grid
    // has been planned.
    helpers.rouse(forcedThreads > 0 ? forcedThreads : geometry::PairSearch<D>::mostThreads(M, N));
    geometry::PairSearch<D> search(X1, M, X2, N, cutoff, zeroValue);
    search.forceThreads(forcedThreads);
    mwIndex* jc = mxGetJc(*out);
    if (search.nonePass()) {
        for (int32_t j = 0; j <= N; ++j) jc[j] = 0;
        return;
    }
    const size_t workBytes = search.workBytes();
    void* work = keptWork.resize(workBytes, 0);
    const bool ownWork = work == nullptr;
    if (ownWork) {
        work = allocate(workBytes);
        adviseHugePages(work, workBytes);
    }
    search.prepare(work, &helpers);
    Output output(*out);
    if (search.usesGrid()) {
        fillByGrid(search, output, jc, N);
    } else {
        fillByColumns(search, output, jc, M, N);
    }
    if (ownWork) mxFree(work);
    learnFrom(M, N, capacity, output.count());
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

}  // namespace

// The learned storage fraction, for tests: nothing else shows it now that no call reserves it.
extern "C" __attribute__((visibility("default"))) double spangridcutStorageFraction() {
    return percent_sparse;
}

// Tests: whether working memory is kept between calls (by default it is); without, every block
// comes from the host, whose failures the tests inject.
extern "C" __attribute__((visibility("default"))) void spangridcutKeepWorkingMemory(int keep) {
    keepWorkingMemory = keep != 0;
}

// Tests: the threads of the grid's passes (0: as many as pay), and whether every allocation of
// their stages fails.
extern "C" __attribute__((visibility("default"))) void spangridcutThreads(int threads, int refuse) {
    forcedThreads = threads > 0 ? static_cast<unsigned>(threads) : 0;
    refuseThreadStages = refuse != 0;
}

// The helpers end when the host unloads the plug-in, before its static destructors run.
static void stopHelpers() {
    helpers.stop();
}

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    static const bool atExit = (mexAtExit(stopHelpers), true);
    (void)atExit;
    if (nrhs != 3 && nrhs != 4)
        mexErrMsgIdAndTxt("mexplugins:spangridcut:nargin", "%s", "Three input parameters required.");
    if (nlhs > 1) mexErrMsgIdAndTxt("mexplugins:spangridcut:nargout", "%s", "One output parameter required.");
    // The plug-in's own checks first (class, then dimensions), then what it would misread.
    geometry::checkDoublePointSets(prhs[0], prhs[1]);
    const auto [M, N, D1] = geometry::pointSetSizes(prhs[0], prhs[1]);
    geometry::checkRealPointMatrices(prhs[0], prhs[1]);

    const double cutoff = geometry::scalarArgument(prhs[2], "The cut-off");
    const double zeroValue =
        nrhs == 3 ? kDefaultZeroValue : geometry::scalarArgument(prhs[3], "The zero-distance value");

    // What the learned fraction would reserve; the output itself starts at capacity 1.
    int32_t capacity = capacityFor(M, N);
    if (capacity == 0) capacity = 1;
    plhs[0] = mxCreateSparse(static_cast<mwSize>(M), static_cast<mwSize>(N), 1, mxREAL);

    const double* X1 = mxGetPr(prhs[0]);
    const double* X2 = mxGetPr(prhs[1]);
    switch (D1) {
        case 1: calcDistMatrix1D(&plhs[0], X1, X2, M, N, capacity, cutoff, zeroValue); break;
        case 2: calcDistMatrix2D(&plhs[0], X1, X2, M, N, capacity, cutoff, zeroValue); break;
        case 3: calcDistMatrix3D(&plhs[0], X1, X2, M, N, capacity, cutoff, zeroValue); break;
        default: break;  // no coordinates: no entries
    }
}
