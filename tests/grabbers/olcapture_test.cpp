// olcapture through the embedded host over the simulated board libraries: every command in
// every state, the board dialogue with scripted answers, the settings report byte for byte,
// grabbed pixels against the simulation's pattern, library failures and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>

#include "mex_test.h"
#include "olfg32_sim.h"

namespace {

using mexhost::ArrayPtr;
using mexhost::CallResult;
using mextest::failsWith;
using mextest::succeeded;

// Used both as prompt answers and as region values, where neither may pass for a number in range.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Compared exactly with what the plug-in passes to input, including the space at the end.
const char* const kPrompt = "Select framegrabber among the above devices : ";

// The simulation's control interface inside the loaded plug-in (in OLIMG32.DLL on Windows).
class Sim {
public:
    // Looks the control functions up in the plug-in just loaded. The pointers belong to that load,
    // so a Sim has to be built anew after each load and destroyed before its plug-in.
    explicit Sim(const mexhost::Plugin& plugin) : plugin_(plugin) {
        reset = symbol<void (*)()>("olsimReset");
        defaultBoard = symbol<void (*)(int, OlSimBoard*)>("olsimDefaultBoard");
        setBoards = symbol<int (*)(const OlSimBoard*, int)>("olsimSetBoards");
        failCall = symbol<void (*)(OlSimCall, OlStatus, uint32_t)>("olsimFailCall");
        callCount = symbol<uint32_t (*)(OlSimCall)>("olsimCallCount");
        heldBoards = symbol<uint32_t (*)()>("olsimHeldBoards");
        heldFrames = symbol<uint32_t (*)()>("olsimHeldFrames");
        framesAcquired = symbol<uint32_t (*)()>("olsimFramesAcquired");
        pattern = symbol<uint8_t (*)(uint32_t, uint32_t, uint32_t, uint32_t)>("olsimPattern");
    }
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    // Adds up the calls of every kind. Comparing two totals shows that a command did not touch the
    // board library at all.
    uint32_t totalCalls() const {
        uint32_t total = 0;
        for (int call = 0; call < kSimCallKinds; ++call) total += callCount(static_cast<OlSimCall>(call));
        return total;
    }

    // Boards are numbered from 0 here, while their names and the prompt count from 1: index 0 is
    // "SimFG #1".
    std::vector<OlSimBoard> defaultBoards(int count) const {
        std::vector<OlSimBoard> boards(static_cast<size_t>(count));
        for (int k = 0; k < count; ++k) defaultBoard(k, &boards[static_cast<size_t>(k)]);
        return boards;
    }

    void (*reset)();
    void (*defaultBoard)(int, OlSimBoard*);
    int (*setBoards)(const OlSimBoard*, int);
    void (*failCall)(OlSimCall, OlStatus, uint32_t);
    uint32_t (*callCount)(OlSimCall);
    uint32_t (*heldBoards)();
    uint32_t (*heldFrames)();
    uint32_t (*framesAcquired)();
    uint8_t (*pattern)(uint32_t, uint32_t, uint32_t, uint32_t);

private:
    template <typename F>
    F symbol(const char* name) {
        // A missing function throws during SetUp, with its name in the message, instead of being
        // called later through a null pointer.
        void* address = mextest::vendorSymbol(plugin_, "OLIMG32.DLL", name);
        if (address == nullptr) throw std::runtime_error(std::string("no ") + name + " in the plug-in");
        return reinterpret_cast<F>(address);
    }
    const mexhost::Plugin& plugin_;
};

// Answers of the host function "input", made when asked.
using Answer = std::function<mxArray*()>;
// The array is made when the prompt asks, not when a case table is built, so an answer can be
// copied and replayed and each run creates a fresh array.
Answer number(double v) {
    return [v] { return mxCreateDoubleScalar(v); };
}
Answer emptyAnswer() {
    return [] { return mxCreateDoubleMatrix(0, 0, mxREAL); };
}
// Keeps the pointer and not a copy, so the text must live until the prompt runs. String literals
// do.
Answer textAnswer(const char* text) {
    return [text] { return mxCreateString(text); };
}
Answer logicalAnswer(bool value) {
    return [value] { return mxCreateLogicalScalar(value); };
}
Answer int32Answer(int32_t value) {
    return [value] {
        mxArray* answer = mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL);
        *static_cast<int32_t*>(mxGetData(answer)) = value;
        return answer;
    };
}
Answer rowAnswer(std::vector<double> values) {
    // The vector is captured by value, because the argument is gone by the time the prompt asks.
    return [values] {
        mxArray* answer = mxCreateDoubleMatrix(1, static_cast<mwSize>(values.size()), mxREAL);
        std::copy(values.begin(), values.end(), mxGetPr(answer));
        return answer;
    };
}
// What Octave's input does with a typo: evaluating the answer raises an error.
Answer typo(const char* name) {
    return [name]() -> mxArray* {
        std::string text = std::string("'") + name + "' undefined";
        // Leaves by raising the host's error, so the lambda needs no return statement after it.
        mexErrMsgTxt(text.c_str());
    };
}
// Ctrl-C at the prompt.
Answer interrupt() {
    // Thrown as its own type and not as an error with text, so the plug-in can tell an interrupt,
    // which ends the call, from a failed question, which it asks again.
    return []() -> mxArray* { throw mexhost::Interrupt{}; };
}

// Builds the expected report independently of the plug-in. caps and set follow the order of
// labels, and size comes in as finished text because its padding differs from case to case.
std::string report(const std::string& nameAndOpen, const std::string& sources, const int caps[7], const int set[7],
                   int depth, const std::string& size) {
    static const char* const labels[7] = {"FRAME EVEN", "FRAME ODD ", "FRAME NEXT", "FIELD EVEN",
                                          "FIELD ODD ", "FIELD NEXT", "NON INTERL"};
    std::string text = "-------------------------------------\n";
    text += "Name (open):  " + nameAndOpen + "\n";
    text += "Nof Video Sources (current): " + sources + "\n";
    for (int k = 0; k < 7; ++k) {
        // Only the first of the seven rows carries the heading. The others are indented by its 24
        // characters so that the columns line up.
        text += k == 0 ? "Frame Type Caps (set):  " : std::string(24, ' ');
        text += std::string(labels[k]) + " " + std::to_string(caps[k]) + " (" + std::to_string(set[k]) + ")\n";
    }
    char line[64];
    std::snprintf(line, sizeof line, "Pixel Depth [bytes]: %3d\n", depth);
    text += line;
    text += "Frame Width x Height: " + size + "\n";
    text += "-------------------------------------\n";
    return text;
}

// Same order as the report's labels: the default board can do everything except non-interlaced,
// and has FRAME NEXT set.
const int kDefaultCaps[7] = {1, 1, 1, 1, 1, 1, 0};
const int kDefaultSet[7] = {0, 0, 1, 0, 0, 0, 0};
const int kNone[7] = {0, 0, 0, 0, 0, 0, 0};

// The report of default board k (from 1) with the open flag given.
std::string defaultReport(int k, int open) {
    // The number of sources is padded to three characters, hence "  4(0)": four sources, with
    // source 0 current.
    return report("SimFG #" + std::to_string(k) + " (" + std::to_string(open) + ")", "  4(0)", kDefaultCaps,
                  kDefaultSet, 1, "640 x 480");
}

