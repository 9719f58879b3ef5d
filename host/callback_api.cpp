// Errors, warnings, console output, calls back into host-side functions, and what a plug-in asks
// the host to remember across calls (persistent arrays, exit function, lock).
#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "runtime.h"

using mexhost::HostError;
using mexhost::detail::Frame;
using mexhost::detail::kGuardSlots;
using mexhost::detail::Module;
using mexhost::detail::Runtime;

namespace {

// Prints twice: a first pass with no buffer only measures, the second fills a buffer of exactly
// that size, so long messages are not cut. A null format, a formatting failure (negative length)
// and an empty result all give an empty string.
std::string formatted(const char* format, va_list args) {
    if (format == nullptr) return {};
    // The first vsnprintf uses up the list it is given, so it gets a copy and args stays fresh for
    // the second.
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return {};
    // The extra char holds the terminating NUL: "abc" measures 3, needs 4, and the returned string
    // takes 3.
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    return std::string(text.data(), static_cast<size_t>(length));
}

// The error operations never return. On a foreign thread they cannot unwind to the call, and
// throwing there would end the process: that thread alone ends, the fault already reported.
[[noreturn]] void raiseFromAnyThread(const std::string& message, const std::string& identifier) {
    if (!Runtime::instance().onCallThread()) pthread_exit(nullptr);
    Runtime::instance().raise(message, identifier);
}

// Finds the plug-in whose state the exit and lock operations change. An entry run without a loaded
// plug-in has a frame but no module, hence both tests; the return below relies on raiseFault not
// coming back.
Module* runningModule(const char* operation) {
    Runtime& rt = Runtime::instance();
    if (rt.frame() == nullptr || rt.frame()->module == nullptr)
        rt.raiseFault(std::string(operation) + " needs a call of a loaded plug-in.");
    return rt.frame()->module;
}

// Each warning is recorded twice, in the list and in the console text, which takeWarnings and
// takeConsole empty independently.
void warn(const std::string& identifier, const std::string& message) {
    Runtime& rt = Runtime::instance();
    rt.warnings().push_back({identifier, message});
    rt.console() += "Warning: " + message + "\n";
}

// mexCallMATLAB without its trap: an error ends the call.
void callFunction(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[], const char* functionName) {
    Runtime& rt = Runtime::instance();
    std::string name = functionName == nullptr ? "" : functionName;
    auto it = rt.functions().find(name);
    if (it == rt.functions().end()) rt.raise("Undefined function '" + name + "'.", "mexhost:undefinedFunction");
    if (nlhs < 0 || nrhs < 0 || (nlhs > 0 && plhs == nullptr) || (nrhs > 0 && prhs == nullptr))
        rt.raiseFault("mexCallMATLAB was given inconsistent argument counts.");
    std::vector<const mxArray*> inputs;
    for (int i = 0; i < nrhs; ++i) inputs.push_back(rt.readable(prhs[i], "mexCallMATLAB"));
    int asked = nlhs > 1 ? nlhs : 1;
    std::vector<mxArray*> slots(static_cast<size_t>(asked + kGuardSlots), nullptr);
    // Copy: the function may be unregistered while it runs.
    mexhost::HostFunction function = it->second;
    function(nlhs, slots.data(), nrhs, inputs.data());
    for (size_t i = static_cast<size_t>(asked); i < slots.size(); ++i) {
        if (slots[i] != nullptr) rt.raiseFault("Host function '" + name + "' wrote an output slot not asked for.");
    }
    for (int i = 0; i < nlhs; ++i) {
        if (slots[static_cast<size_t>(i)] == nullptr)
            rt.raise("One or more output arguments not assigned during call to '" + name + "'.",
                     "mexhost:unassignedOutputs");
    }
    for (int i = 0; i < nlhs; ++i) {
        HostArray* out = slots[static_cast<size_t>(i)];
        if (!rt.isLive(out)) rt.raiseFault("Host function '" + name + "' returned an invalid array.");
        std::string problem = mexhost::detail::malformed(rt, out);
        if (!problem.empty())
            rt.raiseFault("Host function '" + name + "' returned a malformed array: " + problem + ".");
        // The plug-in owns what it receives: a fresh copy of anything the call does not own, of
        // an input handed straight back, or of an array returned twice.
        bool fresh = out->owner == mexhost::detail::Owner::Call;
        for (int k = 0; k < nrhs && fresh; ++k) fresh = prhs[k] != out;
        for (int k = 0; k < i && fresh; ++k) fresh = plhs[k] != out;
        plhs[i] = fresh ? out : mxDuplicateArray(out);
    }
}

}  // namespace

