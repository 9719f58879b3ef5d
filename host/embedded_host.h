// The embedded host as seen from tests, fuzzers and benchmarks: load plug-ins, build inputs,
// call an entry inside a call frame, read its outputs, error text, console text and the faults
// the host detected in the plug-in's use of the API.
#ifndef MEXHOST_EMBEDDED_HOST_H
#define MEXHOST_EMBEDDED_HOST_H

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mex.h"

namespace mexhost {

using MexEntry = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
// A host-side function for mexCallMATLAB: same convention as a plug-in entry.
using HostFunction = std::function<void(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])>;

// What the error operations throw to unwind to the call frame. Plug-ins never see it caught.
struct HostError {
    std::string message;
};

struct ArrayDeleter {
    void operator()(mxArray* array) const noexcept;
};
// An array owned by the test side: inputs it built and outputs a call handed back.
using ArrayPtr = std::unique_ptr<mxArray, ArrayDeleter>;

struct CallResult {
    // max(nlhs, 1) slots; a slot the entry left empty is null. Empty when the call failed.
    std::vector<ArrayPtr> outputs;
    // The host error that ended the call, if any.
    std::optional<std::string> error;
    // Misuse of the host API that the host detected: writes to slots not asked for, broken
    // output arrays, modified inputs, foreign handles or blocks.
    std::vector<std::string> faults;

    bool ok() const { return !error.has_value(); }
};

// Runs one call of an entry in a fresh call frame. Inputs stay owned by the caller.
CallResult call(const std::string& name, MexEntry entry, int nlhs, const std::vector<const mxArray*>& inputs);

// A plug-in loaded by file name; its process-wide state lives until the object is destroyed.
class Plugin {
public:
    explicit Plugin(const std::string& path);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::string& name() const { return name_; }
    MexEntry entry() const { return entry_; }
    // The text of the exported mexVersion(), or empty when the plug-in has none.
    std::string version() const;
    CallResult call(int nlhs, const std::vector<const mxArray*>& inputs) const;

private:
    std::string path_;
    std::string name_;
    void* handle_ = nullptr;
    MexEntry entry_ = nullptr;
};

// Whether the shared library at `path` is mapped in this process (after unloading: gone).
bool isLoaded(const std::string& path);

// Host-side functions that plug-ins run through mexCallMATLAB.
void registerFunction(const std::string& name, HostFunction function);
void unregisterFunction(const std::string& name);

// Console text written by mexPrintf since the last take.
std::string takeConsole();

// Total bytes the host may hold in array data and blocks; an allocation beyond it fails the
// call the way a real out-of-memory does. Returns the previous limit.
std::size_t setAllocationLimit(std::size_t bytes);

// Counts of live arrays and allocated blocks, for checking reclamation.
std::size_t liveArrayCount();
std::size_t liveBlockCount();

// Builders for test-side arrays (column-major data).
ArrayPtr doubleMatrix(mwSize rows, mwSize cols, const std::vector<double>& columnMajor = {});
ArrayPtr doubleScalar(double value);
ArrayPtr int32Matrix(mwSize rows, mwSize cols, const std::vector<int32_t>& columnMajor = {});
ArrayPtr uint8Matrix(mwSize rows, mwSize cols, const std::vector<uint8_t>& columnMajor = {});
ArrayPtr charArray(const std::string& text);
// Sparse from triplets (row, col, value); entries are sorted into compressed columns.
struct Triplet {
    mwIndex row;
    mwIndex col;
    double value;
};
ArrayPtr sparseMatrix(mwSize rows, mwSize cols, const std::vector<Triplet>& entries, mwSize nzmax = 0);
ArrayPtr structScalar(const std::vector<std::string>& fieldNames);
// Sets a field of a test-side structure; the structure takes ownership of the value.
void setField(mxArray* structure, const std::string& fieldName, ArrayPtr value);

// Copies out the stored entries of a sparse array in compressed-column order.
std::vector<Triplet> sparseEntries(const mxArray* sparse);

}  // namespace mexhost

#endif