// The list as printed before each question, with one line per board. The number at the start is
// the answer that chooses the board.
std::string boardList(int count) {
    std::string text;
    for (int k = 1; k <= count; ++k) {
        char line[80];
        std::snprintf(line, sizeof line, "%3d: SIMFG%d simulated 640x480 mono\n", k, k);
        text += line;
    }
    return text;
}

// Loads a fresh olcapture for each test and replaces the host function "input" by a queue of
// prepared answers. Tests fill answers_, run commands, then look at the outputs, the console,
// prompts_ and the simulation's counters.
class OlcaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must happen before the simulation is reset, so that a value inherited from the shell
        // does not change the number of boards.
        mextest::unsetEnvironment("OLFG32_SIM_BOARDS");
        answers_.clear();
        prompts_.clear();
        // Throws away console text left over from before, because the tests compare the whole
        // output.
        mexhost::takeConsole();
        plugin_ = mextest::loadFresh("olcapture");
        sim_ = std::make_unique<Sim>(*plugin_);
        sim_->reset();
        mexhost::registerFunction("input", [this](int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
            char text[128] = {};
            // Text is copied only if it fits with its terminator. Anything else is recorded as an
            // empty prompt, which then fails the comparison.
            if (nrhs == 1 && mxIsChar(prhs[0]) && mxGetNumberOfElements(prhs[0]) < sizeof text)
                mxGetString(prhs[0], text, sizeof text);
            // Recorded before the checks that can raise an error, so a question that fails is
            // counted too.
            prompts_.push_back(text);
            if (nlhs != 1) mexErrMsgTxt("input: expected one output");
            // An empty queue acts like a console that cannot answer: the question fails each time
            // it is asked.
            if (answers_.empty()) mexErrMsgTxt("input: no answer left");
            // Taken before it runs: an answer may run olcapture, which may ask again.
            Answer answer = answers_.front();
            answers_.pop_front();
            plhs[0] = answer();
        });
    }
    // sim_ goes first because its pointers and its reference lead into plugin_. Tests with several
    // cases also call this followed by SetUp, to start each case from a fresh load.
    void TearDown() override {
        mexhost::unregisterFunction("input");
        sim_.reset();
        plugin_.reset();
    }

    CallResult run(int nlhs, std::vector<ArrayPtr> inputs) { return plugin_->call(nlhs, mextest::args(inputs)); }
    // Two outputs, status and open flag, are what every command gives. Only "grab" gives four.
    CallResult command(const std::string& text, int nlhs = 2) { return run(nlhs, withCommand(text)); }
    // region is [column row width-1 height-1] with column and row counted from 1, as the plug-in
    // expects it.
    CallResult grab(std::vector<double> region, int nlhs = 4) {
        return run(nlhs, withCommand("grab", mexhost::doubleMatrix(1, 4, region)));
    }
    // The inputs of a call, in order.
    template <typename... Arrays>
    static std::vector<ArrayPtr> inputs(Arrays... arrays) {
        // Filled by moving the arguments in one at a time. Building the vector from a braced list
        // would copy them.
        std::vector<ArrayPtr> list;
        (list.push_back(std::move(arrays)), ...);
        return list;
    }
    template <typename... Arrays>
    static std::vector<ArrayPtr> withCommand(const std::string& text, Arrays... rest) {
        return inputs(mexhost::charArray(text), std::move(rest)...);
    }
    // Succeeds with the given status and open flag outputs.
    ::testing::AssertionResult gives(const CallResult& result, double status, double open) {
        // A failed call is passed on with its own message. Only after that are the outputs looked
        // at, and their presence is checked before they are read.
        auto ok = succeeded(result);
        if (!ok) return ok;
        if (result.outputs.size() < 2 || !result.outputs[0] || !result.outputs[1])
            return ::testing::AssertionFailure() << "status or open flag missing";
        double s = mxGetScalar(result.outputs[0].get());
        double o = mxGetScalar(result.outputs[1].get());
        if (s != status || o != open)
            return ::testing::AssertionFailure()
                   << "status " << s << ", open " << o << "; expected " << status << ", " << open;
        return ::testing::AssertionSuccess();
    }
    // The image is the rectangle (x, y, w, h) of frame number `frame`.
    ::testing::AssertionResult holdsFrame(const mxArray* image, uint32_t frame, uint32_t x, uint32_t y, uint32_t w,
                                          uint32_t h, uint32_t depth) {
        // Compares each byte with the simulation's pattern. x and y are offsets in the frame
        // counted from 0, so the first pixel of the image must match frame position (x, y).
        if (image == nullptr || !mxIsUint8(image)) return ::testing::AssertionFailure() << "no uint8 image";
        // Trailing singleton dimensions are dropped, as every host does.
        const mwSize ndim = mxGetNumberOfDimensions(image);
        const mwSize* dims = mxGetDimensions(image);
        // Dimensions the host has dropped count as 1. An image of depth 1, width 640 and height 1
        // arrives as 1-by-640 and still passes.
        auto dim = [&](mwSize k) { return k < ndim ? static_cast<uint32_t>(dims[k]) : 1u; };
        if (ndim > 3 || dim(0) != depth || dim(1) != w || dim(2) != h)
            return ::testing::AssertionFailure() << ndim << " dimensions " << dim(0) << "x" << dim(1) << "x" << dim(2)
                                                 << ", expected " << depth << "x" << w << "x" << h;
        const auto* data = static_cast<const uint8_t*>(mxGetData(image));
        for (uint32_t row = 0; row < h; ++row)
            for (uint32_t col = 0; col < w; ++col)
                for (uint32_t b = 0; b < depth; ++b) {
                    uint8_t expected = sim_->pattern(frame, x + col, y + row, b);
                    // Bytes of a pixel come first, then columns, then rows. With depth 3 and width
                    // 5, byte 1 of column 2 in row 1 is at 1 + 3 * (2 + 5 * 1) = 22.
                    uint8_t got = data[b + depth * (col + w * row)];
                    if (got != expected)
                        return ::testing::AssertionFailure() << "byte " << b << " of column " << col << ", row " << row
                                                             << ": " << int(got) << ", expected " << int(expected);
                }
        return ::testing::AssertionSuccess();
    }
    static std::vector<double> values(const mxArray* array) {
        // Valid for double arrays only; the region output is one.
        const double* pr = mxGetPr(array);
        return std::vector<double>(pr, pr + mxGetNumberOfElements(array));
    }

    // Declared before sim_, so that it is destroyed after it even without TearDown.
    std::unique_ptr<mexhost::Plugin> plugin_;
    std::unique_ptr<Sim> sim_;
    std::deque<Answer> answers_;
    std::vector<std::string> prompts_;
};

// The settings start as zeros and an empty name, and printing must show them as they are instead
// of asking a library that has no open board.
TEST_F(OlcaptureTest, ReportBeforeAnyOpenShowsZerosAndCallsNoLibrary) {
    ASSERT_TRUE(gives(command("print"), 1, 0));
    EXPECT_EQ(mexhost::takeConsole(), report(" (0)", "  0(0)", kNone, kNone, 0, "  0 x   0"));
    EXPECT_EQ(sim_->totalCalls(), 0u);
}

