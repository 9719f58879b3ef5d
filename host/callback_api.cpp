// Errors, console output and calls back into host-side functions.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "runtime.h"

using mexhost::detail::kGuardSlots;
using mexhost::detail::Runtime;

extern "C" {

void mexErrMsgTxt(const char* message) {
    Runtime::instance().raise(message == nullptr ? "" : message);
}

void mxErrMsgTxt(const char* message) {
    Runtime::instance().raise(message == nullptr ? "" : message);
}

int mexPrintf(const char* format, ...) {
    if (format == nullptr) return 0;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        std::vector<char> text(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        Runtime::instance().console().append(text.data(), static_cast<size_t>(length));
    }
    va_end(args);
    return length;
}

int mexCallMATLAB(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[], const char* functionName) {
    Runtime& rt = Runtime::instance();
    std::string name = functionName == nullptr ? "" : functionName;
    auto it = rt.functions().find(name);
    if (it == rt.functions().end()) rt.raise("Undefined function '" + name + "'.");
    if (nlhs < 0 || nrhs < 0 || (nlhs > 0 && plhs == nullptr) || (nrhs > 0 && prhs == nullptr))
        rt.raiseFault("mexCallMATLAB was given inconsistent argument counts.");
    std::vector<const mxArray*> inputs;
    for (int i = 0; i < nrhs; ++i) inputs.push_back(rt.checked(prhs[i]));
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
            rt.raise("One or more output arguments not assigned during call to '" + name + "'.");
        plhs[i] = slots[static_cast<size_t>(i)];
    }
    return 0;
}

}  // extern "C"

namespace mexhost {

void registerFunction(const std::string& name, HostFunction function) {
    detail::Runtime::instance().functions()[name] = std::move(function);
}

void unregisterFunction(const std::string& name) {
    detail::Runtime::instance().functions().erase(name);
}

std::string takeConsole() {
    std::string text;
    text.swap(detail::Runtime::instance().console());
    return text;
}

}  // namespace mexhost
