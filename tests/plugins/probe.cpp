// A plug-in that exercises one host behaviour per command, for the embedded host's own tests.
//   probe("count")                     calls made since the plug-in was loaded
//   probe("leak")                      makes arrays and blocks it never frees; returns 1
//   probe("attach")                    returns a 1-by-3 double whose data is an mxMalloc block
//   probe("error", text)               makes an output and blocks, then raises text
//   probe("slot", k)                   writes output slot k and the slots below it asked for
//   probe("none")                      returns without writing any output
//   probe("call", name, args...)       returns what host function `name` gives for args
//   probe("call-trap", name, args...)  the same with mexSetTrapFlag(1): [status, value or NaN]
//   probe("print", text)               prints text and a number to the console
//   probe("modify", X)                 writes into its input
//   probe("destroy", X)                destroys its input
//   probe("free-foreign")              frees memory the host did not allocate
//   probe("bad-sparse")                returns a sparse matrix with a row index out of range
//   probe("oom")                       asks for more memory than the host allows
//   probe("realloc", mode)             grows a 1-by-2 double's data with mxRealloc; mode 0 sets it
//                                      again, 1 returns without, 2 reads mxGetPr first, 3 frees it,
//                                      4 sets it again and also gives [moved, mxGetPr still old]
//   probe("realloc-oom")               mxRealloc beyond the limit; returns [gotNull, oldStillThere]
//   probe("fresh")                     bytes of fresh mxMalloc, mxCalloc and grown mxRealloc memory
//   probe("getstring", X, size)        {mxGetString's result, the buffer's text}
//   probe("scalar", X)                 mxGetScalar(X)
//   probe("field", X)                  mxGetField(X, 0, "a"), or -1 when it is NULL
//   probe("create", m, n)              mxCreateDoubleMatrix(m, n)
//   probe("empty-null")                a 0-by-0 double whose data pointer is NULL
//   probe("catch", id, text)           raises id/text, catches std::exception, returns 1
//   probe("error-id", id, text)        raises id/text formatted with a number
//   probe("warn", text)                warns without and with an identifier
//   probe("tostring", X)               mxArrayToString(X), or "<null>"
//   probe("fields", S)                 a copy of S built by field number, and mxGetFieldNumber of
//                                      each name and of "missing"
//   probe("duplicate", X)              mxDuplicateArray(X)
//   probe("keep")                      counts calls in a persistent array and persistent memory
//   probe("drop")                      frees what "keep" kept
//   probe("atexit")                    registers an exit function that prints and frees the kept
//   probe("lock"|"unlock"|"locked")    mexLock, mexUnlock, mexIsLocked
//   probe("call-destroy", name, args)  runs host function `name` and destroys what it returned
//   probe("thread", op)                runs a host operation on a second thread
//   probe("modify-sparse", S)          writes a wild column start into its sparse input
//   probe("set-input", X)              gives its input a new data block
//   probe("nest-self")                 puts a structure into its own field
//   probe("nest-cycle")                puts a structure into a field of the structure it holds
//   probe("reshape", m, n)             an empty matrix given an m*n block of 1..m*n, then shape m-by-n
//   probe("reshape-short", m, n)       the same with a block one element short
//   probe("realloc-input", X)          reallocates its input's data
//   probe("atexit-error")              registers an exit function that raises an error
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "mex.h"