TEST_F(OlcaptureTest, ReportShowsTheOpenBoardThenKeepsItAfterClose) {
    ASSERT_TRUE(gives(command("open"), 1, 1));
    EXPECT_EQ(mexhost::takeConsole(), "");
    // Printing has to use the settings stored by "open", so the total must not move between here
    // and the check after the report.
    uint32_t calls = sim_->totalCalls();
    ASSERT_TRUE(gives(command("print"), 1, 1));
    EXPECT_EQ(mexhost::takeConsole(), defaultReport(1, 1));
    EXPECT_EQ(sim_->totalCalls(), calls);
    ASSERT_TRUE(gives(command("close"), 1, 0));
    ASSERT_TRUE(gives(command("print"), 1, 0));
    // After closing, only the flag in parentheses changes to 0. Name, sources, frame types and
    // size remain from the last open board.
    EXPECT_EQ(mexhost::takeConsole(), defaultReport(1, 0));
}

// Uses values that the default board does not have, so that a swapped bit or a cut number shows up
// in the report.
TEST_F(OlcaptureTest, ReportPrintsEveryFrameTypeBitAndWideNumbers) {
    OlSimBoard board;
    sim_->defaultBoard(0, &board);
    std::snprintf(board.name, sizeof board.name, "%s", "ABCDEFGHIJKLMNOPQRST");  // all 20 characters
    // Wider than the three characters set aside for it: the number must push the line apart and
    // not be shortened.
    board.sourceCount = 1234;
    board.currentSource = 3;
    board.frameTypeCaps = kOlFrameOdd | kOlFieldEven | kOlFieldNext | kOlNonInterlaced;
    board.frameTypeSet = kOlNonInterlaced | kOlFrameEven;
    board.pixelDepth = 4;
    board.frameWidth = 12;
    board.frameHeight = 1024;
    ASSERT_TRUE(sim_->setBoards(&board, 1));
    ASSERT_TRUE(gives(command("open"), 1, 1));
    ASSERT_TRUE(gives(command("print"), 1, 1));
    // The flags above in the order of the labels: odd frame, even field, next field and
    // non-interlaced are 1, the rest 0.
    const int caps[7] = {0, 1, 0, 1, 0, 1, 1};
    const int set[7] = {1, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(mexhost::takeConsole(), report("ABCDEFGHIJKLMNOPQRST (1)", "1234(3)", caps, set, 4, " 12 x 1024"));
}

// Every command in each of the three states: never opened, open, closed again.
TEST_F(OlcaptureTest, EveryCommandInEveryState) {
    // The position of a value is also the number shown in the trace of a failing case.
    enum State { kFresh, kOpen, kClosed };
    struct Case {
        State state;
        std::string command;
        bool number;                 // input 0 a number instead of the text
        std::vector<double> region;  // given as input 1 when not empty
        std::string error;           // empty: succeeds
        double status, open;
        uint32_t heldBoards, heldFrames;
    };
    // Grabbing with no board open: the library's refusal of the handle and what to do.
    const std::string notOpen = "Board handle not valid. No board is open: call olcapture('open') first.";
    // Two kinds of unknown input differ. Text such as "OPEN" gives status 1 and the true open
    // flag, while a number gives 0 and 0 even with a board open, though the board and its frame
    // buffer stay held.
    const Case cases[] = {
        {kFresh, "open", false, {}, "", 1, 1, 1, 1},
        {kFresh, "print", false, {}, "", 1, 0, 0, 0},
        {kFresh, "grab", false, {}, notOpen, 0, 0, 0, 0},
        {kFresh, "grab", false, {1, 1, 9, 9}, notOpen, 0, 0, 0, 0},
        {kFresh, "close", false, {}, "", 1, 0, 0, 0},
        {kFresh, "OPEN", false, {}, "", 1, 0, 0, 0},
        {kFresh, "", true, {}, "", 0, 0, 0, 0},
        {kOpen, "open", false, {}, "", 1, 1, 1, 1},
        {kOpen, "print", false, {}, "", 1, 1, 1, 1},
        {kOpen, "grab", false, {}, "", 1, 1, 1, 1},
        {kOpen, "grab", false, {1, 1, 9, 9}, "", 1, 1, 1, 1},
        {kOpen, "close", false, {}, "", 1, 0, 0, 0},
        {kOpen, "OPEN", false, {}, "", 1, 1, 1, 1},
        {kOpen, "", true, {}, "", 0, 0, 1, 1},
        {kClosed, "open", false, {}, "", 1, 1, 1, 1},
        {kClosed, "print", false, {}, "", 1, 0, 0, 0},
        {kClosed, "grab", false, {}, notOpen, 0, 0, 0, 0},
        {kClosed, "grab", false, {1, 1, 9, 9}, notOpen, 0, 0, 0, 0},
        {kClosed, "close", false, {}, "", 1, 0, 0, 0},
        {kClosed, "OPEN", false, {}, "", 1, 0, 0, 0},
        {kClosed, "", true, {}, "", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + ", command \"" + c.command + "\"" +
                     (c.region.empty() ? "" : " with a region"));
        // The state lives in the loaded plug-in, so each case needs a new load to be able to start
        // from never opened.
        TearDown();
        SetUp();
        if (c.state != kFresh) {
            ASSERT_TRUE(gives(command("open"), 1, 1));
        }
        if (c.state == kClosed) {
            ASSERT_TRUE(gives(command("close"), 1, 0));
        }
        // Drops what the preparation printed, so that only the command under test is seen.
        mexhost::takeConsole();

        std::vector<ArrayPtr> inputs;
        inputs.push_back(c.number ? mexhost::doubleScalar(7) : mexhost::charArray(c.command));
        if (!c.region.empty()) inputs.push_back(mexhost::doubleMatrix(1, 4, c.region));
        if (c.error.empty()) {
            // "grab" is asked for its four outputs and the others for two, since asking for more
            // than a command gives is an error of its own.
            EXPECT_TRUE(gives(run(c.command == "grab" ? 4 : 2, std::move(inputs)), c.status, c.open));
        } else {
            EXPECT_TRUE(failsWith(*plugin_, 4, mextest::args(inputs), c.error));
            if (c.error == notOpen) {
                // The refusal comes as the error text, with this one line on the console
                // announcing it.
                EXPECT_EQ(mexhost::takeConsole(), "DT SPECIAL error occurred:\n");
            }
        }
        // Checked after refusals as well: an error must neither leak nor release a board or a
        // frame buffer.
        EXPECT_EQ(sim_->heldBoards(), c.heldBoards);
        EXPECT_EQ(sim_->heldFrames(), c.heldFrames);
    }
}

TEST_F(OlcaptureTest, InputsThatAreNoCommandDoNothing) {
    ASSERT_TRUE(gives(command("open"), 1, 1));
    const uint32_t calls = sim_->totalCalls();
    // Without a text as first input the outputs are 0 and 0, although a board is open.
    EXPECT_TRUE(gives(run(2, {}), 0, 0));
    EXPECT_TRUE(gives(run(2, inputs(mexhost::doubleScalar(1))), 0, 0));
    EXPECT_TRUE(gives(run(2, inputs(mexhost::int32Matrix(1, 1, {1}))), 0, 0));
    // Commands are matched whole and by case, so a trailing space, a missing letter or a longer
    // word makes them unknown. Unknown text still reports status 1 and the open flag.
    for (const char* text : {"OPEN", "Grab", "grab ", "", "clos", "printer"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(gives(command(text), 1, 1));
    }
    // None of the calls above may have reached the board library, not even to ask for a state.
    EXPECT_EQ(sim_->totalCalls(), calls);
    EXPECT_EQ(mexhost::takeConsole(), "");
}

// Slots beyond those asked for stay untouched (the host reports a write as a fault); asking for
// more than a command gives is the host's error.
TEST_F(OlcaptureTest, WritesOnlyTheOutputsAskedFor) {
    ASSERT_TRUE(gives(command("open"), 1, 1));
    const std::string unassigned = "One or more output arguments not assigned during call to 'olcapture'.";
    // Runs past the largest number of outputs, so both sides of the limit are covered for every
    // command.
    for (int nlhs = 0; nlhs <= 5; ++nlhs) {
        SCOPED_TRACE(nlhs);
        // The order matters: "open" provides the board that "grab" needs, and "close" ends each
        // round so that the next one starts closed.
        for (std::string text : {"open", "print", "grab", "OPEN", "close"}) {
            SCOPED_TRACE(text);
            const int gives = text == "grab" ? 4 : 2;
            // The command has already run when the host complains about the missing outputs. With
            // three asked for, "open" fails this way, yet the "grab" after it finds an open board.
            if (nlhs > gives) {
                EXPECT_TRUE(failsWith(*plugin_, nlhs, mextest::args(withCommand(text)), unassigned));
                continue;
            }
            CallResult result = command(text, nlhs);
            ASSERT_TRUE(succeeded(result));
            // With no outputs asked for, the host still takes one, so there is at least one to
            // check.
            ASSERT_EQ(result.outputs.size(), static_cast<size_t>(std::max(nlhs, 1)));
            EXPECT_EQ(mxGetScalar(result.outputs[0].get()), 1);
            for (int k = 1; k < nlhs; ++k) EXPECT_NE(result.outputs[static_cast<size_t>(k)], nullptr);
        }
        // A call without inputs gives two outputs as well.
        if (nlhs <= 2) {
            EXPECT_TRUE(succeeded(run(nlhs, {})));
        }
    }
    EXPECT_EQ(sim_->heldBoards(), 0u);
    mexhost::takeConsole();
}

TEST_F(OlcaptureTest, GrabsTheWholeFrameOfAFreshAcquisitionEachTime) {
    ASSERT_TRUE(gives(command("open"), 1, 1));
    // The pattern depends on the frame number, so an image left over from the previous grab would
    // not pass.
    for (uint32_t frame = 1; frame <= 2; ++frame) {
        CallResult result = command("grab", 4);
        ASSERT_TRUE(gives(result, 1, 1));
        EXPECT_EQ(sim_->framesAcquired(), frame);
        EXPECT_TRUE(holdsFrame(result.outputs[2].get(), frame, 0, 0, 640, 480, 1));
        // The region output has the form of the region input: first column and row counted from 1,
        // then width - 1 and height - 1. It is a column of four.
        EXPECT_EQ(values(result.outputs[3].get()), (std::vector<double>{1, 1, 639, 479}));
        EXPECT_EQ(mxGetM(result.outputs[3].get()), 4u);
    }
    // Three inputs or more: the region is ignored.
    CallResult result =
        run(4, withCommand("grab", mexhost::doubleMatrix(1, 4, {101, 51, 99, 49}), mexhost::doubleScalar(0)));
    ASSERT_TRUE(gives(result, 1, 1));
    // This is the third acquisition, and the whole frame comes back in spite of the region given.
    EXPECT_TRUE(holdsFrame(result.outputs[2].get(), 3, 0, 0, 640, 480, 1));
    EXPECT_EQ(sim_->heldFrames(), 1u);
}

TEST_F(OlcaptureTest, GrabsTheRegionRoundedAndClampedIntoTheFrame) {
    // x and y count from 0 and w and h are full sizes, unlike region, which starts at 1 and holds
    // the sizes less one.
    struct Case {
        std::vector<double> region;
        uint32_t x, y, w, h;
    };
    // [101 51 99 49] starts at (100, 50) and covers 100 by 50 pixels. Halves round up, so 2.5
    // becomes column 3, offset 2, while 2.49 becomes column 2, offset 1. Parts beyond the frame
    // are cut: from offset 599 there are 640 - 599 = 41 columns left.
    const Case cases[] = {
        {{1, 1, 639, 479}, 0, 0, 640, 480},       {{101, 51, 99, 49}, 100, 50, 100, 50},
        {{0.4, -5, 1000, 1000}, 0, 0, 640, 480},  {{2.5, 1, 9, 9}, 2, 0, 10, 10},
        {{2.49, 1.5, 8.5, 8.49}, 1, 1, 10, 9},    {{640, 480, 5, 5}, 639, 479, 1, 1},
        {{640.49, 480.49, 0, 0}, 639, 479, 1, 1}, {{1, 1, -0.5, -0.5}, 0, 0, 1, 1},
        {{-1e300, 1, 1e300, 0}, 0, 0, 640, 1},    {{600, 400, 2147483647.0, 2147483647.0}, 599, 399, 41, 81},
    };
    ASSERT_TRUE(gives(command("open"), 1, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.region));
        CallResult result = grab(c.region);
        ASSERT_TRUE(gives(result, 1, 1));
        // Each grab acquires a new frame, so the number to compare with is the count so far.
        EXPECT_TRUE(holdsFrame(result.outputs[2].get(), sim_->framesAcquired(), c.x, c.y, c.w, c.h, 1));
        // The output tells the region really used, after rounding and cutting, not the one
        // requested.
        EXPECT_EQ(values(result.outputs[3].get()), (std::vector<double>{c.x + 1.0, c.y + 1.0, c.w - 1.0, c.h - 1.0}));
    }
    // A column vector is as good as a row.
    CallResult result = run(4, withCommand("grab", mexhost::doubleMatrix(4, 1, {101, 51, 99, 49})));
    ASSERT_TRUE(gives(result, 1, 1));
    EXPECT_TRUE(holdsFrame(result.outputs[2].get(), sim_->framesAcquired(), 100, 50, 100, 50, 1));
}

TEST_F(OlcaptureTest, MultiBytePixelsLieTogetherAlongTheFirstDimension) {
    OlSimBoard board;
    sim_->defaultBoard(0, &board);
    // Depth 3, width 9 and height 7 all differ, so exchanged dimensions or a wrong row length of
    // other than 27 bytes cannot pass.
    board.pixelDepth = 3;
    board.frameWidth = 9;
    board.frameHeight = 7;
    ASSERT_TRUE(sim_->setBoards(&board, 1));
    ASSERT_TRUE(gives(command("open"), 1, 1));
    CallResult whole = command("grab", 4);
    ASSERT_TRUE(gives(whole, 1, 1));
    EXPECT_TRUE(holdsFrame(whole.outputs[2].get(), 1, 0, 0, 9, 7, 3));
    // Column 3, row 2, sizes 4 + 1 and 2 + 1: the part starts at offset (2, 1) and is 5 by 3
    // pixels, taken from the second frame.
    CallResult part = grab({3, 2, 4, 2});
    ASSERT_TRUE(gives(part, 1, 1));
    EXPECT_TRUE(holdsFrame(part.outputs[2].get(), 2, 2, 1, 5, 3, 3));
    EXPECT_EQ(values(part.outputs[3].get()), (std::vector<double>{3, 2, 4, 2}));
}

// The checks run in steps: type and shape first, then finite values, then whether a pixel of the
// frame is left. Each step has its own message.
TEST_F(OlcaptureTest, RefusesRegionsBeforeAnyAcquisition) {
    const std::string shape = "The region must be a real double vector of 4 elements: [column row width-1 height-1].";
    auto noPixel = [](const std::string& r) {
        // The values are repeated in short form, so 1e300 appears as 1e+300.
        return "The region [" + r +
               "] holds no pixel of the 640-by-480 frame: its first column and row must lie in the frame, its width "
               "and height be at least 1.";
    };
    struct Case {
        const char* name;
        // A function and not an array, so that the input is created inside the loop, right before
        // the call that uses it.
        std::function<ArrayPtr()> region;
        std::string error;
    };
    auto row = [](std::vector<double> v) {
        return [v] { return mexhost::doubleMatrix(1, static_cast<mwSize>(v.size()), v); };
    };
    // The limits mirror the accepted cases of the rounding test: row 480.5 rounds to 481 and lies
    // outside, where 480.49 was still row 480. A width entry of -0.6 leaves no pixel, where -0.5
    // left one.
    const Case cases[] = {
        {"int32",
         [] {
             return mexhost::int32Matrix(1, 4, {1, 1, 9, 9});
         },
         shape},
        {"uint8",
         [] {
             return mexhost::uint8Matrix(1, 4, {1, 1, 9, 9});
         },
         shape},
        {"text", [] { return mexhost::charArray("abcd"); }, shape},
        {"sparse",
         [] {
             return mexhost::sparseMatrix(1, 4, {{0, 0, 1}, {0, 1, 1}, {0, 2, 9}, {0, 3, 9}});
         },
         shape},
        {"2-by-2",
         [] {
             return mexhost::doubleMatrix(2, 2, {1, 1, 9, 9});
         },
         shape},
        {"three values", row({1, 1, 9}), shape},
        {"five values", row({1, 1, 9, 9, 9}), shape},
        {"empty", row({}), shape},
        {"structure", [] { return mexhost::structScalar({"x"}); }, shape},
        {"NaN", row({1, kNaN, 9, 9}), "The region [1 nan 9 9] must hold finite values."},
        {"infinite width", row({1, 1, kInf, 9}), "The region [1 1 inf 9] must hold finite values."},
        {"first column beyond the frame", row({641, 1, 9, 9}), noPixel("641 1 9 9")},
        {"first row beyond the frame", row({1, 480.5, 9, 9}), noPixel("1 480.5 9 9")},
        {"width below 1", row({1, 1, -0.6, 9}), noPixel("1 1 -0.6 9")},
        {"height below 1", row({1, 1, 9, -5}), noPixel("1 1 9 -5")},
        {"far beyond the frame", row({1e300, 1, 9, 9}), noPixel("1e+300 1 9 9")},
    };
    ASSERT_TRUE(gives(command("open"), 1, 1));
    // Taken after "open" and compared at the end, to show that a refused region costs no
    // acquisition.
    const uint32_t acquisitions = sim_->callCount(kSimAcquireFrame);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ArrayPtr> inputs = withCommand("grab");
        inputs.push_back(c.region());
        EXPECT_TRUE(failsWith(*plugin_, 4, mextest::args(inputs), c.error));
    }
    // A region must be judged before the board is touched, so neither an acquisition nor a copy
    // may be counted.
    EXPECT_EQ(sim_->callCount(kSimAcquireFrame), acquisitions);
    EXPECT_EQ(sim_->callCount(kSimCopyRect), 0u);
    EXPECT_EQ(mexhost::takeConsole(), "");
    EXPECT_TRUE(gives(command("print"), 1, 1));  // still open
    mexhost::takeConsole();
}

