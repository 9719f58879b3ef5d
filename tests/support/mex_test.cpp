#include "mex_test.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace mextest {

#if defined(_WIN32)
std::string pluginPath(const std::string& name) {
    // The plug-ins lie beside the test program; its path is the one the loader knows.
    char program[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::string folder(program, length);
    // Keeps the separator: "C:\t\run.exe" becomes "C:\t\". With no separator, npos + 1 wraps to 0
    // and the whole string goes, leaving a relative name.
    folder.erase(folder.find_last_of("\\/") + 1);
    return folder + name + MEXPLUGINS_PLUGIN_SUFFIX;
}

void* vendorSymbol(const Plugin&, const char* dll, const char* name) {
    // Finds only a module already in the process and loads nothing, so the plug-in must have
    // brought the DLL in first.
    HMODULE module = GetModuleHandleA(dll);
    return module == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(module, name));
}

void setEnvironment(const char* name, const char* value) {
    _putenv_s(name, value);
}

void unsetEnvironment(const char* name) {
    // On Windows an empty value removes the variable.
    _putenv_s(name, "");
}
#else
std::string pluginPath(const std::string& name) {
    return std::string(MEXPLUGINS_PLUGIN_DIR) + "/" + name + ".so";
}

void* vendorSymbol(const Plugin& plugin, const char*, const char* name) {
    return plugin.symbol(name);
}

void setEnvironment(const char* name, const char* value) {
    // The 1 makes setenv replace a value that is already there.
    setenv(name, value, 1);
}

void unsetEnvironment(const char* name) {
    unsetenv(name);
}
#endif

std::unique_ptr<Plugin> loadFresh(const std::string& name) {
    std::string path = pluginPath(name);
    // Loading a library that is still mapped would share its existing statics, so the state would
    // not be fresh.
    if (mexhost::isLoaded(path)) throw std::logic_error(name + " is still loaded elsewhere in this test");
    return std::make_unique<Plugin>(path);
}

std::vector<const mxArray*> args(const std::vector<ArrayPtr>& inputs) {
    std::vector<const mxArray*> pointers;
    // The arrays still belong to `inputs`, which must outlive the returned pointers.
    for (const auto& input : inputs) pointers.push_back(input.get());
    return pointers;
}

namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "\n  " + line;
    return text;
}

// Unlike ==, this tells 0.0 from -0.0 and accepts a NaN that matches bit for bit.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

::testing::AssertionResult succeeded(const CallResult& result) {
    if (!result.ok()) return ::testing::AssertionFailure() << "call failed: " << *result.error << joined(result.faults);
    if (!result.faults.empty()) return ::testing::AssertionFailure() << "host faults:" << joined(result.faults);
    return ::testing::AssertionSuccess();
}

