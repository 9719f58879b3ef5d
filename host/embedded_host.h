// The embedded host as seen from tests, fuzzers and benchmarks: load plug-ins, build inputs,
// call an entry inside a call frame, read its outputs, error text, console text and the faults
// the host detected in the plug-in's use of the API.
#ifndef MEXHOST_EMBEDDED_HOST_H
#define MEXHOST_EMBEDDED_HOST_H

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mex.h"

namespace mexhost {

using MexEntry = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
// A host-side function for mexCallMATLAB: same convention as a plug-in entry.
using HostFunction = std::function<void(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])>;

// What the error operations throw to unwind to the call frame. It is a std::exception, as in
// GNU Octave, so a plug-in that catches std::exception around host calls swallows it; the host
// then reports that as a fault.
struct HostError : std::runtime_error {
    HostError(const std::string& text, const std::string& id)
        : std::runtime_error(text), message(text), identifier(id) {}
    std::string message;
    std::string identifier;  // empty for mexErrMsgTxt
};

// What a host function throws for the user's Ctrl-C. As Octave's interrupt, it is no host
// error: mexCallMATLAB does not trap it, it unwinds through the plug-in, and the call ends with
// the error "Interrupted.".
struct Interrupt {};

// A warning a plug-in issued (mexWarnMsgTxt, mexWarnMsgIdAndTxt).
struct Warning {
    std::string identifier;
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
    // The host error that ended the call, if any, and its identifier (empty when it has none).
    std::optional<std::string> error;
    std::string errorId;
    // Misuse of the host API that the host detected: writes to slots not asked for, broken
    // output arrays, modified inputs, foreign handles or blocks, dangling storage pointers, a
    // host error caught by the plug-in, host calls from other threads.
    std::vector<std::string> faults;

    bool ok() const { return !error.has_value(); }
};

namespace detail {
struct Module;
}

// Runs one call of an entry in a fresh call frame. Inputs stay owned by the caller. Without a
// loaded plug-in, mexAtExit, mexLock and persistence are faults.
CallResult call(const std::string& name, MexEntry entry, int nlhs, const std::vector<const mxArray*>& inputs);

// What unloading a plug-in did.
struct UnloadResult {
    bool unloaded = false;
    // The error the exit function raised, if any.
    std::optional<std::string> error;
    // Faults of the exit function, arrays or memory it kept and never freed, a library that
    // stayed mapped.
    std::vector<std::string> faults;
};

// A plug-in loaded by file name; its process-wide state lives until it is unloaded, at the
// latest when the object is destroyed (which unloads even a locked plug-in, as a host that
// exits does).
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
    // The address of an exported name (a test hook, a simulation's controls); NULL when absent.
    void* symbol(const char* exportedName) const;
    CallResult call(int nlhs, const std::vector<const mxArray*>& inputs) const;
    // Whether the plug-in holds a mexLock.
    bool locked() const;
    // Unloads as `clear NAME` does: refused while locked; else runs the mexAtExit function in a
    // frame of its own, reclaims what the plug-in kept (reported as faults) and closes the library.
    UnloadResult unload();
    bool loaded() const { return handle_ != nullptr; }

private:
    UnloadResult close();

    std::string path_;
    std::string name_;
    void* handle_ = nullptr;
    MexEntry entry_ = nullptr;
    std::unique_ptr<detail::Module> module_;
};

// Whether the shared library at `path` is mapped in this process (after unloading: gone).
bool isLoaded(const std::string& path);

// Host-side functions that plug-ins run through mexCallMATLAB.
void registerFunction(const std::string& name, HostFunction function);
void unregisterFunction(const std::string& name);

// Console text written by mexPrintf and the warning operations since the last take.
std::string takeConsole();
// Warnings issued since the last take.
std::vector<Warning> takeWarnings();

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
ArrayPtr logicalMatrix(mwSize rows, mwSize cols, const std::vector<bool>& columnMajor = {});
// N-D arrays (first dimension fastest), e.g. a width-by-height-by-frames uint8 stack.
ArrayPtr doubleArray(const std::vector<mwSize>& dims, const std::vector<double>& values = {});
ArrayPtr int32Array(const std::vector<mwSize>& dims, const std::vector<int32_t>& values = {});
ArrayPtr uint8Array(const std::vector<mwSize>& dims, const std::vector<uint8_t>& values = {});
ArrayPtr charArray(const std::string& text);
// Sparse from triplets (row, col, value); entries are sorted into compressed columns.
struct Triplet {
    mwIndex row;
    mwIndex col;
    double value;
};
ArrayPtr sparseMatrix(mwSize rows, mwSize cols, const std::vector<Triplet>& entries, mwSize nzmax = 0);
ArrayPtr structScalar(const std::vector<std::string>& fieldNames);
ArrayPtr structMatrix(mwSize rows, mwSize cols, const std::vector<std::string>& fieldNames);
// Sets a field of a test-side structure; the structure takes ownership of the value.
void setField(mxArray* structure, const std::string& fieldName, ArrayPtr value);
void setField(mxArray* structure, mwIndex element, const std::string& fieldName, ArrayPtr value);

// Copies out the stored entries of a sparse array in compressed-column order.
std::vector<Triplet> sparseEntries(const mxArray* sparse);

}  // namespace mexhost

#endif