// With a single board there is nothing to choose: no list is printed and input is not called.
TEST_F(OlcaptureTest, OneBoardOpensWithoutAsking) {
    ASSERT_TRUE(gives(command("open"), 1, 1));
    EXPECT_TRUE(prompts_.empty());
    EXPECT_EQ(mexhost::takeConsole(), "");
    EXPECT_EQ(sim_->callCount(kSimOpenBoard), 1u);
}

// Each case plays its answers in order. All but the last must be turned down, and the last one
// names the board that has to be open afterwards.
TEST_F(OlcaptureTest, DialogueAsksUntilTheAnswerNamesABoard) {
    struct Case {
        const char* name;
        int boards;
        std::vector<Answer> answers;
        int questions;
        int opened;  // board number, from 1
    };
    // Only a single whole number from 1 to the number of boards counts. 1.9 is not cut down to 1,
    // the text "2" is not read as 2, and [3 1] does not choose board 3.
    const Case cases[] = {
        {"three boards: 0, 4, then 2", 3, {number(0), number(4), number(2)}, 3, 2},
        {"three boards: 3", 3, {number(3)}, 1, 3},
        {"fractions name no board: 1.9, 2.999, 2.001", 3, {number(1.9), number(2.999), number(2.001), number(2)}, 4, 2},
        {"not numbers: empty, text, NaN, 0.99",
         2,
         {emptyAnswer(), textAnswer("2"), number(kNaN), number(0.99), number(-1), number(2.01), number(1)},
         7,
         1},
        {"a typo that input cannot evaluate asks again", 3, {typo("two"), typo("tow"), number(2)}, 3, 2},
        {"more than one number: [3 1], [2 2]", 3, {rowAnswer({3, 1}), rowAnswer({2, 2}), number(3)}, 3, 3},
        {"a logical counts as its value: false, true", 2, {logicalAnswer(false), logicalAnswer(true)}, 2, 1},
        {"an integer class counts as its value", 3, {int32Answer(0), int32Answer(3)}, 2, 3},
        {"infinite", 2, {number(kInf), number(-kInf), number(2)}, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto boards = sim_->defaultBoards(c.boards);
        ASSERT_TRUE(sim_->setBoards(boards.data(), c.boards));
        // Filled after SetUp, which empties the queue.
        answers_.assign(c.answers.begin(), c.answers.end());
        ASSERT_TRUE(gives(command("open"), 1, 1));
        std::string expected;
        // The board list is printed again before every question, not only before the first.
        for (int k = 0; k < c.questions; ++k) expected += boardList(c.boards);
        EXPECT_EQ(mexhost::takeConsole(), expected);
        EXPECT_EQ(prompts_, std::vector<std::string>(static_cast<size_t>(c.questions), kPrompt));
        EXPECT_TRUE(answers_.empty());
        ASSERT_TRUE(gives(command("print"), 1, 1));
        // The board's name in the report shows which one was opened, so a choice that is off by
        // one would be noticed.
        EXPECT_EQ(mexhost::takeConsole(), defaultReport(c.opened, 1));
        EXPECT_EQ(sim_->heldBoards(), 1u);
    }
}

// Ctrl-C at the prompt ends "open" holding nothing; so does a question that keeps failing (no
// console to answer it), which would otherwise ask forever.
TEST_F(OlcaptureTest, ADialogueThatGetsNoAnswerEndsTheCallHoldingNothing) {
    const std::string gaveUp =
        "No board was chosen: the question failed 10 times in a row (is there a console to answer it?). Nothing "
        "was changed.";
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        std::string error;
        int questions;
    };
    // One failure short of the limit of ten, so a valid board number as the tenth answer must
    // still be accepted.
    const std::vector<Answer> nineFailures(9, typo("x"));
    std::vector<Answer> failuresAfterAnAnswer(nineFailures);
    // There are only two boards, so 5 chooses none, but it is an answer and sets the count of
    // failures back to 0. The case then runs 9 + 1 + 9 + 1 = 20 questions.
    failuresAfterAnAnswer.push_back(number(5));
    const Case cases[] = {
        {"Ctrl-C", {number(5), interrupt()}, "Interrupted.", 2},
        {"no answer left, ever", {}, gaveUp, 10},
        {"nine failures, then an answer",
         [&] {
             std::vector<Answer> list(nineFailures);
             list.push_back(number(2));
             return list;
         }(),
         "", 10},
        {"a valid answer restarts the count",
         [&] {
             std::vector<Answer> list(failuresAfterAnAnswer);
             list.insert(list.end(), nineFailures.begin(), nineFailures.end());
             list.push_back(number(1));
             return list;
         }(),
         "", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto boards = sim_->defaultBoards(2);
        ASSERT_TRUE(sim_->setBoards(boards.data(), 2));
        answers_.assign(c.answers.begin(), c.answers.end());
        if (c.error.empty()) {
            EXPECT_TRUE(gives(command("open"), 1, 1));
        } else {
            EXPECT_TRUE(failsWith(*plugin_, 2, mextest::args(withCommand("open")), c.error));
            EXPECT_EQ(sim_->heldBoards(), 0u);
            // The question comes before any board is opened, so giving up there leaves nothing to
            // release.
            EXPECT_EQ(sim_->callCount(kSimOpenBoard), 0u);
        }
        EXPECT_EQ(prompts_.size(), static_cast<size_t>(c.questions));
        EXPECT_EQ(mexhost::takeConsole(), [&] {
            std::string expected;
            for (int k = 0; k < c.questions; ++k) expected += boardList(2);
            return expected;
        }());
        // Works after both outcomes: it releases the opened board, or finds nothing open and still
        // succeeds.
        EXPECT_TRUE(gives(command("close"), 1, 0));
    }
}

// A re-open asks first and closes the board still open only once a new one is chosen: a
// cancelled question leaves that board open, with its frame buffer and settings.
TEST_F(OlcaptureTest, ReopenClosesTheOldBoardOnlyOnceANewOneIsChosen) {
    auto boards = sim_->defaultBoards(3);
    ASSERT_TRUE(sim_->setBoards(boards.data(), 3));
    // Board 3 is chosen on purpose, so that it can be told from the default board 1 in the later
    // report.
    answers_ = {number(3)};
    ASSERT_TRUE(gives(command("open"), 1, 1));

    // While the question waits, board 3 is still open.
    std::vector<uint32_t> heldWhileAsking;
    // Wraps an answer so that it first notes what is held while the question waits. Boards count
    // ten and frame buffers one, so 11 means one of each.
    auto watching = [&](Answer answer) -> Answer {
        return [&heldWhileAsking, answer, this] {
            heldWhileAsking.push_back(sim_->heldBoards() * 10 + sim_->heldFrames());
            return answer();
        };
    };
    // 0 names no board and brings a second question, which is then interrupted. Both must find the
    // old board still held.
    answers_ = {watching(number(0)), watching(interrupt())};
    EXPECT_TRUE(failsWith(*plugin_, 2, mextest::args(withCommand("open")), "Interrupted."));
    EXPECT_EQ(heldWhileAsking, (std::vector<uint32_t>{11, 11}));
    EXPECT_EQ(sim_->heldBoards(), 1u);
    EXPECT_EQ(sim_->heldFrames(), 1u);
    // Not even a release followed by a new open is allowed, which the held counts alone would not
    // reveal.
    EXPECT_EQ(sim_->callCount(kSimReleaseBoard), 0u);
    EXPECT_EQ(sim_->callCount(kSimReleaseFrame), 0u);
    mexhost::takeConsole();
    ASSERT_TRUE(gives(command("print"), 1, 1));
    EXPECT_EQ(mexhost::takeConsole(), defaultReport(3, 1));
    CallResult still = command("grab", 4);
    ASSERT_TRUE(gives(still, 1, 1));
    // Frame 1 is the first acquisition since the simulation was reset, taken through the board
    // that survived the interrupt.
    EXPECT_TRUE(holdsFrame(still.outputs[2].get(), 1, 0, 0, 640, 480, 1));

    // Chosen: the old board goes, the new one comes.
    heldWhileAsking.clear();
    // The failed first question must not release the old board either. Only the valid answer does.
    answers_ = {watching(typo("one")), watching(number(1))};
    ASSERT_TRUE(gives(command("open"), 1, 1));
    EXPECT_EQ(heldWhileAsking, (std::vector<uint32_t>{11, 11}));
    EXPECT_EQ(sim_->callCount(kSimReleaseBoard), 1u);
    EXPECT_EQ(sim_->heldBoards(), 1u);
    EXPECT_EQ(sim_->heldFrames(), 1u);
    mexhost::takeConsole();
    ASSERT_TRUE(gives(command("print"), 1, 1));
    EXPECT_EQ(mexhost::takeConsole(), defaultReport(1, 1));
}

// A call made while another is still running (typed at the board-choice prompt, which runs it
// inside the waiting "open") is refused and changes nothing; the question is asked again.
TEST_F(OlcaptureTest, ACallWhileAnotherRunsIsRefusedAndChangesNothing) {
    const std::string refused =
        "Another olcapture call is still running (its board choice waits for an answer): this call was refused and "
        "changed nothing.";
    auto boards = sim_->defaultBoards(3);
    ASSERT_TRUE(sim_->setBoards(boards.data(), 3));
    answers_ = {number(2)};
    ASSERT_TRUE(gives(command("open"), 1, 1));
    mexhost::takeConsole();
    prompts_.clear();

    // Runs olcapture(command) from the prompt, as Octave's input does with what is typed; its
    // status is the answer when it returns.
    std::vector<std::string> nestedErrors;
    // Library calls made during each nested call. All must be 0, since a refused call may change
    // nothing.
    std::vector<uint32_t> callsMade;
    // Makes an answer that calls olcapture again while the outer "open" is waiting. An empty list
    // of words stands for a call without inputs, which is refused like the rest.
    auto typed = [&](std::vector<std::string> words) -> Answer {
        return [&nestedErrors, &callsMade, words, this]() -> mxArray* {
            const uint32_t before = sim_->totalCalls();
            std::vector<mxArray*> inputs;
            for (const std::string& word : words) inputs.push_back(mxCreateString(word.c_str()));
            mxArray* outputs[8] = {};
            try {
                // Calls the entry point directly and not through run, so that the error passes up
                // through the waiting prompt as it would from a real host function.
                plugin_->entry()(4, outputs, static_cast<int>(inputs.size()),
                                 const_cast<const mxArray**>(inputs.data()));
            } catch (const mexhost::HostError& error) {
                nestedErrors.push_back(error.message);
                callsMade.push_back(sim_->totalCalls() - before);
                // Passed on after being noted, so that the outer call sees its question fail and
                // asks again.
                throw;
            }
            callsMade.push_back(sim_->totalCalls() - before);
            return outputs[0];
        };
    };
    // Five refused calls stay below the ten failures that would end the dialogue, and the sixth
    // answer chooses board 3.
    answers_ = {typed({"open"}), typed({"close"}), typed({"grab"}), typed({"print"}), typed({}), number(3)};
    ASSERT_TRUE(gives(command("open"), 1, 1));
    EXPECT_EQ(nestedErrors, std::vector<std::string>(5, refused));
    EXPECT_EQ(callsMade, std::vector<uint32_t>(5, 0u));
    EXPECT_EQ(prompts_.size(), 6u);
    EXPECT_EQ(mexhost::takeConsole(),
              boardList(3) + boardList(3) + boardList(3) + boardList(3) + boardList(3) + boardList(3));
    // The outer "open" still finishes normally: board 2 was released for board 3, and one frame
    // buffer is held.
    EXPECT_EQ(sim_->heldBoards(), 1u);
    EXPECT_EQ(sim_->heldFrames(), 1u);
    ASSERT_TRUE(gives(command("print"), 1, 1));
    EXPECT_EQ(mexhost::takeConsole(), defaultReport(3, 1));
    // Once the call is over, olcapture answers again, and "close" releases everything.
    EXPECT_TRUE(gives(command("close"), 1, 0));
    EXPECT_EQ(sim_->heldBoards(), 0u);
    EXPECT_EQ(sim_->heldFrames(), 0u);
}

// OLFG32_SIM_BOARDS installs any count the simulation supports (0 to 999); anything else makes
// the board count fail with a text that names the variable.
TEST_F(OlcaptureTest, SimulatedBoardCountComesFromTheEnvironment) {
    struct Case {
        const char* value;
        int boards;  // -1: refused
    };
    // Only plain digits up to 999 are accepted, and leading zeros do no harm: "007" means 7.
    // Signs, spaces, trailing letters and numbers too large for an integer are refused, not read
    // in part.
    const Case cases[] = {
        {"1", 1},
        {"2", 2},
        {"10", 10},
        {"100", 100},
        {"999", 999},
        {"007", 7},
        {"0", 0},
        {"-1", -1},
        {"abc", -1},
        {"", -1},
        {"1000", -1},
        {" 3", -1},
        {"3 ", -1},
        {"3x", -1},
        {"+3", -1},
        {"2.0", -1},
        {"99999999999999999999", -1},
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        // Windows has no empty variables: setting one to "" removes it.
        if (*c.value == '\0')
            continue;
#endif
        SCOPED_TRACE(std::string("OLFG32_SIM_BOARDS='") + c.value + "'");
        TearDown();
        SetUp();
        mextest::setEnvironment("OLFG32_SIM_BOARDS", c.value);
        // Needed again, because the reset in SetUp ran while the variable was still unset.
        sim_->reset();
        // Answers with the highest board number. With one board or none the question is not asked,
        // and the answer stays in the queue.
        answers_ = {number(c.boards)};
        CallResult opened = command("open");
        const std::string console = mexhost::takeConsole();
        if (c.boards > 1) {
            EXPECT_TRUE(gives(opened, 1, 1));
            EXPECT_EQ(console, boardList(c.boards));
            ASSERT_TRUE(gives(command("print"), 1, 1));
            EXPECT_EQ(mexhost::takeConsole(), defaultReport(c.boards, 1));
        } else if (c.boards == 1) {
            EXPECT_TRUE(gives(opened, 1, 1));
            EXPECT_EQ(console, "");
        } else if (c.boards == 0) {
            // An empty installation is not a failing library call: the count works and the plug-in
            // itself reports -3.
            EXPECT_EQ(opened.error, std::optional<std::string>("DT error occurred: -3"));
        } else {
            EXPECT_EQ(opened.error, "OLFG32_SIM_BOARDS is '" + std::string(c.value) +
                                        "': the simulation installs a whole number of boards from 0 to 999.");
            EXPECT_EQ(console, "DT SPECIAL error occurred:\n");
            EXPECT_EQ(sim_->heldBoards(), 0u);
        }
    }
    // Taken away so that the count does not carry over into whatever runs next.
    mextest::unsetEnvironment("OLFG32_SIM_BOARDS");
}

TEST_F(OlcaptureTest, NoBoardInstalled) {
    ASSERT_TRUE(sim_->setBoards(nullptr, 0));
    EXPECT_TRUE(failsWith(*plugin_, 2, mextest::args(withCommand("open")), "DT error occurred: -3"));
    EXPECT_EQ(mexhost::takeConsole(), "");
    // After a count of 0 the boards must not be listed any more.
    EXPECT_EQ(sim_->callCount(kSimListBoards), 0u);
    ASSERT_TRUE(gives(command("print"), 1, 0));
    mexhost::takeConsole();
}

// A failing library call: "DT SPECIAL error occurred:" on the console, the library's text as
// the error, and the state as far as the command got.
TEST_F(OlcaptureTest, LibraryFailuresShowTheLibrarysText) {
    struct Case {
        const char* command;
        OlSimCall call;
        // How many calls of this kind still succeed before the failure: 2 lets two pass and fails
        // the third.
        uint32_t after;
        OlStatus status;
        const char* text;
        // False only where "open" fails before or at opening the board. Once the board is open, a
        // later failure leaves it open.
        bool open;            // open flag afterwards
        uint32_t heldBoards;  // afterwards
    };
    // The cases follow the course of "open" and then cover the two steps each of "grab" and
    // "close". A failed release counts as not released: the board stays open and held.
    const Case cases[] = {
        {"open", kSimCountBoards, 0, kSimTimeout, "Acquisition timed out: no video signal.", false, 0},
        {"open", kSimListBoards, 0, kSimBufferTooSmall, "Buffer too small.", false, 0},
        {"open", kSimOpenBoard, 0, kSimNoSuchBoard, "No board with this alias.", false, 0},
        {"open", kSimBoardInfo, 0, kSimUnknownKey, "Unknown key.", true, 1},
        {"open", kSimCapability, 0, kSimBadArgument, "Invalid argument.", true, 1},
        {"open", kSimCurrentSource, 0, 0xDEAD, "Unknown status 0x0000DEAD.", true, 1},
        {"open", kSimCapability, 2, kSimBadHandle, "Board handle not valid.", true, 1},
        {"open", kSimSourceSetting, 2, kSimUnknownKey, "Unknown key.", true, 1},
        {"open", kSimAllocateFrame, 0, kSimNoMemory, "Not enough memory for the frame buffer.", true, 1},
        {"grab", kSimAcquireFrame, 0, kSimTimeout, "Acquisition timed out: no video signal.", true, 1},
        {"grab", kSimCopyRect, 0, kSimBadRectangle, "Rectangle outside the frame.", true, 1},
        {"close", kSimReleaseFrame, 0, kSimBadFrame, "Frame buffer not valid for this board.", true, 1},
        {"close", kSimReleaseBoard, 0, kSimBadHandle, "Board handle not valid.", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + ", call " + std::to_string(c.call) + " after " + std::to_string(c.after));
        TearDown();
        SetUp();
        if (std::string(c.command) != "open") {
            ASSERT_TRUE(gives(command("open"), 1, 1));
        }
        // Planted after the preparing "open", so that only the command under test meets it.
        sim_->failCall(c.call, c.status, c.after);
        EXPECT_TRUE(failsWith(*plugin_, 4, mextest::args(withCommand(c.command)), c.text));
        EXPECT_EQ(mexhost::takeConsole(), "DT SPECIAL error occurred:\n");
        EXPECT_EQ(sim_->heldBoards(), c.heldBoards);
        // A status of 0 removes the failure, which the closing steps below need.
        sim_->failCall(c.call, 0, 0);
        // The state went as far as the command got: a board left open is closed by "close".
        EXPECT_TRUE(gives(command("OPEN"), 1, c.open ? 1 : 0));
        // Closing must work from each of these states, including a board that was opened but has
        // no frame buffer yet.
        EXPECT_TRUE(gives(command("close"), 1, 0));
        EXPECT_EQ(sim_->heldBoards(), 0u);
        EXPECT_EQ(sim_->heldFrames(), 0u);
    }
}

// Settings read before a failure are kept: the frame width read fails after the height.
TEST_F(OlcaptureTest, SettingsReadBeforeAFailureAreKept) {
    // Two source settings are read successfully and the third fails. That leaves depth 1 and
    // height 480 in the report and the width at its initial 0.
    sim_->failCall(kSimSourceSetting, kSimUnknownKey, 2);
    EXPECT_TRUE(failsWith(*plugin_, 2, mextest::args(withCommand("open")), "Unknown key."));
    mexhost::takeConsole();
    ASSERT_TRUE(gives(command("print"), 1, 1));
    EXPECT_EQ(mexhost::takeConsole(), report("SimFG #1 (1)", "  4(0)", kDefaultCaps, kDefaultSet, 1, "  0 x 480"));
    // The frame buffer comes after the settings, so a failed read means that none was allocated.
    EXPECT_EQ(sim_->heldFrames(), 0u);
}

TEST_F(OlcaptureTest, OpenReleasesTheBoardStillOpenBeforeOpeningTheChosenOne) {
    ASSERT_TRUE(gives(command("open"), 1, 1));
    ASSERT_TRUE(gives(command("open"), 1, 1));
    EXPECT_EQ(sim_->heldBoards(), 1u);
    EXPECT_EQ(sim_->heldFrames(), 1u);
    // The second "open" released exactly one board and one frame buffer, those of the first.
    EXPECT_EQ(sim_->callCount(kSimReleaseFrame), 1u);
    EXPECT_EQ(sim_->callCount(kSimReleaseBoard), 1u);
    CallResult result = command("grab", 4);
    ASSERT_TRUE(gives(result, 1, 1));
    EXPECT_TRUE(holdsFrame(result.outputs[2].get(), 1, 0, 0, 640, 480, 1));

    // When the release fails, the open board stays as it was.
    sim_->failCall(kSimReleaseBoard, kSimBadHandle, 0);
    EXPECT_TRUE(failsWith(*plugin_, 2, mextest::args(withCommand("open")), "Board handle not valid."));
    EXPECT_EQ(mexhost::takeConsole(), "DT SPECIAL error occurred:\n");
    // The boards were counted (a new one is chosen before the old one goes), none was opened.
    EXPECT_EQ(sim_->callCount(kSimCountBoards), 3u);
    // Two successful opens came before. The third attempt stopped at the release and did not get
    // as far as opening.
    EXPECT_EQ(sim_->callCount(kSimOpenBoard), 2u);
    sim_->failCall(kSimReleaseBoard, 0, 0);
    EXPECT_TRUE(gives(command("close"), 1, 0));
    EXPECT_EQ(sim_->heldBoards(), 0u);
}

TEST_F(OlcaptureTest, CloseAfterCloseReleasesTheFrameBufferAgain) {
    ASSERT_TRUE(gives(command("open"), 1, 1));
    ASSERT_TRUE(gives(command("close"), 1, 0));
    ASSERT_TRUE(gives(command("close"), 1, 0));
    // The frame buffer is released on each "close", even with no board open, while the board is
    // released only when one is open.
    EXPECT_EQ(sim_->callCount(kSimReleaseFrame), 2u);
    EXPECT_EQ(sim_->callCount(kSimReleaseBoard), 1u);
    // A library that refuses the second release makes it an error; the state stays closed.
    sim_->failCall(kSimReleaseFrame, kSimBadFrame, 0);
    // The second release is therefore a real library call whose refusal comes through as an error,
    // although no board is open.
    EXPECT_TRUE(failsWith(*plugin_, 2, mextest::args(withCommand("close")), "Frame buffer not valid for this board."));
    mexhost::takeConsole();
    sim_->failCall(kSimReleaseFrame, 0, 0);
    EXPECT_TRUE(gives(command("print"), 1, 0));
    mexhost::takeConsole();
}

// The host's own out-of-memory error ends a grab whose image does not fit; the board stays open
// and the next grab works.
TEST_F(OlcaptureTest, AnImageTheHostCannotHoldEndsTheGrab) {
    ASSERT_TRUE(gives(command("open"), 1, 1));
    // A whole frame needs 307200 bytes. The old limit is kept to be put back below.
    const std::size_t previous = mexhost::setAllocationLimit(100000);  // under 640 * 480 bytes
    EXPECT_TRUE(failsWith(*plugin_, 4, mextest::args(withCommand("grab")), "Out of memory."));
    // The image is allocated before the acquisition, so running out of memory costs no frame.
    EXPECT_EQ(sim_->callCount(kSimAcquireFrame), 0u);
    CallResult small = grab({1, 1, 99, 99});
    // Put back before the assertions, which could leave the test early and keep the limit for the
    // tests after it.
    mexhost::setAllocationLimit(previous);
    ASSERT_TRUE(gives(small, 1, 1));
    // 100 * 100 = 10000 bytes fit under the limit, and this is frame 1 because the failed grab
    // acquired nothing.
    EXPECT_TRUE(holdsFrame(small.outputs[2].get(), 1, 0, 0, 100, 100, 1));
    EXPECT_TRUE(gives(command("close"), 1, 0));
}

TEST_F(OlcaptureTest, StateLastsWhileLoadedAndStartsOverWhenLoadedAfresh) {
    ASSERT_TRUE(gives(command("open"), 1, 1));
    // Unloads the plug-in with a board still open. The new load must not remember it, neither in
    // the open flag nor in the stored settings.
    TearDown();
    SetUp();
    EXPECT_TRUE(gives(command("OPEN"), 1, 0));
    ASSERT_TRUE(gives(command("print"), 1, 0));
    EXPECT_EQ(mexhost::takeConsole(), report(" (0)", "  0(0)", kNone, kNone, 0, "  0 x   0"));
}

}  // namespace
