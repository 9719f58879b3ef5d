// The embedded host's own promises: what a call frame reclaims, how errors unwind, the output
// slot guard, callbacks into host functions, the console, and plug-in state across loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "mex_test.h"

namespace {

using mexhost::ArrayPtr;
using mextest::args;
using mextest::failsWith;
using mextest::succeeded;

// Runs small commands inside a test plug-in called "probe" and compares what the host reports with
// what it promises: outputs, errors, faults, console text and live counts. For each fixture test a
// fresh probe is loaded and the counts of arrays and blocks are recorded; the test sends a command
// text plus further arrays through run() or failsWith, and TearDown demands the recorded counts
// again. Console text, warnings, registered functions and the allocation limit belong to the host,
// not the fixture, so state changed there has to be drained or put back. The tests outside the
// fixture use another plug-in or call the array functions directly.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The plug-in is loaded before the counts are taken, so whatever loading itself allocates
        // is part of the baseline and is not mistaken for a leak.
        probe_ = mextest::loadFresh("probe");
        arrays_ = mexhost::liveArrayCount();
        blocks_ = mexhost::liveBlockCount();
    }
    void TearDown() override {
        // The locals of the test body are gone by now, so results and inputs held there no longer
        // count. The probe is still loaded, though: memory it keeps between calls shows up here
        // unless the test dropped it or unloaded the plug-in.
        EXPECT_EQ(mexhost::liveArrayCount(), arrays_) << "arrays left behind";
        EXPECT_EQ(mexhost::liveBlockCount(), blocks_) << "blocks left behind";
        // Taking the text empties the console, so output that a test did not look at cannot reach
        // the next one.
        mexhost::takeConsole();
    }
    // The list is taken by value and dies with the call, so only the result survives. A test that
    // needs its inputs afterwards keeps its own list and calls the plug-in directly.
    mexhost::CallResult run(int nlhs, std::vector<ArrayPtr> inputs) { return probe_->call(nlhs, args(inputs)); }

    // Tests that unload the probe put a newly loaded one here before they go on or end.
    std::unique_ptr<mexhost::Plugin> probe_;
    std::size_t arrays_ = 0;
    std::size_t blocks_ = 0;
};

// The command text is the first input the plug-in sees; other inputs follow it.
std::vector<ArrayPtr> inputs(const char* command) {
    std::vector<ArrayPtr> list;
    list.push_back(mexhost::charArray(command));
    return list;
}

template <typename... Rest>
std::vector<ArrayPtr> inputs(const char* command, Rest&&... rest) {
    // With no further arguments the plain overload above is preferred to this template, so this
    // call does not recurse. The fold then appends the rest from left to right, which keeps the
    // plug-in's input order. Owned arrays have to come in as temporaries or through std::move.
    std::vector<ArrayPtr> list = inputs(command);
    (list.push_back(std::forward<Rest>(rest)), ...);
    return list;
}

TEST_F(HostTest, ReclaimsWhatACallMadeAndDidNotReturn) {
    auto result = run(1, inputs("leak"));
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(mxGetScalar(result.outputs[0].get()), 1.0);
    // The command array died when run() returned, so it is not in this count. The result goes out
    // of scope before TearDown, which brings the count back to the baseline.
    EXPECT_EQ(mexhost::liveArrayCount(), arrays_ + 1);  // the returned scalar only
}

TEST_F(HostTest, BlockAttachedToAReturnedArrayLivesWithIt) {
    auto result = run(1, inputs("attach"));
    ASSERT_TRUE(succeeded(result));
    // The values are read after the call has ended, so a block reclaimed with the frame would be
    // gone here. The block count in TearDown covers the other half: the block must be freed
    // together with its array.
    const double* values = mxGetPr(result.outputs[0].get());
    EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{1, 2, 3}));
}

TEST_F(HostTest, ErrorUnwindsDropsOutputsAndReportsTheText) {
    for (const char* text : {"Something went wrong.", ""}) {
        // failsWith makes the call itself, so the arrays stay owned by this list while args passes
        // them on.
        auto in = inputs("error", mexhost::charArray(text));
        EXPECT_TRUE(failsWith(*probe_, 1, args(in), text));
    }
}

TEST_F(HostTest, UnassignedOutputIsAnErrorOnlyWhenAskedFor) {
    auto in = inputs("none");
    EXPECT_TRUE(failsWith(*probe_, 1, args(in), "One or more output arguments not assigned during call to 'probe'."));
    // Asking for no outputs still gives one slot, as a MEX function may fill its first output
    // anyway. Left alone, that slot is null and is no error.
    auto result = run(0, inputs("none"));
    ASSERT_TRUE(succeeded(result));
    ASSERT_EQ(result.outputs.size(), 1u);
    EXPECT_EQ(result.outputs[0], nullptr);
}