extern "C" {

void mexErrMsgTxt(const char* message) {
    raiseFromAnyThread(message == nullptr ? "" : message, "");
}

void mxErrMsgTxt(const char* message) {
    raiseFromAnyThread(message == nullptr ? "" : message, "");
}

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = formatted(format, args);
    // The list must be ended before raising, because nothing after the raise runs.
    va_end(args);
    raiseFromAnyThread(message, identifier == nullptr ? "" : identifier);
}

const char* mexFunctionName(void) {
    MEXHOST_ON_CALL_THREAD("");
    const Frame* frame = Runtime::instance().frame();
    return frame == nullptr ? "" : frame->name.c_str();
}

void mexWarnMsgTxt(const char* message) {
    MEXHOST_ON_CALL_THREAD();
    warn("", message == nullptr ? "" : message);
}

void mexWarnMsgIdAndTxt(const char* identifier, const char* format, ...) {
    MEXHOST_ON_CALL_THREAD();
    va_list args;
    va_start(args, format);
    std::string message = formatted(format, args);
    va_end(args);
    warn(identifier == nullptr ? "" : identifier, message);
}

int mexPrintf(const char* format, ...) {
    MEXHOST_ON_CALL_THREAD(0);
    va_list args;
    va_start(args, format);
    std::string text = formatted(format, args);
    va_end(args);
    Runtime::instance().console() += text;
    // The length of the text added, 0 also when formatting failed, where C's printf would return a
    // negative number.
    return static_cast<int>(text.size());
}

int mexCallMATLAB(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[], const char* functionName) {
    MEXHOST_ON_CALL_THREAD(1);
    Frame* frame = Runtime::instance().frame();
    if (frame == nullptr || !frame->trapErrors) {
        callFunction(nlhs, plhs, nrhs, prhs, functionName);
        return 0;
    }
    // Trapped: the error is the plug-in's to handle, not one it caught behind the host's back.
    const std::optional<std::string> raisedBefore = frame->raised;
    // Only HostError is caught. Interrupt does not derive from it, so it passes through even when
    // errors are trapped.
    try {
        callFunction(nlhs, plhs, nrhs, prhs, functionName);
    } catch (const HostError&) {
        // Restores the earlier value instead of clearing it, so an error recorded before this call
        // stays on record.
        frame->raised = raisedBefore;
        for (int i = 0; i < nlhs; ++i) plhs[i] = nullptr;
        return 1;
    }
    return 0;
}

void mexSetTrapFlag(int flag) {
    MEXHOST_ON_CALL_THREAD();
    Frame* frame = Runtime::instance().frame();
    // The flag lives in the frame and so ends with it; outside a call there is nothing to set.
    if (frame != nullptr) frame->trapErrors = flag != 0;
}

void mexMakeArrayPersistent(mxArray* array) {
    MEXHOST_ON_CALL_THREAD();
    Runtime& rt = Runtime::instance();
    rt.makePersistent(rt.checked(array));
}

int mexAtExit(void (*exitFunction)(void)) {
    MEXHOST_ON_CALL_THREAD(1);
    // One exit function is held per plug-in: a later registration replaces the earlier, and null
    // removes it, since Plugin::close skips a null one.
    runningModule("mexAtExit")->atExit = exitFunction;
    return 0;
}

void mexLock(void) {
    MEXHOST_ON_CALL_THREAD();
    // Locks are counted, so two mexLock calls need two mexUnlock calls before the plug-in can be
    // unloaded.
    ++runningModule("mexLock")->locks;
}

void mexUnlock(void) {
    MEXHOST_ON_CALL_THREAD();
    Module* module = runningModule("mexUnlock");
    if (module->locks == 0) Runtime::instance().raiseFault("mexUnlock was called without a matching mexLock.");
    --module->locks;
}

bool mexIsLocked(void) {
    MEXHOST_ON_CALL_THREAD(false);
    return runningModule("mexIsLocked")->locks > 0;
}

}  // extern "C"

namespace mexhost {

// Registering a name again replaces its function.
void registerFunction(const std::string& name, HostFunction function) {
    detail::Runtime::instance().functions()[name] = std::move(function);
}

void unregisterFunction(const std::string& name) {
    detail::Runtime::instance().functions().erase(name);
}

std::string takeConsole() {
    std::string text;
    // Swapping with an empty string hands the text over and clears the console in one step.
    text.swap(detail::Runtime::instance().console());
    return text;
}

std::vector<Warning> takeWarnings() {
    std::vector<Warning> taken;
    taken.swap(detail::Runtime::instance().warnings());
    return taken;
}

}  // namespace mexhost