namespace {

// The functions whose refusals carry our identifiers.
bool isOurFunction(const std::string& name) {
    static const char* const names[] = {"spangridcut", "spangrid",     "offsetgrid",   "assignsolve",
                                        "exodeviance", "exoresiduals", "meshdeviance", "meshresiduals",
                                        "olcapture",   "lvcapture",    "covKalmanInit"};
    for (const char* known : names)
        if (name == known) return true;
    return false;
}

// "mexplugins:FUNCTION:reason" with a reason of letters; FUNCTION is `plugin`, or covKalmanInit
// for an error raised inside the Kalman plug-ins' call to it. An error the host raised itself
// (lack of memory, an undefined function) has the host's "mexhost:reason".
bool isOurIdentifier(const std::string& id, const std::string& plugin) {
    if (id.compare(0, 8, "mexhost:") == 0) return id.size() > 8;
    const std::string prefix = "mexplugins:";
    if (id.compare(0, prefix.size(), prefix) != 0) return false;
    const std::size_t colon = id.find(':', prefix.size());
    if (colon == std::string::npos) return false;
    const std::string function = id.substr(prefix.size(), colon - prefix.size());
    const std::string reason = id.substr(colon + 1);
    if (function != plugin && function != "covKalmanInit") return false;
    if (reason.empty()) return false;
    for (char c : reason)
        if (!std::isalpha(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

::testing::AssertionResult failsWith(const Plugin& plugin, int nlhs, const std::vector<const mxArray*>& inputs,
                                     const std::string& message, const std::string& identifier) {
    std::size_t arrays = mexhost::liveArrayCount();
    std::size_t blocks = mexhost::liveBlockCount();
    CallResult result = plugin.call(nlhs, inputs);
    if (result.ok()) return ::testing::AssertionFailure() << "call succeeded; expected \"" << message << "\"";
    if (*result.error != message)
        return ::testing::AssertionFailure() << "error \"" << *result.error << "\"; expected \"" << message << "\"";
    if (!identifier.empty() && result.errorId != identifier)
        return ::testing::AssertionFailure()
               << "identifier \"" << result.errorId << "\"; expected \"" << identifier << "\"";
    if (isOurFunction(plugin.name()) && !isOurIdentifier(result.errorId, plugin.name()))
        return ::testing::AssertionFailure() << "error \"" << message << "\" has the identifier \"" << result.errorId
                                             << "\", not mexplugins:" << plugin.name() << ":reason";
    if (!result.outputs.empty()) return ::testing::AssertionFailure() << "a failed call handed back outputs";
    if (!result.faults.empty()) return ::testing::AssertionFailure() << "host faults:" << joined(result.faults);
    if (mexhost::liveArrayCount() != arrays || mexhost::liveBlockCount() != blocks)
        return ::testing::AssertionFailure() << "the failed call left arrays or blocks behind";
    return ::testing::AssertionSuccess();
}

void expectRefusals(const Plugin& plugin, const std::vector<Refusal>& refusals) {
    for (std::size_t k = 0; k < refusals.size(); ++k) {
        SCOPED_TRACE("case " + std::to_string(k));
        EXPECT_TRUE(
            failsWith(plugin, refusals[k].nlhs, refusals[k].inputs, refusals[k].message, refusals[k].identifier));
    }
}

::testing::AssertionResult sparseEquals(const mxArray* actual, mwSize rows, mwSize cols,
                                        const std::vector<Triplet>& entries, mwSize nzmax) {
    if (actual == nullptr) return ::testing::AssertionFailure() << "no array";
    if (!mxIsSparse(actual)) return ::testing::AssertionFailure() << "not sparse";
    if (mxGetM(actual) != static_cast<size_t>(rows) || mxGetN(actual) != static_cast<size_t>(cols))
        return ::testing::AssertionFailure()
               << "size " << mxGetM(actual) << "x" << mxGetN(actual) << ", expected " << rows << "x" << cols;
    std::vector<Triplet> got = mexhost::sparseEntries(actual);
    std::ostringstream diff;
    if (got.size() != entries.size()) diff << got.size() << " entries, expected " << entries.size() << "\n";
    // Pairs entries by position up to the shorter list: with 2 found and 3 expected, k is 0 and 1,
    // and the size line above reports the difference. One entry missing at the front shifts the
    // later pairs, so they may be reported too.
    for (std::size_t k = 0; k < std::min(got.size(), entries.size()); ++k) {
        const Triplet& g = got[k];
        const Triplet& e = entries[k];
        if (g.row != e.row || g.col != e.col || !sameBits(g.value, e.value))
            diff << "entry " << k << ": (" << g.row << "," << g.col << ")=" << g.value << ", expected (" << e.row << ","
                 << e.col << ")=" << e.value << "\n";
    }
    // Capacity can exceed the number of entries: 3 entries in room for 5 fail when `nzmax` is 3.
    if (mxGetNzmax(actual) != nzmax) diff << "capacity " << mxGetNzmax(actual) << ", expected " << nzmax << "\n";
    if (!diff.str().empty()) return ::testing::AssertionFailure() << diff.str();
    return ::testing::AssertionSuccess();
}

}  // namespace mextest
