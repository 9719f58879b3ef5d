// The embedded host's own promises: what a call frame reclaims, how errors unwind, the output
// slot guard, callbacks into host functions, the console, and plug-in state across loads.
#include <gtest/gtest.h>

#include <cstring>

#include "mex_test.h"

namespace {

using mexhost::ArrayPtr;
using mextest::args;
using mextest::failsWith;
using mextest::succeeded;

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        probe_ = mextest::loadFresh("probe");
        arrays_ = mexhost::liveArrayCount();
        blocks_ = mexhost::liveBlockCount();
    }
    void TearDown() override {
        EXPECT_EQ(mexhost::liveArrayCount(), arrays_) << "arrays left behind";
        EXPECT_EQ(mexhost::liveBlockCount(), blocks_) << "blocks left behind";
        mexhost::takeConsole();
    }
    mexhost::CallResult run(int nlhs, std::vector<ArrayPtr> inputs) { return probe_->call(nlhs, args(inputs)); }

    std::unique_ptr<mexhost::Plugin> probe_;
    std::size_t arrays_ = 0;
    std::size_t blocks_ = 0;
};

std::vector<ArrayPtr> inputs(const char* command) {
    std::vector<ArrayPtr> list;
    list.push_back(mexhost::charArray(command));
    return list;
}

template <typename... Rest>
std::vector<ArrayPtr> inputs(const char* command, Rest&&... rest) {
    std::vector<ArrayPtr> list = inputs(command);
    (list.push_back(std::forward<Rest>(rest)), ...);
    return list;
}

TEST_F(HostTest, ReclaimsWhatACallMadeAndDidNotReturn) {
    auto result = run(1, inputs("leak"));
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(mxGetScalar(result.outputs[0].get()), 1.0);
    EXPECT_EQ(mexhost::liveArrayCount(), arrays_ + 1);  // the returned scalar only
}

TEST_F(HostTest, BlockAttachedToAReturnedArrayLivesWithIt) {
    auto result = run(1, inputs("attach"));
    ASSERT_TRUE(succeeded(result));
    const double* values = mxGetPr(result.outputs[0].get());
    EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{1, 2, 3}));
}

TEST_F(HostTest, ErrorUnwindsDropsOutputsAndReportsTheText) {
    for (const char* text : {"Something went wrong.", ""}) {
        auto in = inputs("error", mexhost::charArray(text));
        EXPECT_TRUE(failsWith(*probe_, 1, args(in), text));
    }
}

TEST_F(HostTest, UnassignedOutputIsAnErrorOnlyWhenAskedFor) {
    auto in = inputs("none");
    EXPECT_TRUE(failsWith(*probe_, 1, args(in), "One or more output arguments not assigned during call to 'probe'."));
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

    mexhost::registerFunction("silent", [](int, mxArray**, int, const mxArray**) {});
    auto silent = inputs("call", mexhost::charArray("silent"));
    EXPECT_TRUE(
        failsWith(*probe_, 1, args(silent), "One or more output arguments not assigned during call to 'silent'."));
    mexhost::unregisterFunction("twice");
    mexhost::unregisterFunction("silent");
}

TEST_F(HostTest, ConsoleCollectsPrintedText) {
    ASSERT_TRUE(succeeded(run(1, inputs("print", mexhost::charArray("hello")))));
    EXPECT_EQ(mexhost::takeConsole(), "hello 42\n");
    EXPECT_EQ(mexhost::takeConsole(), "");
}