namespace {

// Requests no process can have: 1 TiB and 2^62 bytes where size_t has 64 bits, all of a 32-bit
// size_t (the 32-bit Linux build) where it has 32.
constexpr size_t kBeyondMemory = sizeof(size_t) >= 8 ? static_cast<size_t>(uint64_t{1} << 40) : SIZE_MAX;
constexpr size_t kFarBeyondMemory = sizeof(size_t) >= 8 ? static_cast<size_t>(uint64_t{1} << 62) : SIZE_MAX;

int calls = 0;
mxArray* keptArray = nullptr;
double* keptMemory = nullptr;

void dropKept() {
    if (keptArray != nullptr) mxDestroyArray(keptArray);
    if (keptMemory != nullptr) mxFree(keptMemory);
    keptArray = nullptr;
    keptMemory = nullptr;
}

void sayGoodbye() {
    mexPrintf("probe unloads\n");
    dropKept();
}

mxArray* bytesOf(const void* block, size_t count) {
    mxArray* out = mxCreateNumericMatrix(1, static_cast<mwSize>(count), mxUINT8_CLASS, mxREAL);
    std::memcpy(mxGetData(out), block, count);
    return out;
}

std::string command(const mxArray* array) {
    char buffer[64];
    mxGetString(array, buffer, sizeof buffer);
    return buffer;
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    ++calls;
    if (nrhs < 1 || !mxIsChar(prhs[0])) mexErrMsgTxt("probe: first input must be a command.");
    const std::string what = command(prhs[0]);
    if (what == "count") {
        plhs[0] = mxCreateDoubleScalar(calls);
    } else if (what == "leak") {
        mxCreateDoubleMatrix(10, 10, mxREAL);
        mxCreateSparse(5, 5, 7, mxREAL);
        mxCreateString("left behind");
        mxMalloc(100);
        mxCalloc(3, 8);
        plhs[0] = mxCreateDoubleScalar(1);
    } else if (what == "attach") {
        auto* values = static_cast<double*>(mxMalloc(3 * sizeof(double)));
        for (int i = 0; i < 3; ++i) values[i] = i + 1;
        mxArray* out = mxCreateDoubleMatrix(1, 3, mxREAL);
        mxSetPr(out, values);
        plhs[0] = out;
    } else if (what == "error") {
        plhs[0] = mxCreateDoubleMatrix(2, 2, mxREAL);
        mxMalloc(64);
        mexErrMsgTxt(command(prhs[1]).c_str());
    } else if (what == "slot") {
        int k = static_cast<int>(mxGetScalar(prhs[1]));
        for (int s = 0; s < k && s < (nlhs > 1 ? nlhs : 1); ++s) plhs[s] = mxCreateDoubleScalar(s);
        plhs[k] = mxCreateDoubleScalar(k);
    } else if (what == "none") {
        (void)nlhs;
    } else if (what == "call") {
        mxArray* args[8];
        int count = 0;
        for (int i = 2; i < nrhs && count < 8; ++i) args[count++] = const_cast<mxArray*>(prhs[i]);
        mxArray* result[1] = {nullptr};
        mexCallMATLAB(1, result, count, args, command(prhs[1]).c_str());
        plhs[0] = result[0];
    } else if (what == "call-trap") {
        mxArray* args[8];
        int count = 0;
        for (int i = 2; i < nrhs && count < 8; ++i) args[count++] = const_cast<mxArray*>(prhs[i]);
        mxArray* result[1] = {nullptr};
        mexSetTrapFlag(1);
        const int status = mexCallMATLAB(1, result, count, args, command(prhs[1]).c_str());
        mexSetTrapFlag(0);
        plhs[0] = mxCreateDoubleMatrix(1, 2, mxREAL);
        mxGetPr(plhs[0])[0] = status;
        mxGetPr(plhs[0])[1] = result[0] != nullptr ? mxGetScalar(result[0]) : mxGetNaN();
    } else if (what == "print") {
        mexPrintf("%s %d\n", command(prhs[1]).c_str(), 42);
        plhs[0] = mxCreateDoubleScalar(0);
    } else if (what == "modify") {
        mxGetPr(prhs[1])[0] += 1.0;
        plhs[0] = mxCreateDoubleScalar(0);
    } else if (what == "destroy") {
        mxDestroyArray(const_cast<mxArray*>(prhs[1]));
        plhs[0] = mxCreateDoubleScalar(0);
    } else if (what == "free-foreign") {
        static double notFromHost[4];
        mxFree(notFromHost);
        plhs[0] = mxCreateDoubleScalar(0);
    } else if (what == "bad-sparse") {
        mxArray* out = mxCreateSparse(2, 1, 1, mxREAL);
        mxGetIr(out)[0] = 5;
        mxGetJc(out)[1] = 1;
        plhs[0] = out;
    } else if (what == "oom") {
        mxMalloc(kBeyondMemory);
        plhs[0] = mxCreateDoubleScalar(0);
    } else if (what == "realloc") {
        const int mode = static_cast<int>(mxGetScalar(prhs[1]));
        mxArray* out = mxCreateDoubleMatrix(1, 2, mxREAL);
        double* pr = mxGetPr(out);
        pr[0] = 1;
        pr[1] = 2;
        if (mode == 3) {
            mxFree(pr);
        } else {
            auto* grown = static_cast<double*>(mxRealloc(pr, 4 * sizeof(double)));
            if (grown == nullptr) mexErrMsgTxt("Out of memory.");
            if (mode == 4 && nlhs > 1) {
                // Compares pointers only: the old block is not touched.
                plhs[1] = mxCreateDoubleMatrix(1, 2, mxREAL);
                double* seen = mxGetPr(plhs[1]);
                seen[0] = grown != pr ? 1 : 0;
                seen[1] = mxGetPr(out) == pr ? 1 : 0;
            }
            if (mode == 0 || mode == 4) mxSetPr(out, grown);
            if (mode == 2) mxGetPr(out)[0] = 5;
        }
        plhs[0] = out;
    } else if (what == "realloc-oom") {
        auto* block = static_cast<double*>(mxMalloc(sizeof(double)));
        block[0] = 7;
        void* grown = mxRealloc(block, kFarBeyondMemory);
        mxArray* out = mxCreateDoubleMatrix(1, 2, mxREAL);
        mxGetPr(out)[0] = grown == nullptr ? 1 : 0;
        mxGetPr(out)[1] = grown == nullptr ? block[0] : 0;
        plhs[0] = out;
    } else if (what == "fresh") {
        void* malloced = mxMalloc(8);
        void* calloced = mxCalloc(1, 8);
        auto* grown = static_cast<unsigned char*>(mxRealloc(mxCalloc(1, 4), 8));
        unsigned char all[24];
        std::memcpy(all, malloced, 8);
        std::memcpy(all + 8, calloced, 8);
        std::memcpy(all + 16, grown, 8);
        plhs[0] = bytesOf(all, sizeof all);
    } else if (what == "getstring") {
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer - 1);
        buffer[sizeof buffer - 1] = '\0';
        const auto size = static_cast<mwSize>(mxGetScalar(prhs[2]));
        const int status = mxGetString(prhs[1], buffer, size);
        plhs[0] = mxCreateDoubleScalar(status);
        if (nlhs > 1) plhs[1] = mxCreateString(buffer);
    } else if (what == "scalar") {
        plhs[0] = mxCreateDoubleScalar(mxGetScalar(prhs[1]));
    } else if (what == "field") {
        const mxArray* field = mxGetField(prhs[1], 0, "a");
        plhs[0] = field == nullptr ? mxCreateDoubleScalar(-1) : mxDuplicateArray(field);
    } else if (what == "create") {
        plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(mxGetScalar(prhs[1])),
                                       static_cast<mwSize>(mxGetScalar(prhs[2])), mxREAL);
    } else if (what == "empty-null") {
        mxArray* out = mxCreateDoubleMatrix(0, 0, mxREAL);
        mxSetPr(out, nullptr);
        plhs[0] = out;
    } else if (what == "catch") {
        try {
            mexErrMsgIdAndTxt(command(prhs[1]).c_str(), "%s", command(prhs[2]).c_str());
        } catch (const std::exception&) {
            // A plug-in that swallows the host's error: Octave lets it go on.
        }
        plhs[0] = mxCreateDoubleScalar(1);
    } else if (what == "error-id") {
        mexErrMsgIdAndTxt(command(prhs[1]).c_str(), "%s %d.", command(prhs[2]).c_str(), 42);
    } else if (what == "warn") {
        mexWarnMsgTxt(command(prhs[1]).c_str());
        mexWarnMsgIdAndTxt("probe:warn", "%s %d", command(prhs[1]).c_str(), 2);
        plhs[0] = mxCreateDoubleScalar(0);
    } else if (what == "tostring") {
        char* text = mxArrayToString(prhs[1]);
        plhs[0] = mxCreateString(text == nullptr ? "<null>" : text);
        mxFree(text);
    } else if (what == "fields") {
        const mxArray* in = prhs[1];
        const int count = mxGetNumberOfFields(in);
        const char* names[8];
        for (int f = 0; f < count && f < 8; ++f) names[f] = mxGetFieldNameByNumber(in, f);
        mxArray* copy = mxCreateStructMatrix(1, 1, count, names);
        mxArray* numbers = mxCreateDoubleMatrix(1, count + 1, mxREAL);
        for (int f = 0; f < count && f < 8; ++f) {
            const mxArray* value = mxGetFieldByNumber(in, 0, f);
            if (value != nullptr) mxSetFieldByNumber(copy, 0, f, mxDuplicateArray(value));
            mxGetPr(numbers)[f] = mxGetFieldNumber(in, names[f]);
        }
        mxGetPr(numbers)[count] = mxGetFieldNumber(in, "missing");
        plhs[0] = copy;
        if (nlhs > 1) plhs[1] = numbers;
    } else if (what == "duplicate") {
        plhs[0] = mxDuplicateArray(prhs[1]);
    } else if (what == "keep") {
        if (keptArray == nullptr) {
            keptArray = mxCreateDoubleScalar(0);
            mexMakeArrayPersistent(keptArray);
            keptMemory = static_cast<double*>(mxCalloc(1, sizeof(double)));
            mexMakeMemoryPersistent(keptMemory);
        }
        mxGetPr(keptArray)[0] += 1;
        keptMemory[0] += 10;
        plhs[0] = mxCreateDoubleMatrix(1, 2, mxREAL);
        mxGetPr(plhs[0])[0] = mxGetScalar(keptArray);
        mxGetPr(plhs[0])[1] = keptMemory[0];
    } else if (what == "drop") {
        dropKept();
        plhs[0] = mxCreateDoubleScalar(0);
    } else if (what == "atexit") {
        mexAtExit(sayGoodbye);
        plhs[0] = mxCreateDoubleScalar(0);
    } else if (what == "lock") {
        mexLock();
        plhs[0] = mxCreateDoubleScalar(mexIsLocked());
    } else if (what == "unlock") {
        mexUnlock();
        plhs[0] = mxCreateDoubleScalar(mexIsLocked());
    } else if (what == "locked") {
        plhs[0] = mxCreateDoubleScalar(mexIsLocked());
    } else if (what == "call-destroy") {
        mxArray* args[8];
        int count = 0;
        for (int i = 2; i < nrhs && count < 8; ++i) args[count++] = const_cast<mxArray*>(prhs[i]);
        mxArray* result[1] = {nullptr};
        mexCallMATLAB(1, result, count, args, command(prhs[1]).c_str());
        mxDestroyArray(result[0]);
        plhs[0] = mxCreateDoubleScalar(0);
    } else if (what == "thread") {
        const std::string op = command(prhs[1]);
        mxArray* made = nullptr;
        std::thread display([&] {
            if (op == "create") made = mxCreateDoubleScalar(1);
            if (op == "error") mexErrMsgTxt("from a display thread");
            if (op == "print") mexPrintf("from a display thread\n");
        });
        display.join();
        plhs[0] = mxCreateDoubleScalar(made == nullptr ? 0 : 1);
    } else if (what == "modify-sparse") {
        mxGetJc(prhs[1])[mxGetN(prhs[1])] = 1 << 30;
        plhs[0] = mxCreateDoubleScalar(0);
    } else if (what == "nest-self" || what == "nest-cycle") {
        const char* names[] = {"a"};
        mxArray* outer = mxCreateStructMatrix(1, 1, 1, names);
        mxArray* inner = mxCreateStructMatrix(1, 1, 1, names);
        mxSetField(outer, 0, "a", inner);
        if (what == "nest-self")
            mxSetField(outer, 0, "a", outer);
        else
            mxSetField(inner, 0, "a", outer);
        plhs[0] = outer;
    } else if (what == "reshape" || what == "reshape-short") {
        const auto m = static_cast<mwSize>(mxGetScalar(prhs[1]));
        const auto n = static_cast<mwSize>(mxGetScalar(prhs[2]));
        const size_t count = static_cast<size_t>(m) * static_cast<size_t>(n) - (what == "reshape" ? 0 : 1);
        auto* block = static_cast<double*>(mxMalloc(count * sizeof(double)));
        for (size_t k = 0; k < count; ++k) block[k] = static_cast<double>(k + 1);
        plhs[0] = mxCreateDoubleMatrix(0, 0, mxREAL);
        mxSetPr(plhs[0], block);
        mxSetM(plhs[0], m);
        mxSetN(plhs[0], n);
    } else if (what == "set-input") {
        mxSetPr(const_cast<mxArray*>(prhs[1]), static_cast<double*>(mxCalloc(1, sizeof(double))));
        plhs[0] = mxCreateDoubleScalar(0);
    } else if (what == "realloc-input") {
        mxRealloc(mxGetPr(prhs[1]), 64);
        plhs[0] = mxCreateDoubleScalar(0);
    } else if (what == "atexit-error") {
        mexAtExit([] { mexErrMsgTxt("probe cannot say goodbye."); });
        plhs[0] = mxCreateDoubleScalar(0);
    } else {
        mexErrMsgTxt("probe: unknown command.");
    }
}