TEST_F(HostTest, SlotGuardReportsWritesBeyondTheSlotsAskedFor) {
    struct Case {
        int nlhs;
        int slot;
        const char* fault;  // null: no fault
    };
    // The number of usable slots is nlhs, but at least one. With nlhs 0, slot 0 may be written,
    // while slot 1 is a fault whose text says 1 was asked for, not 0.
    const Case cases[] = {
        {0, 0, nullptr},
        {2, 1, nullptr},
        {0, 1, "Output slot 1 written, but only 1 asked for."},
        {1, 1, "Output slot 1 written, but only 1 asked for."},
        {3, 7, "Output slot 7 written, but only 3 asked for."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("nlhs " + std::to_string(c.nlhs) + ", slot " + std::to_string(c.slot));
        auto result = run(c.nlhs, inputs("slot", mexhost::doubleScalar(c.slot)));
        // A stray write is recorded as a fault, yet this call still counts as ok, so both have to
        // be checked. The error is dereferenced only when the assertion fails.
        ASSERT_TRUE(result.ok()) << *result.error;
        if (c.fault == nullptr) {
            EXPECT_TRUE(result.faults.empty());
            EXPECT_EQ(mxGetScalar(result.outputs[static_cast<std::size_t>(c.slot)].get()), c.slot);
        } else {
            EXPECT_EQ(result.faults, std::vector<std::string>{c.fault});
        }
    }
}

TEST_F(HostTest, CallbacksRunRegisteredHostFunctions) {
    mexhost::registerFunction("twice", [](int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
        // mexErrMsgTxt does not return, so prhs[0] below is read only when exactly one input was
        // given.
        if (nrhs != 1) mexErrMsgTxt("twice: one input.");
        mxCreateDoubleMatrix(4, 4, mxREAL);  // left for the frame to reclaim
        plhs[0] = mxCreateDoubleScalar(2 * mxGetScalar(prhs[0]));
    });
    auto result = run(1, inputs("call", mexhost::charArray("twice"), mexhost::doubleScalar(21)));
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(mxGetScalar(result.outputs[0].get()), 42.0);

    auto noInput = inputs("call", mexhost::charArray("twice"));
    EXPECT_TRUE(failsWith(*probe_, 1, args(noInput), "twice: one input."));
    auto unknown = inputs("call", mexhost::charArray("nosuch"));
    EXPECT_TRUE(failsWith(*probe_, 1, args(unknown), "Undefined function 'nosuch'."));

    // This function returns without touching plhs. The error must name the called function,
    // 'silent', and not the plug-in that called it.
    mexhost::registerFunction("silent", [](int, mxArray**, int, const mxArray**) {});
    auto silent = inputs("call", mexhost::charArray("silent"));
    EXPECT_TRUE(
        failsWith(*probe_, 1, args(silent), "One or more output arguments not assigned during call to 'silent'."));
    // Registrations outlive the fixture, so the test removes its own names; "silent" is registered
    // again by another test.
    mexhost::unregisterFunction("twice");
    mexhost::unregisterFunction("silent");
}

// With the trap flag an error of the function (or of the call itself) returns 1 and the plug-in
// goes on; an interrupt is never trapped; the flag lasts for one call.
TEST_F(HostTest, TrapFlagTurnsErrorsOfCallbacksIntoAStatus) {
    mexhost::registerFunction("half", [](int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
        if (nrhs != 1) mexErrMsgTxt("half: one input.");
        plhs[0] = mxCreateDoubleScalar(mxGetScalar(prhs[0]) / 2);
    });
    mexhost::registerFunction("interrupted", [](int, mxArray**, int, const mxArray**) { throw mexhost::Interrupt{}; });
    mexhost::registerFunction("silent", [](int, mxArray**, int, const mxArray**) {});
    struct Case {
        const char* function;
        bool withInput;
        double status, value;  // value NaN: no result
    };
    // The input is 8, so "half" gives status 0 and 8 / 2 = 4. The other rows fail in three
    // different places, namely inside the function, at the lookup of its name and at the check for
    // a missing output, and all three must arrive as status 1 without a value.
    const Case cases[] = {
        {"half", true, 0, 4},
        {"half", false, 1, NAN},
        {"nosuch", true, 1, NAN},
        {"silent", false, 1, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        auto list = inputs("call-trap", mexhost::charArray(c.function));
        if (c.withInput) list.push_back(mexhost::doubleScalar(8));
        auto result = run(1, std::move(list));
        // The call succeeds even in the failing rows, because the trapped error comes back as
        // data: element 0 is the status and element 1 the value.
        ASSERT_TRUE(succeeded(result));
        const double* got = mxGetPr(result.outputs[0].get());
        EXPECT_EQ(got[0], c.status);
        // NaN is unequal to itself, so a plain comparison would fail even on the right result.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(got[1]));
        } else {
            EXPECT_EQ(got[1], c.value);
        }
    }
    // If the trap caught this, the probe would return a status and the call would succeed; instead
    // the whole call must fail.
    auto interrupted = inputs("call-trap", mexhost::charArray("interrupted"));
    EXPECT_TRUE(failsWith(*probe_, 1, args(interrupted), "Interrupted."));
    // The next call starts without the trap.
    auto plain = inputs("call", mexhost::charArray("half"));
    EXPECT_TRUE(failsWith(*probe_, 1, args(plain), "half: one input."));
    for (const char* name : {"half", "interrupted", "silent"}) mexhost::unregisterFunction(name);
}

TEST_F(HostTest, ConsoleCollectsPrintedText) {
    ASSERT_TRUE(succeeded(run(1, inputs("print", mexhost::charArray("hello")))));
    EXPECT_EQ(mexhost::takeConsole(), "hello 42\n");
    // The second call shows that taking the text also clears it.
    EXPECT_EQ(mexhost::takeConsole(), "");
}

TEST_F(HostTest, MisuseOfTheApiIsReportedAsAFault) {
    struct Case {
        const char* command;
        const char* fault;
    };
    // Each command gets the same 1 by 1 matrix after its name. The comparison is with a list of
    // exactly one fault, so a second report caused by the same misuse would fail the test too.
    const Case cases[] = {
        {"modify", "Input 1 was modified."},
        {"destroy", "mxDestroyArray was given an array the plug-in did not create."},
        {"free-foreign", "mxFree was given a block the host did not allocate."},
        {"bad-sparse", "Output slot 0 is malformed: row index out of range."},
        {"set-input", "mxSetPr was given an array the call does not own (an input?)."},
        {"realloc-input", "mxRealloc was given memory the call does not own (an input's?)."},
        {"nest-self", "mxSetField was given the structure itself or one that holds it."},
        {"nest-cycle", "mxSetField was given the structure itself or one that holds it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto in = inputs(c.command, mexhost::doubleMatrix(1, 1, {5}));
        // This baseline is taken once the inputs exist, so they are on both sides of the
        // comparison. The result of the call below is a temporary that dies with its statement, so
        // its outputs are not counted either.
        const std::size_t arrays = mexhost::liveArrayCount();
        EXPECT_EQ(probe_->call(1, args(in)).faults, std::vector<std::string>{c.fault});
        EXPECT_EQ(mexhost::liveArrayCount(), arrays) << "the call's arrays are reclaimed";
    }
}

// An output made from an empty matrix, a block of the plug-in's own and a new shape is what the
// plug-in wrote; a block too small for the shape fails the call.
TEST_F(HostTest, ReshapedOutputsTakeTheirBlock) {
    auto result = run(1, inputs("reshape", mexhost::doubleScalar(2), mexhost::doubleScalar(3)));
    ASSERT_TRUE(succeeded(result));
    const mxArray* out = result.outputs[0].get();
    ASSERT_EQ(mxGetM(out), 2u);
    ASSERT_EQ(mxGetN(out), 3u);
    // Storage runs down the columns: in the 2 by 3 result, k = 2 is row 0 of column 1 and holds 3.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(mxGetPr(out)[k], k + 1);

    // The shape asks for 2 * 3 = 6 elements, and the block is checked against that count when the
    // output is accepted, not when the plug-in sets it.
    auto shortBlock = run(1, inputs("reshape-short", mexhost::doubleScalar(2), mexhost::doubleScalar(3)));
    EXPECT_EQ(shortBlock.faults,
              std::vector<std::string>{"Output slot 0 is malformed: data block smaller than the element count."});
}

TEST_F(HostTest, AllocationBeyondTheLimitEndsTheCall) {
    // The setter returns the limit that was in force, which has to be put back because it applies
    // to the host as a whole. The check in between is an EXPECT, so the test reaches the restoring
    // line even if the check fails.
    std::size_t previous = mexhost::setAllocationLimit(std::size_t{1} << 20);
    auto in = inputs("oom");
    EXPECT_TRUE(failsWith(*probe_, 1, args(in), "Out of memory."));
    mexhost::setAllocationLimit(previous);
}

TEST_F(HostTest, StateLivesExactlyAsLongAsThePluginStaysLoaded) {
    // The probe counts its own calls, so the values 1, 2, 3 show that its state survives from one
    // call to the next.
    for (double expected : {1.0, 2.0, 3.0}) {
        auto result = run(1, inputs("count"));
        ASSERT_TRUE(succeeded(result));
        EXPECT_EQ(mxGetScalar(result.outputs[0].get()), expected);
    }
    probe_.reset();
    // This has to hold before the next load. If the library stayed in memory, its counter would go
    // on and the last call would give 4 instead of 1.
    EXPECT_FALSE(mexhost::isLoaded(mextest::pluginPath("probe")));
    probe_ = mextest::loadFresh("probe");
    auto result = run(1, inputs("count"));
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(mxGetScalar(result.outputs[0].get()), 1.0);
}

TEST_F(HostTest, PluginExportsItsVersion) {
#if defined(__linux__) && defined(__i386__)
    // A plug-in has to be built for the same target as the process that loads it, so the test can
    // choose the expected text by its own target macros.
    EXPECT_EQ(probe_->version(), "MATLAB R13 native");  // the 32-bit Linux build
#else
    EXPECT_EQ(probe_->version(), "MATLAB R14 native");
#endif
}

// An array keeps the pointer it was given: after mxRealloc it names a freed block until the
// plug-in sets it again, and the host reports any use of it.
TEST_F(HostTest, ReallocatedStorageMustBeSetAgain) {
    // Mode 0 is the correct use, in which the array ends up with a valid pointer and the values 1
    // and 2 come back.
    auto good = run(1, inputs("realloc", mexhost::doubleScalar(0)));
    ASSERT_TRUE(succeeded(good));
    const double* values = mxGetPr(good.outputs[0].get());
    EXPECT_EQ(values[0], 1.0);
    EXPECT_EQ(values[1], 2.0);

    // This is the common tail of the messages; only the words before it tell where the stale
    // pointer was noticed.
    const std::string dangling = "data pointer names a block that was freed or moved (after mxRealloc, set it again)";
    struct Case {
        double mode;
        std::string fault;
    };
    // Modes 1 and 3 are noticed when the output is checked after the plug-in returns, mode 2
    // already when mxGetPr is asked for the pointer.
    const Case cases[] = {
        {1, "Output slot 0 is malformed: its " + dangling + "."},
        {2, "mxGetPr was given an array whose " + dangling + "."},
        {3, "Output slot 0 is malformed: its " + dangling + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto result = run(1, inputs("realloc", mexhost::doubleScalar(c.mode)));
        EXPECT_FALSE(result.ok());
        // Unlike a write to an extra slot, a stale pointer fails the call, so no output is handed
        // over.
        EXPECT_TRUE(result.outputs.empty());
        EXPECT_EQ(result.faults, std::vector<std::string>{c.fault});
    }
}

TEST_F(HostTest, ReallocBeyondTheLimitReturnsNullAndKeepsTheOldBlock) {
    std::size_t previous = mexhost::setAllocationLimit(std::size_t{1} << 20);
    auto result = run(1, inputs("realloc-oom"));
    // The limit is restored before the assertions, because a failing ASSERT leaves the function at
    // once and would keep the low limit for later tests.
    mexhost::setAllocationLimit(previous);
    // Where the "oom" command ends with an error, this call has to succeed: the plug-in sees the
    // null and carries on with its old block.
    ASSERT_TRUE(succeeded(result));
    const double* values = mxGetPr(result.outputs[0].get());
    EXPECT_EQ(values[0], 1.0);  // mxRealloc gave NULL
    EXPECT_EQ(values[1], 7.0);  // the old block still holds its value
}

TEST_F(HostTest, FreshMemoryHoldsGarbageUnlessCalloced) {
    auto result = run(1, inputs("fresh"));
    ASSERT_TRUE(succeeded(result));
    // The output is 24 bytes in four parts: 0 to 7 from mxMalloc, 8 to 15 from mxCalloc, 16 to 19
    // the part mxRealloc kept, and 20 to 23 the part it added. Memory that is merely uninitialized
    // could contain zeros, so the host has to fill new bytes with nonzero values for this to pass
    // reliably.
    const auto* bytes = static_cast<const uint8_t*>(mxGetData(result.outputs[0].get()));
    auto nonzero = [](uint8_t b) { return b != 0; };
    EXPECT_TRUE(std::all_of(bytes, bytes + 8, nonzero)) << "mxMalloc";
    EXPECT_TRUE(std::none_of(bytes + 8, bytes + 16, nonzero)) << "mxCalloc";
    EXPECT_TRUE(std::none_of(bytes + 16, bytes + 20, nonzero)) << "mxRealloc keeps the old part";
    EXPECT_TRUE(std::all_of(bytes + 20, bytes + 24, nonzero)) << "mxRealloc's new part";
}

TEST_F(HostTest, GetStringThatCannotCopyReturnsOneAndNonsense) {
    struct Case {
        const char* name;
        // Each case holds a function that builds its array, since the array is moved into the call
        // and the braced list of cases is const.
        ArrayPtr (*make)();
        double size;
        double status;
        std::string text;
    };
    // The size includes the terminator: "open" fits in 5 but not in 4. On failure the buffer is
    // filled with # up to its last place, so size 4 gives three of them and size 8 gives seven.
    const Case cases[] = {
        {"fits", [] { return mexhost::charArray("open"); }, 5, 0, "open"},
        {"one short", [] { return mexhost::charArray("open"); }, 4, 1, "###"},
        {"not char", [] { return mexhost::doubleScalar(1); }, 8, 1, "#######"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run(2, inputs("getstring", c.make(), mexhost::doubleScalar(c.size)));
        ASSERT_TRUE(succeeded(result));
        EXPECT_EQ(mxGetScalar(result.outputs[0].get()), c.status);
        char text[16];
        // Here the host function is called by the test itself; 16 bytes hold the longest expected
        // text, seven characters and a terminator.
        ASSERT_EQ(mxGetString(result.outputs[1].get(), text, sizeof text), 0);
        EXPECT_EQ(std::string(text), c.text);
    }
}

TEST_F(HostTest, ScalarsAndFieldsOfTheWrongKindRaise) {
    struct Case {
        const char* command;
        ArrayPtr (*make)();
        const char* message;
    };
    // One zero dimension is enough to make an array empty, so 0 by 3 is refused just like 0 by 0.
    const Case cases[] = {
        {"scalar", [] { return mexhost::doubleMatrix(0, 0); }, "mxGetScalar was given an empty array."},
        {"scalar", [] { return mexhost::doubleMatrix(0, 3); }, "mxGetScalar was given an empty array."},
        {"scalar", [] { return mexhost::structScalar({"a"}); }, "mxGetScalar was given a structure."},
        {"field", [] { return mexhost::doubleScalar(5); }, "mxGetField was given an array that is not a structure."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto in = inputs(c.command, c.make());
        EXPECT_TRUE(failsWith(*probe_, 1, args(in), c.message));
    }
    // A sparse matrix without stored entries is not empty: it has 2 * 2 = 4 elements, all zero, so
    // its scalar is 0 and no error is raised.
    auto sparse = run(1, inputs("scalar", mexhost::sparseMatrix(2, 2, {})));
    ASSERT_TRUE(succeeded(sparse));
    EXPECT_EQ(mxGetScalar(sparse.outputs[0].get()), 0.0);
    // This is a structure, so the lookup itself is legal. The probe answers -1 here and the call
    // succeeds.
    auto field = run(1, inputs("field", mexhost::structScalar({"b"})));
    ASSERT_TRUE(succeeded(field));
    EXPECT_EQ(mxGetScalar(field.outputs[0].get()), -1.0);
}

TEST_F(HostTest, NegativeDimensionIsAFault) {
    auto result = run(1, inputs("create", mexhost::doubleScalar(-3), mexhost::doubleScalar(2)));
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.faults, std::vector<std::string>{"An array was created with a negative dimension."});
    // Zero is a valid dimension, and the other one is kept: 0 by 2 still reports 2 columns.
    auto empty = run(1, inputs("create", mexhost::doubleScalar(0), mexhost::doubleScalar(2)));
    ASSERT_TRUE(succeeded(empty));
    EXPECT_EQ(mxGetN(empty.outputs[0].get()), 2u);
}

TEST_F(HostTest, EmptyOutputWithoutDataIsAccepted) {
    auto result = run(1, inputs("empty-null"));
    ASSERT_TRUE(succeeded(result));
    EXPECT_TRUE(mxIsEmpty(result.outputs[0].get()));
    // With zero elements there is no data to point at, so the null pointer is passed through and
    // not reported as malformed.
    EXPECT_EQ(mxGetPr(result.outputs[0].get()), nullptr);
}

TEST_F(HostTest, HostErrorIsAStdExceptionWithItsIdentifier) {
    // Because of this base class, a plug-in that catches std::exception also catches the host's
    // errors, which is how one can be swallowed at all.
    static_assert(std::is_base_of_v<std::exception, mexhost::HostError>);
    auto result = run(1, inputs("error-id", mexhost::charArray("probe:bad"), mexhost::charArray("Bad input")));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(*result.error, "Bad input 42.");
    EXPECT_EQ(result.errorId, "probe:bad");
    // An error the plug-in raises on purpose is not misuse, so it is reported in error and errorId
    // alone.
    EXPECT_TRUE(result.faults.empty());

    // Octave lets a plug-in swallow the error; here that is a fault and the call still fails.
    auto caught = run(1, inputs("catch", mexhost::charArray("probe:x"), mexhost::charArray("Swallowed.")));
    EXPECT_FALSE(caught.ok());
    EXPECT_TRUE(caught.outputs.empty());
    EXPECT_EQ(caught.faults, std::vector<std::string>{"The plug-in caught the host error \"Swallowed.\" and went on."});
}

TEST_F(HostTest, WarningsReachTheConsoleAndTheList) {
    ASSERT_TRUE(succeeded(run(1, inputs("warn", mexhost::charArray("careful")))));
    EXPECT_EQ(mexhost::takeConsole(), "Warning: careful\nWarning: careful 2\n");
    // Warnings are kept in a list of their own, so taking the console text did not remove them.
    // The identifier is found only here; the console line for "probe:warn" does not show it.
    auto warnings = mexhost::takeWarnings();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].identifier, "");
    EXPECT_EQ(warnings[0].message, "careful");
    EXPECT_EQ(warnings[1].identifier, "probe:warn");
    EXPECT_EQ(warnings[1].message, "careful 2");
    EXPECT_TRUE(mexhost::takeWarnings().empty());
}

TEST_F(HostTest, ArrayToStringCopiesCharOnly) {
    auto text = run(1, inputs("tostring", mexhost::charArray("hello there")));
    ASSERT_TRUE(succeeded(text));
    char buffer[32];
    ASSERT_EQ(mxGetString(text.outputs[0].get(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "hello there");
    // For a number the probe returns the marker text "<null>"; the 3 is not converted to text and
    // the call does not fail.
    auto other = run(1, inputs("tostring", mexhost::doubleScalar(3)));
    ASSERT_TRUE(succeeded(other));
    ASSERT_EQ(mxGetString(other.outputs[0].get(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "<null>");
}

TEST_F(HostTest, FieldsByNumber) {
    ArrayPtr model = mexhost::structScalar({"arOrder", "TRAJ", "empty"});
    mexhost::setField(model.get(), "arOrder", mexhost::doubleScalar(2));
    mexhost::setField(model.get(), "TRAJ", mexhost::doubleMatrix(1, 2, {3, 4}));
    std::vector<ArrayPtr> in = inputs("fields");
    in.push_back(std::move(model));
    auto result = run(2, std::move(in));
    ASSERT_TRUE(succeeded(result));
    const mxArray* copy = result.outputs[0].get();
    EXPECT_EQ(mxGetNumberOfFields(copy), 3);
    EXPECT_EQ(mxGetScalar(mxGetField(copy, 0, "arOrder")), 2.0);
    EXPECT_EQ(mxGetPr(mxGetField(copy, 0, "TRAJ"))[1], 4.0);
    // A field that was never set still counts among the three but has no array, and the copy keeps
    // it that way.
    EXPECT_EQ(mxGetField(copy, 0, "empty"), nullptr);
    const double* numbers = mxGetPr(result.outputs[1].get());
    // Field numbers start at 0 and follow the order of creation; the last query gets -1, the
    // answer for a name the structure does not have.
    EXPECT_EQ(std::vector<double>(numbers, numbers + 4), (std::vector<double>{0, 1, 2, -1}));

    auto notStruct = inputs("fields", mexhost::doubleScalar(1));
    EXPECT_TRUE(failsWith(*probe_, 2, args(notStruct), "mxGetFieldNumber was given an array that is not a structure."));
}

TEST_F(HostTest, DuplicateArrayCopiesEveryKind) {
    std::vector<std::pair<const char*, ArrayPtr>> cases;
    cases.emplace_back("full", mexhost::doubleMatrix(2, 2, {1, 2, 3, 4}));
    // Two entries are stored with room for 5. The copy is checked against the same 5 below, so a
    // copy trimmed to its entries would fail.
    cases.emplace_back("sparse", mexhost::sparseMatrix(3, 2, {{0, 0, 1.5}, {2, 1, -2}}, 5));
    cases.emplace_back("char", mexhost::charArray("text"));
    cases.emplace_back("stack", mexhost::uint8Array({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}));
    ArrayPtr model = mexhost::structScalar({"a", "b"});
    mexhost::setField(model.get(), "a", mexhost::sparseMatrix(2, 2, {{1, 1, 9}}));
    cases.emplace_back("struct", std::move(model));
    for (auto& [name, array] : cases) {
        SCOPED_TRACE(name);
        // Moving the owner does not move the array, so this pointer stays valid for as long as the
        // list below holds it. That is why the plug-in is called directly: run() would destroy the
        // inputs before the comparison.
        const mxArray* original = array.get();
        std::vector<ArrayPtr> in = inputs("duplicate");
        in.push_back(std::move(array));
        auto result = probe_->call(1, args(in));
        ASSERT_TRUE(succeeded(result));
        const mxArray* copy = result.outputs[0].get();
        EXPECT_NE(copy, original);
        EXPECT_EQ(mxGetClassID(copy), mxGetClassID(original));
        EXPECT_EQ(mxGetNumberOfDimensions(copy), mxGetNumberOfDimensions(original));
        EXPECT_EQ(mxGetNumberOfElements(copy), mxGetNumberOfElements(original));
        if (mxIsSparse(original)) {
            EXPECT_TRUE(mextest::sparseEquals(copy, 3, 2, mexhost::sparseEntries(original), 5));
        } else if (mxIsStruct(original)) {
            const mxArray* field = mxGetField(copy, 0, "a");
            ASSERT_NE(field, nullptr);
            // The copy has to be deep. A field shared with the original would be owned by two
            // structures and freed twice.
            EXPECT_NE(field, mxGetField(original, 0, "a"));
            EXPECT_TRUE(mextest::sparseEquals(field, 2, 2, {{1, 1, 9}}, 1));
            EXPECT_EQ(mxGetField(copy, 0, "b"), nullptr);
        } else {
            // For the full matrix this is 4 elements of 8 bytes, 32 in all; for the stack it is 8
            // elements of 1 byte.
            std::size_t bytes = mxGetNumberOfElements(original) * mxGetElementSize(original);
            EXPECT_NE(mxGetData(copy), mxGetData(original));
            EXPECT_EQ(std::memcmp(mxGetData(copy), mxGetData(original), bytes), 0);
        }
    }
}

TEST_F(HostTest, PersistentArraysAndMemoryOutliveCallsUntilUnloaded) {
    for (double n : {1.0, 2.0, 3.0}) {
        auto result = run(1, inputs("keep"));
        ASSERT_TRUE(succeeded(result));
        // The n-th call returns n and 10 * n, so the third gives 3 and 30. Both values have to
        // come from storage that survived the earlier calls.
        EXPECT_EQ(mxGetPr(result.outputs[0].get())[0], n);
        EXPECT_EQ(mxGetPr(result.outputs[0].get())[1], 10 * n);
    }
    ASSERT_TRUE(succeeded(run(1, inputs("drop"))));
    // Nothing is held by the test at this point, so the counts show that "drop" released what
    // three calls of "keep" had left.
    EXPECT_EQ(mexhost::liveArrayCount(), arrays_);
    EXPECT_EQ(mexhost::liveBlockCount(), blocks_);

    // Kept and never freed: unloading reclaims it and reports it.
    ASSERT_TRUE(succeeded(run(1, inputs("keep"))));
    // unload() is called instead of resetting the pointer because it returns the report. The block
    // and array counts in TearDown then confirm that the two kept items were really freed.
    auto unloaded = probe_->unload();
    EXPECT_TRUE(unloaded.unloaded);
    EXPECT_EQ(unloaded.faults,
              std::vector<std::string>{"Plug-in 'probe' kept 2 persistent arrays or blocks it never freed."});
    probe_ = mextest::loadFresh("probe");
}

TEST_F(HostTest, ExitFunctionRunsInAFrameWhenUnloading) {
    ASSERT_TRUE(succeeded(run(1, inputs("keep"))));
    ASSERT_TRUE(succeeded(run(1, inputs("atexit"))));
    // Clearing the console first leaves only what the exit function prints.
    mexhost::takeConsole();
    auto unloaded = probe_->unload();
    EXPECT_TRUE(unloaded.unloaded);
    EXPECT_FALSE(unloaded.error.has_value());
    // An empty list means the exit function freed what "keep" had stored; otherwise the report
    // about persistent arrays or blocks would appear here. It therefore has to run before the host
    // looks for leftovers.
    EXPECT_TRUE(unloaded.faults.empty());
    EXPECT_EQ(mexhost::takeConsole(), "probe unloads\n");
    EXPECT_FALSE(mexhost::isLoaded(mextest::pluginPath("probe")));

    probe_ = mextest::loadFresh("probe");
    ASSERT_TRUE(succeeded(run(1, inputs("atexit-error"))));
    auto failed = probe_->unload();
    // An error in the exit function is passed on but does not stop the unloading.
    EXPECT_TRUE(failed.unloaded);
    EXPECT_EQ(failed.error, std::optional<std::string>("probe cannot say goodbye."));
    probe_ = mextest::loadFresh("probe");
}

TEST_F(HostTest, LockedPluginRefusesToUnload) {
    auto locked = run(1, inputs("lock"));
    ASSERT_TRUE(succeeded(locked));
    EXPECT_EQ(mxGetScalar(locked.outputs[0].get()), 1.0);
    EXPECT_TRUE(probe_->locked());
    auto refused = probe_->unload();
    EXPECT_FALSE(refused.unloaded);
    EXPECT_EQ(refused.faults, std::vector<std::string>{"Plug-in 'probe' is locked (mexLock) and stays loaded."});
    EXPECT_TRUE(mexhost::isLoaded(mextest::pluginPath("probe")));
    // A refused unload must leave the plug-in usable, with its lock still held.
    auto still = run(1, inputs("locked"));
    ASSERT_TRUE(succeeded(still));
    EXPECT_EQ(mxGetScalar(still.outputs[0].get()), 1.0);

    auto unlocked = run(1, inputs("unlock"));
    ASSERT_TRUE(succeeded(unlocked));
    EXPECT_EQ(mxGetScalar(unlocked.outputs[0].get()), 0.0);
    auto again = run(1, inputs("unlock"));
    EXPECT_EQ(again.faults, std::vector<std::string>{"mexUnlock was called without a matching mexLock."});
    // The surplus unlock above was only reported, so unloading works now. A probe left locked
    // would stay loaded beyond this test.
    EXPECT_TRUE(probe_->unload().unloaded);
    probe_ = mextest::loadFresh("probe");
}

TEST_F(HostTest, CallbackResultsAreFreshArraysThePluginOwns) {
    mexhost::registerFunction("same", [](int, mxArray* plhs[], int, const mxArray* prhs[]) {
        plhs[0] = const_cast<mxArray*>(prhs[0]);  // hands its input straight back
    });
    // The function below refers to this local variable, so it has to be unregistered before the
    // test ends.
    ArrayPtr global = mexhost::doubleScalar(5);
    mexhost::registerFunction("global", [&global](int, mxArray* plhs[], int, const mxArray**) {
        plhs[0] = global.get();  // an array the test side owns
    });
    for (const char* name : {"same", "global"}) {
        SCOPED_TRACE(name);
        // The probe destroys the result it gets. Were the returned array passed on as it is, that
        // would destroy the probe's own input in one case and the test's array in the other, so
        // the host has to hand over a copy.
        ASSERT_TRUE(succeeded(run(1, inputs("call-destroy", mexhost::charArray(name), mexhost::doubleScalar(3)))));
    }
    EXPECT_EQ(mxGetScalar(global.get()), 5.0);

    mexhost::registerFunction("broken", [](int, mxArray* plhs[], int, const mxArray**) {
        mxArray* bad = mxCreateSparse(2, 1, 1, mxREAL);
        // The matrix has room for one entry, but this column bound claims four, so reading it as
        // it stands would run past its storage. Host functions' results are checked just as
        // plug-in outputs are.
        mxGetJc(bad)[1] = 4;
        plhs[0] = bad;
    });
    auto broken = run(1, inputs("call", mexhost::charArray("broken")));
    EXPECT_FALSE(broken.ok());
    EXPECT_EQ(broken.faults, std::vector<std::string>{
                                 "Host function 'broken' returned a malformed array: more entries than capacity."});
    for (const char* name : {"same", "global", "broken"}) mexhost::unregisterFunction(name);
}

TEST_F(HostTest, HostCallsFromAnotherThreadAreFaults) {
    const std::string fault = "A host operation was called from a thread other than the one running the call.";
    for (const char* op : {"create", "error", "print"}) {
        SCOPED_TRACE(op);
        auto result = run(1, inputs("thread", mexhost::charArray(op)));
        // The refused operation does nothing except leave a fault. Even "error" does not end the
        // call, which goes on in its own thread.
        ASSERT_TRUE(result.ok()) << *result.error;
        EXPECT_EQ(mxGetScalar(result.outputs[0].get()), 0.0);  // nothing was created for it
        EXPECT_EQ(result.faults, std::vector<std::string>{fault});
    }
    // The text printed from the other thread was dropped, not just reported.
    EXPECT_EQ(mexhost::takeConsole(), "");
}

TEST_F(HostTest, WritingIntoASparseInputIsReportedWithoutTrustingIt) {
    auto result = run(1, inputs("modify-sparse", mexhost::sparseMatrix(3, 2, {{0, 0, 1}})));
    EXPECT_EQ(result.faults, std::vector<std::string>{"Input 1 was modified."});
}

// Where the compiler makes no GNU-unique symbols the same plug-in unloads as any other.
TEST(HostPlugins, PluginThatCannotUnloadIsReported) {
    auto sticky = mextest::loadFresh("sticky");
    ASSERT_TRUE(succeeded(sticky->call(1, {})));
    auto result = sticky->unload();
#if MEXPLUGINS_GNU_UNIQUE
    EXPECT_FALSE(result.unloaded);
    EXPECT_EQ(result.faults, std::vector<std::string>{"Plug-in 'sticky' could not be unloaded."});
#else
    EXPECT_TRUE(result.unloaded);
    EXPECT_TRUE(result.faults.empty());
#endif
}

// Array operations as plug-ins read them.
TEST(HostArrays, ShapesClassesAndScalars) {
    mwSize dims[3] = {2, 3, 4};
    // No call is running in these tests, so no frame reclaims what they create; the owning pointer
    // has to do it.
    ArrayPtr cube(mxCreateNumericArray(3, dims, mxUINT8_CLASS, mxREAL));
    EXPECT_EQ(mxGetM(cube.get()), 2u);
    // The column count is the product of all dimensions after the first: 3 * 4 = 12.
    EXPECT_EQ(mxGetN(cube.get()), 12u);
    EXPECT_EQ(mxGetNumberOfDimensions(cube.get()), 3);
    EXPECT_EQ(mxGetNumberOfElements(cube.get()), 24u);
    EXPECT_EQ(mxGetElementSize(cube.get()), 1u);
    EXPECT_TRUE(mxIsUint8(cube.get()) && mxIsNumeric(cube.get()) && !mxIsDouble(cube.get()));
    const auto* bytes = static_cast<const uint8_t*>(mxGetData(cube.get()));
    EXPECT_TRUE(std::all_of(bytes, bytes + 24, [](uint8_t b) { return b == 0; }));

    mwSize trailing[4] = {2, 3, 1, 1};
    ArrayPtr flat(mxCreateNumericArray(4, trailing, mxINT32_CLASS, mxREAL));
    // Trailing dimensions of 1 are dropped, but never below two, so {2, 3, 1, 1} becomes 2 by 3.
    EXPECT_EQ(mxGetNumberOfDimensions(flat.get()), 2);

    // Outside a call there is no result to carry a fault, so the same mistake reaches the caller
    // as an exception.
    EXPECT_THROW(mxCreateDoubleMatrix(-3, 2, mxREAL), mexhost::HostError);

    EXPECT_EQ(mxGetScalar(mexhost::int32Matrix(1, 2, {-7, 3}).get()), -7.0);
    EXPECT_EQ(mxGetScalar(mexhost::uint8Matrix(1, 1, {200}).get()), 200.0);
    EXPECT_EQ(mxGetScalar(mexhost::charArray("A").get()), 65.0);
    // For a sparse matrix the scalar is the first stored entry, here 4.5 at row 2, column 1,
    // although the element at row 0, column 0 is zero.
    EXPECT_EQ(mxGetScalar(mexhost::sparseMatrix(3, 3, {{2, 1, 4.5}}).get()), 4.5);
    EXPECT_TRUE(mxIsNaN(mxGetNaN()) && mxIsInf(mxGetInf()) && !mxIsNaN(1.0));
}

TEST(HostArrays, StringsAndStructures) {
    ArrayPtr text = mexhost::charArray("open");
    char buffer[8];
    EXPECT_EQ(mxGetString(text.get(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "open");
    EXPECT_EQ(mxGetString(text.get(), buffer, 5), 0);  // exactly enough room
    EXPECT_STREQ(buffer, "open");

    ArrayPtr model = mexhost::structScalar({"arOrder", "TRAJ"});
    mexhost::setField(model.get(), "arOrder", mexhost::doubleScalar(2));
    EXPECT_TRUE(mxIsStruct(model.get()));
    EXPECT_EQ(mxGetNumberOfFields(model.get()), 2);
    EXPECT_EQ(mxGetScalar(mxGetField(model.get(), 0, "arOrder")), 2.0);
    // A field that is not set, an unknown name and an element index out of range all give null, so
    // a caller cannot tell them apart by the result.
    EXPECT_EQ(mxGetField(model.get(), 0, "TRAJ"), nullptr);
    EXPECT_EQ(mxGetField(model.get(), 0, "missing"), nullptr);
    EXPECT_EQ(mxGetField(model.get(), 1, "arOrder"), nullptr);
    EXPECT_EQ(mxGetFieldNumber(model.get(), "TRAJ"), 1);
    EXPECT_STREQ(mxGetFieldNameByNumber(model.get(), 0), "arOrder");
    EXPECT_EQ(mxGetFieldByNumber(model.get(), 0, 0), mxGetField(model.get(), 0, "arOrder"));
    // The two fields are numbered 0 and 1, so 2 is just past the end and gives null instead of an
    // error.
    EXPECT_EQ(mxGetFieldByNumber(model.get(), 0, 2), nullptr);

    ArrayPtr list = mexhost::structMatrix(1, 2, {"x"});
    mexhost::setField(list.get(), 1, "x", mexhost::charArray("second"));
    // Each element of a structure array has its own values: setting x in element 1 leaves it unset
    // in element 0.
    EXPECT_EQ(mxGetField(list.get(), 0, "x"), nullptr);
    EXPECT_TRUE(mxIsChar(mxGetField(list.get(), 1, "x")));
}

TEST(HostArrays, BuildersForNdLogicalAndIntegerArrays) {
    ArrayPtr stack = mexhost::uint8Array({2, 2, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    EXPECT_EQ(mxGetNumberOfDimensions(stack.get()), 3);
    EXPECT_EQ(mxGetDimensions(stack.get())[2], 3);
    EXPECT_EQ(static_cast<const uint8_t*>(mxGetData(stack.get()))[11], 12);
    EXPECT_EQ(mxGetNumberOfDimensions(mexhost::doubleArray({2, 3, 1}).get()), 2);
    EXPECT_EQ(mxGetN(mexhost::int32Array({2, 3, 4}).get()), 12u);
    // The shape needs 2 * 2 = 4 values and gets 3. The builder refuses instead of filling the gap,
    // so a typing slip in test data is noticed.
    EXPECT_THROW(mexhost::uint8Array({2, 2}, {1, 2, 3}), std::invalid_argument);

    ArrayPtr mask = mexhost::logicalMatrix(1, 3, {true, false, true});
    EXPECT_TRUE(mxIsLogical(mask.get()) && !mxIsNumeric(mask.get()) && !mxIsDouble(mask.get()));
    EXPECT_EQ(mxGetClassID(mask.get()), mxLOGICAL_CLASS);
    EXPECT_STREQ(mxGetClassName(mask.get()), "logical");
    EXPECT_TRUE(mxGetLogicals(mask.get())[0] && !mxGetLogicals(mask.get())[1]);
    EXPECT_EQ(mxGetScalar(mask.get()), 1.0);
    ArrayPtr flag(mxCreateLogicalScalar(true));
    EXPECT_TRUE(mxIsLogicalScalarTrue(flag.get()));
    // The first element of the mask is true, but with three elements it is not a scalar.
    EXPECT_FALSE(mxIsLogicalScalarTrue(mask.get()));
    EXPECT_FALSE(mxIsCell(mask.get()));
    EXPECT_TRUE(mxIsClass(stack.get(), "uint8"));
    EXPECT_TRUE(mxIsFinite(1.0) && !mxIsFinite(mxGetInf()) && !mxIsFinite(mxGetNaN()));
}

}  // namespace