TEST_F(HostTest, MisuseOfTheApiIsReportedAsAFault) {
    struct Case {
        const char* command;
        const char* fault;
    };
    const Case cases[] = {
        {"modify", "Input 1 was modified."},
        {"destroy", "mxDestroyArray was given an array the plug-in did not create."},
        {"free-foreign", "mxFree was given a block the host did not allocate."},
        {"bad-sparse", "Output slot 0 is malformed: row index out of range."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto result = run(1, inputs(c.command, mexhost::doubleMatrix(1, 1, {5})));
        EXPECT_EQ(result.faults, std::vector<std::string>{c.fault});
    }
}

TEST_F(HostTest, AllocationBeyondTheLimitEndsTheCall) {
    std::size_t previous = mexhost::setAllocationLimit(std::size_t{1} << 20);
    auto in = inputs("oom");
    EXPECT_TRUE(failsWith(*probe_, 1, args(in), "Out of memory."));
    mexhost::setAllocationLimit(previous);
}

TEST_F(HostTest, StateLivesExactlyAsLongAsThePluginStaysLoaded) {
    for (double expected : {1.0, 2.0, 3.0}) {
        auto result = run(1, inputs("count"));
        ASSERT_TRUE(succeeded(result));
        EXPECT_EQ(mxGetScalar(result.outputs[0].get()), expected);
    }
    probe_.reset();
    EXPECT_FALSE(mexhost::isLoaded(mextest::pluginPath("probe")));
    probe_ = mextest::loadFresh("probe");
    auto result = run(1, inputs("count"));
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(mxGetScalar(result.outputs[0].get()), 1.0);
}

TEST_F(HostTest, PluginExportsItsVersion) {
    EXPECT_EQ(probe_->version(), "MATLAB R14 native");
}

// Array operations as plug-ins read them.
TEST(HostArrays, ShapesClassesAndScalars) {
    mwSize dims[3] = {2, 3, 4};
    ArrayPtr cube(mxCreateNumericArray(3, dims, mxUINT8_CLASS, mxREAL));
    EXPECT_EQ(mxGetM(cube.get()), 2u);
    EXPECT_EQ(mxGetN(cube.get()), 12u);
    EXPECT_EQ(mxGetNumberOfDimensions(cube.get()), 3);
    EXPECT_EQ(mxGetNumberOfElements(cube.get()), 24u);
    EXPECT_EQ(mxGetElementSize(cube.get()), 1u);
    EXPECT_TRUE(mxIsUint8(cube.get()) && mxIsNumeric(cube.get()) && !mxIsDouble(cube.get()));
    const auto* bytes = static_cast<const uint8_t*>(mxGetData(cube.get()));
    EXPECT_TRUE(std::all_of(bytes, bytes + 24, [](uint8_t b) { return b == 0; }));

    mwSize trailing[4] = {2, 3, 1, 1};
    ArrayPtr flat(mxCreateNumericArray(4, trailing, mxINT32_CLASS, mxREAL));
    EXPECT_EQ(mxGetNumberOfDimensions(flat.get()), 2);

    ArrayPtr negative(mxCreateDoubleMatrix(-3, 2, mxREAL));
    EXPECT_EQ(mxGetM(negative.get()), 0u);
    EXPECT_TRUE(mxIsEmpty(negative.get()));

    EXPECT_EQ(mxGetScalar(mexhost::int32Matrix(1, 2, {-7, 3}).get()), -7.0);
    EXPECT_EQ(mxGetScalar(mexhost::uint8Matrix(1, 1, {200}).get()), 200.0);
    EXPECT_EQ(mxGetScalar(mexhost::charArray("A").get()), 65.0);
    EXPECT_EQ(mxGetScalar(mexhost::doubleMatrix(0, 0).get()), 0.0);
    EXPECT_EQ(mxGetScalar(mexhost::sparseMatrix(3, 3, {{2, 1, 4.5}}).get()), 4.5);
    EXPECT_TRUE(mxIsNaN(mxGetNaN()) && mxIsInf(mxGetInf()) && !mxIsNaN(1.0));
}

TEST(HostArrays, StringsAndStructures) {
    ArrayPtr text = mexhost::charArray("open");
    char buffer[8];
    EXPECT_EQ(mxGetString(text.get(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "open");
    EXPECT_EQ(mxGetString(text.get(), buffer, 3), 1);  // truncated, still NUL-ended
    EXPECT_STREQ(buffer, "op");
    EXPECT_EQ(mxGetString(mexhost::doubleScalar(1).get(), buffer, sizeof buffer), 1);

    ArrayPtr model = mexhost::structScalar({"arOrder", "TRAJ"});
    mexhost::setField(model.get(), "arOrder", mexhost::doubleScalar(2));
    EXPECT_TRUE(mxIsStruct(model.get()));
    EXPECT_EQ(mxGetNumberOfFields(model.get()), 2);
    EXPECT_EQ(mxGetScalar(mxGetField(model.get(), 0, "arOrder")), 2.0);
    EXPECT_EQ(mxGetField(model.get(), 0, "TRAJ"), nullptr);
    EXPECT_EQ(mxGetField(model.get(), 0, "missing"), nullptr);
    EXPECT_EQ(mxGetField(model.get(), 1, "arOrder"), nullptr);
}

}  // namespace
