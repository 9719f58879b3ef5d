// Helpers that turn plug-in tests into tables of cases: call an entry through the embedded host,
// insist on a clean result or on an exact error, and compare outputs.
#ifndef MEXPLUGINS_TESTS_MEX_TEST_H
#define MEXPLUGINS_TESTS_MEX_TEST_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "embedded_host.h"

namespace mextest {

using mexhost::ArrayPtr;
using mexhost::CallResult;
using mexhost::Plugin;
using mexhost::Triplet;

// Path of a plug-in built for the embedded host.
std::string pluginPath(const std::string& name);

// A plug-in loaded afresh, so its process-wide state starts from scratch.
std::unique_ptr<Plugin> loadFresh(const std::string& name);

// An exported name of the simulated vendor library a loaded plug-in uses (its controls): inside
// the plug-in on Linux, where the simulation is linked in; in the library's own DLL (`dll`, which
// the plug-in loaded) on Windows. NULL when absent.
void* vendorSymbol(const Plugin& plugin, const char* dll, const char* name);

// Sets or removes an environment variable of this process (and of the libraries it loaded).
void setEnvironment(const char* name, const char* value);
void unsetEnvironment(const char* name);

// Plain pointers of owned inputs, in order.
std::vector<const mxArray*> args(const std::vector<ArrayPtr>& inputs);

// The call succeeded without faults and filled every slot asked for.
::testing::AssertionResult succeeded(const CallResult& result);

// The call failed with exactly `message`, left no output and no fault, and reclaimed
// everything it made. An error of one of our plug-ins also carries an identifier
// "mexplugins:FUNCTION:reason" (FUNCTION the plug-in, or covKalmanInit which the Kalman plug-ins
// call), or the host's "mexhost:reason" when the host raised it; exactly `identifier` when one is
// given.
::testing::AssertionResult failsWith(const Plugin& plugin, int nlhs, const std::vector<const mxArray*>& inputs,
                                     const std::string& message, const std::string& identifier = "");

// A call an entry must refuse: with `nlhs` outputs and these inputs, exactly `message` (and
// `identifier`, when given).
struct Refusal {
    int nlhs;
    std::vector<const mxArray*> inputs;
    std::string message;
    std::string identifier = "";
};

// failsWith for each refusal in turn, traced by its place in the list.
void expectRefusals(const Plugin& plugin, const std::vector<Refusal>& refusals);

// A sparse matrix equal in size, entries (order and bit-exact values) and capacity.
::testing::AssertionResult sparseEquals(const mxArray* actual, mwSize rows, mwSize cols,
                                        const std::vector<Triplet>& entries, mwSize nzmax);

}  // namespace mextest

#endif
