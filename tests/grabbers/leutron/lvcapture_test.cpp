// lvcapture through the embedded host over the simulated rig: the main acquisition scenario,
// the dispatcher as a state machine (every command in every state), every status reached by a
// failure with its exact message, the refusals of unusable inputs and the agreed mends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <functional>
#include <limits>

#include "lvsim.h"
#include "mex_test.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using mexhost::ArrayPtr;
using mexhost::CallResult;
using mextest::failsWith;
using mextest::succeeded;

// NaN and infinity stand for doubles that have no integer value, so each numeric input can be
// shown to be tested before it is converted.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

ArrayPtr text(const std::string& s) {
    return mexhost::charArray(s);
}
ArrayPtr num(double v) {
    return mexhost::doubleScalar(v);
}
ArrayPtr row(const std::vector<double>& v) {
    return mexhost::doubleMatrix(1, static_cast<mwSize>(v.size()), v);
}

// Builds an input list by moving each array into it. A braced vector would copy its elements, and
// that does not suit owning pointers. The fold over the comma runs from left to right, so the
// first argument becomes the command. A named array passed here is moved from as well and must not
// be used afterwards.
template <typename... A>
std::vector<ArrayPtr> in(A&&... a) {
    std::vector<ArrayPtr> v;
    (v.push_back(std::move(a)), ...);
    return v;
}

// Gives each test a freshly loaded plug-in and a handle on the simulated rig inside it. The tests
// rely on this because the plug-in remembers the frame count and shutter time even across close
// and open, so a shared instance would let one test's settings reach the next.
class LvcaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        mextest::unsetEnvironment("DISPLAY");  // "live" must not open a window here
        load();
    }
    void TearDown() override { unload(); }

    // The plug-in afresh, with the default rig of the simulation it carries.
    void load() {
        // The order matters: the control function is looked up through the plug-in just loaded, so
        // the pointer it returns belongs to this instance. The reset then restores the default
        // rig, which means a test has to set its failures after load, not before.
        plugin = mextest::loadFresh("lvcapture");
        auto control =
            reinterpret_cast<lvsim::Control* (*)()>(mextest::vendorSymbol(*plugin, "DSY_MS32.DLL", "lvsim_control"));
        ASSERT_NE(control, nullptr);
        sim = control();
        sim->reset();
    }
    // Closes a grabber left open (unloading does not) and unloads the plug-in.
    void unload() {
        // Makes a second unload harmless, and also a teardown after a load that produced no
        // plug-in.
        if (plugin == nullptr) return;
        ArrayPtr close = text("close");
        // The result is ignored on purpose: with no grabber open, close merely reports an error,
        // which is no concern of the cleanup.
        plugin->call(1, {close.get()});
        plugin.reset();
    }

    // The caller's vector keeps ownership of the arrays and the plug-in gets plain pointers. A
    // temporary from in() lives until the end of the full expression, so it outlasts the call.
    CallResult call(int nlhs, const std::vector<ArrayPtr>& inputs) { return plugin->call(nlhs, mextest::args(inputs)); }
    ::testing::AssertionResult ok(int nlhs, const std::vector<ArrayPtr>& inputs) {
        // Success takes two things: the call itself must go through, and the first output, the
        // status, must be 1. Reading outputs[0] is valid even for nlhs 0, since a status comes
        // back then too.
        CallResult result = call(nlhs, inputs);
        if (!succeeded(result)) return succeeded(result);
        if (mxGetScalar(result.outputs[0].get()) != 1.0) return ::testing::AssertionFailure() << "status not 1";
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult fails(int nlhs, const std::vector<ArrayPtr>& inputs, const std::string& message) {
        return failsWith(*plugin, nlhs, mextest::args(inputs), message);
    }

    std::unique_ptr<mexhost::Plugin> plugin;
    // Points into the loaded plug-in's simulation, so unload makes it stale and load renews it. Do
    // not keep copies of it, or of references reached through it, across a reload.
    lvsim::Control* sim = nullptr;
};

// A W x H x K uint8 stack whose image k holds the pattern of a region at (x0, y0).
::testing::AssertionResult stackMatches(const mxArray* stack, int W, int H, int K, uint32_t x0 = 0, uint32_t y0 = 0) {
    if (stack == nullptr) return ::testing::AssertionFailure() << "no image stack";
    // Class and number of dimensions are checked before the data is read as bytes and the third
    // size is looked at. Images come in pairs, so K is at least 2 and the array keeps its third
    // dimension even for a 1 x 1 region.
    if (mxGetClassID(stack) != mxUINT8_CLASS || mxGetNumberOfDimensions(stack) != 3)
        return ::testing::AssertionFailure() << "not a three-dimensional uint8 array";
    const mwSize* dims = mxGetDimensions(stack);
    if (dims[0] != W || dims[1] != H || dims[2] != K)
        return ::testing::AssertionFailure()
               << "size " << dims[0] << "x" << dims[1] << "x" << dims[2] << ", expected " << W << "x" << H << "x" << K;
    const auto* pixels = static_cast<const uint8_t*>(mxGetData(stack));
    for (int k = 0; k < K; ++k)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // The first array dimension is the image width, so x runs fastest, then y, then
                // the image. In an 11 x 11 stack, pixel (2,1) of image 1 lies at (1 * 11 + 1) * 11
                // + 2 = 134. The cast keeps the product out of int arithmetic.
                std::size_t at = (static_cast<std::size_t>(k) * H + y) * W + x;
                // The expected value depends on the image index as well as the position in the
                // full frame, so swapped images, a shifted region or exchanged axes show up as a
                // mismatch. The origin is zero-based here, unlike the region given to grab.
                uint8_t want = lvsim::patternPixel(static_cast<uint32_t>(k), y0 + static_cast<uint32_t>(y),
                                                   x0 + static_cast<uint32_t>(x));
                if (pixels[at] != want)
                    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << "," << k << ") is "
                                                         << int(pixels[at]) << ", expected " << int(want);
            }
    return ::testing::AssertionSuccess();
}

TEST_F(LvcaptureTest, OpenGrabARegionGrabAgainClose) {
    ASSERT_TRUE(ok(1, in(text("open"), num(0))));
    EXPECT_EQ(sim->observed().acquisitions, 1) << "opening acquires once";

    // The last two region values are distances to the far edge, which is included: 640 and 480
    // give 641 x 481 pixels. The frame count is in pairs, so 3 yields 6 images.
    CallResult grab = call(2, in(text("grab"), row({1, 1, 640, 480}), num(3), num(40000)));
    ASSERT_TRUE(succeeded(grab));
    EXPECT_EQ(mxGetScalar(grab.outputs[0].get()), 1.0);
    EXPECT_TRUE(stackMatches(grab.outputs[1].get(), 641, 481, 6));
    uint32_t shutter = 0;
    ASSERT_TRUE(sim->parameter("ShutterTime", &shutter));
    EXPECT_EQ(shutter, 501u) << "40000 us in register steps";

    // A bare grab reuses the sequence configured before, with the same region and number of
    // images. The total of 4 acquisitions is 1 for opening, 2 for the grab with a region
    // (configuring and grabbing) and 1 for this one.
    CallResult again = call(2, in(text("grab")));
    ASSERT_TRUE(succeeded(again));
    EXPECT_TRUE(stackMatches(again.outputs[1].get(), 641, 481, 6));
    EXPECT_EQ(sim->observed().acquisitions, 4) << "configure acquires, then each grab";

    EXPECT_TRUE(ok(1, in(text("close"))));
    EXPECT_TRUE(fails(1, in(text("close")), "No framegrabber open error"));
}

TEST_F(LvcaptureTest, EveryCommandInEveryState) {
    // The values index stateNames and the result and after arrays of each row, so the order here
    // must match the order of the columns in the table. Closed and closed again are kept apart to
    // show that a closed grabber leaves the dispatcher as it was at the start.
    enum State { kClosed, kOpen, kOpenFailed, kClosedAgain };
    const char* stateNames[] = {"closed", "open", "open failed", "closed again"};
    struct Row {
        const char* name;
        // Factories rather than arrays: a row is run once per state and needs new inputs each
        // time, and the braced table copies its rows, which a function allows.
        std::vector<std::function<ArrayPtr()>> inputs;
        // Status ("1" or the message) and the state afterwards, per state.
        std::string result[4];
        State after[4];
    };
    // These wrap a text or a number as a factory. The text is captured as a bare pointer, which is
    // fine for the string literals used below but would dangle for a temporary string.
    auto t = [](const char* s) { return [s] { return text(s); }; };
    auto n = [](double v) { return [v] { return num(v); }; };
    const std::string open = "Framegrabber is already open error", none = "No framegrabber open error",
                      wrong = "Wrong type or number of input arguments error", general = "General status error -1",
                      noDisplay = "Live window error: no display to show it on";
    // Open failed is a state of its own: the grabber exists, so open and live are refused, but it
    // has no usable sequence, so a bare grab reports a general error. A grab with a region builds
    // a new sequence and leads back to open, and close releases the grabber. Commands are
    // case-sensitive, and an unknown word returns status 1 without doing anything, which is why
    // "Open" leaves a closed grabber closed.
    const Row rows[] = {
        {"open 0", {t("open"), n(0)}, {"1", open, open, "1"}, {kOpen, kOpen, kOpenFailed, kOpen}},
        {"open 1",
         {t("open"), n(1)},
         {"No such framegrabber ID error", open, open, "No such framegrabber ID error"},
         {kClosed, kOpen, kOpenFailed, kClosedAgain}},
        {"open alone", {t("open")}, {wrong, wrong, wrong, wrong}, {kClosed, kOpen, kOpenFailed, kClosedAgain}},
        {"grab", {t("grab")}, {none, "1", general, none}, {kClosed, kOpen, kOpenFailed, kClosedAgain}},
        {"grab region",
         {t("grab"),
          [] {
              return row({1, 1, 100, 100});
          }},
         {none, "1", "1", none},
         {kClosed, kOpen, kOpen, kClosedAgain}},
        {"close", {t("close")}, {none, "1", "1", none}, {kClosed, kClosed, kClosed, kClosedAgain}},
        {"close extra", {t("close"), n(5)}, {none, "1", "1", none}, {kClosed, kClosed, kClosed, kClosedAgain}},
        {"live", {t("live")}, {noDisplay, open, open, noDisplay}, {kClosed, kOpen, kOpenFailed, kClosedAgain}},
        {"Open", {t("Open"), n(0)}, {"1", "1", "1", "1"}, {kClosed, kOpen, kOpenFailed, kClosedAgain}},
        {"other word", {t("snap")}, {"1", "1", "1", "1"}, {kClosed, kOpen, kOpenFailed, kClosedAgain}},
        {"nothing", {}, {wrong, wrong, wrong, wrong}, {kClosed, kOpen, kOpenFailed, kClosedAgain}},
        {"numeric command", {n(1)}, {wrong, wrong, wrong, wrong}, {kClosed, kOpen, kOpenFailed, kClosedAgain}},
    };
    for (int s = kClosed; s <= kClosedAgain; ++s) {
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << stateNames[s] << ": " << r.name);
            // Reloads for every pair of state and row, so neither remembered settings nor the
            // state left by the previous row can influence the result.
            unload();
            load();
            switch (s) {
                case kOpen: ASSERT_TRUE(ok(1, in(text("open"), num(0)))); break;
                case kOpenFailed:
                    // Activation is refused while opening, which leaves a grabber that exists but
                    // cannot grab.
                    sim->rig().failures[lvsim::kActivate] = {lvsim::kErrHardware, 0};
                    ASSERT_TRUE(fails(1, in(text("open"), num(0)), "Framegrabber activation error"));
                    // The failure is lifted before the command under test runs; otherwise the grab
                    // with a region could not bring the grabber back to open.
                    sim->rig().failures[lvsim::kActivate] = {};
                    break;
                case kClosedAgain:
                    ASSERT_TRUE(ok(1, in(text("open"), num(0))));
                    ASSERT_TRUE(ok(1, in(text("close"))));
                    break;
                default: break;
            }
            std::vector<ArrayPtr> inputs;
            for (const auto& make : r.inputs) inputs.push_back(make());
            if (r.result[s] == "1")
                EXPECT_TRUE(ok(1, inputs));
            else
                EXPECT_TRUE(fails(1, inputs, r.result[s]));
            // Where the command left the grabber: a bare grab tells.
            switch (r.after[s]) {
                // The three answers of a bare grab tell the states apart: success means open, the
                // general error means open failed, and "No framegrabber open error" covers both
                // closed states, which share the default branch.
                case kOpen: EXPECT_TRUE(ok(1, in(text("grab")))); break;
                case kOpenFailed: EXPECT_TRUE(fails(1, in(text("grab")), general)); break;
                default: EXPECT_TRUE(fails(1, in(text("grab")), none)); break;
            }
        }
    }
}

// Runs each failure on a fresh rig, either during open or during a grab after a successful open,
// then checks what is left: a refused grab keeps its old sequence, while the other failures leave
// a grabber that exists, cannot grab, and can still be closed.
TEST_F(LvcaptureTest, EveryFailureShowsTheMessageOfItsStatus) {
    struct Case {
        const char* name;
        std::function<void(lvsim::Rig&)> rig;
        int opens;  // 1: open first and expect success
        std::function<std::vector<ArrayPtr>()> inputs;
        const char* message;
        // The call was refused before the grabber's sequence was given up: it goes on as it was.
        bool refusedOnly = false;
    };
    auto noChange = [](lvsim::Rig&) {};
    const Case cases[] = {
        {"reservation refused",
         [](lvsim::Rig& r) {
             r.failures[lvsim::kReserve] = {lvsim::kErrHardware, 0};
         },
         0, [] { return std::vector<ArrayPtr>{}; }, "Out of memory error"},
        {"sequence too large", noChange, 1,
         [] {
             // Asks for 20 pairs of the full frame: 40 images of 768 x 574 are 17,633,280 pixels,
             // more than the simulated board can reserve.
             std::vector<ArrayPtr> in;
             in.push_back(text("grab"));
             in.push_back(row({1, 1, 768, 574}));
             in.push_back(num(20));
             return in;
         },
         "Out of memory error", true},
        {"activation refused",
         [](lvsim::Rig& r) {
             r.failures[lvsim::kActivate] = {lvsim::kErrHardware, 0};
         },
         0, [] { return std::vector<ArrayPtr>{}; }, "Framegrabber activation error"},
        {"module not loaded", [](lvsim::Rig& r) { r.moduleLoaded = false; }, 0, [] { return std::vector<ArrayPtr>{}; },
         "Framegrabber activation error"},
        {"no images", noChange, 1,
         [] {
             std::vector<ArrayPtr> in;
             in.push_back(text("grab"));
             in.push_back(row({1, 1, 10, 10}));
             in.push_back(num(0));
             return in;
         },
         "Wrong type or number of input arguments error", true},
        {"start refused",
         [](lvsim::Rig& r) {
             r.failures[lvsim::kStart] = {lvsim::kErrHardware, 0};
         },
         0, [] { return std::vector<ArrayPtr>{}; }, "General status error -1"},
        {"prepare refused",
         [](lvsim::Rig& r) {
             r.failures[lvsim::kPrepare] = {lvsim::kErrHardware, 0};
         },
         0, [] { return std::vector<ArrayPtr>{}; }, "General status error -1"},
        {"start refused at grab",
         [](lvsim::Rig& r) {
             // The second number lets that many calls through before the failure. Opening starts
             // the sequencer once, so 1 lets open succeed and makes the grab fail; the 0 in the
             // other cases fails the first call.
             r.failures[lvsim::kStart] = {lvsim::kErrHardware, 1};
         },
         1,
         [] {
             std::vector<ArrayPtr> in;
             in.push_back(text("grab"));
             return in;
         },
         "General status error -1"},
        {"one board only", [](lvsim::Rig& r) { r.nodes.resize(1); }, 0, [] { return std::vector<ArrayPtr>{}; },
         "No such framegrabber ID error"},
        {"five boards", [](lvsim::Rig& r) { r.nodes.assign(5, r.nodes[0]); }, 0, [] { return std::vector<ArrayPtr>{}; },
         "No such framegrabber ID error"},
        {"no free connector", [](lvsim::Rig& r) { r.nodes[1].freeConnectors.clear(); }, 0,
         [] { return std::vector<ArrayPtr>{}; }, "No such framegrabber ID error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unload();
        load();
        // The rig has to be changed between load and open: load resets it, and open is already the
        // call under test in the cases with opens 0.
        c.rig(sim->rig());
        std::vector<ArrayPtr> inputs = c.inputs();
        if (c.opens) {
            ASSERT_TRUE(ok(1, in(text("open"), num(0))));
        } else {
            // With opens 0 the call under test is open itself, so the list from the case is
            // replaced by the open command.
            inputs.clear();
            inputs.push_back(text("open"));
            inputs.push_back(num(0));
        }
        EXPECT_TRUE(fails(2, inputs, c.message));
        if (c.refusedOnly)
            EXPECT_TRUE(ok(2, in(text("grab")))) << "the grabber goes on with its sequence";
        else
            EXPECT_TRUE(fails(2, in(text("grab")), "General status error -1")) << "the grabber survives, unusable";
        // Close succeeds in every case, so even a failed open has created a grabber. That includes
        // the cases reporting "No such framegrabber ID error" because of the boards in the rig,
        // unlike a wrong identifier, which creates none.
        EXPECT_TRUE(ok(1, in(text("close"))));
    }
}

TEST_F(LvcaptureTest, OpenReadsTheBoardIdentifierTruncated) {
    // Truncation goes toward zero, so 0.4 and -0.9 both mean board 0.
    for (double id : {0.4, -0.9, 0.0}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(ok(1, in(text("open"), num(id))));
        ASSERT_TRUE(ok(1, in(text("close"))));
    }
    // These must not turn into 0 on conversion: 65536, for one, would become 0 if cut to 16 bits
    // and would open the board.
    for (double id : {1.0, -1.0, kNaN, kInf, 65536.0}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(fails(1, in(text("open"), num(id)), "No such framegrabber ID error"));
        EXPECT_TRUE(fails(1, in(text("close")), "No framegrabber open error")) << "no grabber was created";
    }
    // The identifier may be of another numeric class or logical, so false opens board 0 and true,
    // read as 1, names no board.
    EXPECT_TRUE(ok(1, in(text("open"), mexhost::int32Matrix(1, 1, {0}))));
    EXPECT_TRUE(ok(1, in(text("close"))));
    EXPECT_TRUE(ok(1, in(text("open"), mexhost::logicalMatrix(1, 1, {false}))));
    EXPECT_TRUE(ok(1, in(text("close"))));
    EXPECT_TRUE(ok(1, in(text("open"), row({0, 7}))));  // the first element is the identifier
    EXPECT_TRUE(ok(1, in(text("close"))));
    EXPECT_TRUE(fails(1, in(text("open"), mexhost::logicalMatrix(1, 1, {true})), "No such framegrabber ID error"));
    const std::string wrong = "Wrong type or number of input arguments error";
    // An empty array has no first element to read and a structure has no number. Open also insists
    // on exactly two inputs, whereas close ignores extra ones.
    EXPECT_TRUE(fails(1, in(text("open"), mexhost::doubleMatrix(0, 0)), wrong));
    EXPECT_TRUE(fails(1, in(text("open"), mexhost::structScalar({"id"})), wrong));
    EXPECT_TRUE(fails(1, in(text("open"), num(0), num(0)), wrong));
}

TEST_F(LvcaptureTest, UnusableGrabInputsAreRefusedBeforeAnythingChanges) {
    ASSERT_TRUE(ok(1, in(text("open"), num(0))));
    const std::string wrong = "Wrong type or number of input arguments error";
    auto region = [] { return row({1, 1, 10, 10}); };
    struct Case {
        const char* name;
        std::function<std::vector<ArrayPtr>()> inputs;
    };
    // Null stands for an input left out. The inputs are positional, so a shutter without a frame
    // count would slide into the frame count's place; pass s only together with f.
    auto grabWith = [&](ArrayPtr r, ArrayPtr f = nullptr, ArrayPtr s = nullptr) {
        std::vector<ArrayPtr> in;
        in.push_back(text("grab"));
        in.push_back(std::move(r));
        if (f) in.push_back(std::move(f));
        if (s) in.push_back(std::move(s));
        return in;
    };
    // Each case has one thing wrong and the rest usable, so the refusal can be traced to it. The
    // text region has four characters, the right number of elements, and fails by its class alone;
    // the int32 region holds good values, yet a region must be a full double array although an
    // identifier need not be.
    const Case cases[] = {
        {"three region values",
         [&] {
             return grabWith(row({1, 1, 10}));
         }},
        {"empty region", [&] { return grabWith(mexhost::doubleMatrix(0, 4)); }},
        {"int32 region",
         [&] {
             return grabWith(mexhost::int32Matrix(1, 4, {1, 1, 10, 10}));
         }},
        {"text region", [&] { return grabWith(text("abcd")); }},
        {"sparse region",
         [&] {
             return grabWith(mexhost::sparseMatrix(1, 4, {{0, 0, 1}, {0, 1, 1}, {0, 2, 9}, {0, 3, 9}}));
         }},
        {"structure region", [&] { return grabWith(mexhost::structScalar({"x"})); }},
        {"NaN in the region",
         [&] {
             return grabWith(row({1, kNaN, 10, 10}));
         }},
        {"infinite region",
         [&] {
             return grabWith(row({1, 1, kInf, 10}));
         }},
        {"two frame counts",
         [&] {
             return grabWith(region(), row({1, 2}));
         }},
        {"empty frame count", [&] { return grabWith(region(), mexhost::doubleMatrix(0, 0)); }},
        {"NaN frame count", [&] { return grabWith(region(), num(kNaN)); }},
        {"text frame count", [&] { return grabWith(region(), text("3")); }},
        {"infinite shutter", [&] { return grabWith(region(), num(2), num(-kInf)); }},
        {"structure shutter", [&] { return grabWith(region(), num(2), mexhost::structScalar({"t"})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(fails(2, c.inputs(), wrong));
    }
    // Nothing was remembered: the frame count is still 1, the shutter time still 100000.
    CallResult grab = call(2, in(text("grab"), region()));
    ASSERT_TRUE(succeeded(grab));
    EXPECT_TRUE(stackMatches(grab.outputs[1].get(), 11, 11, 2));
    uint32_t shutter = 0;
    ASSERT_TRUE(sim->parameter("ShutterTime", &shutter));
    EXPECT_EQ(shutter, 1044u);
}

TEST_F(LvcaptureTest, RegionsAreOneBasedAndClampedToTheFrame) {
    ASSERT_TRUE(ok(1, in(text("open"), num(0))));
    struct Case {
        std::vector<double> region;
        int W, H;
        uint32_t x0, y0;
    };
    // Origins are one less than given and sizes one more, then cut to the 768 x 574 frame. {11,
    // 11, 5000, 5000} starts at 10, leaving 768 - 10 = 758 columns and 574 - 10 = 564 rows. In the
    // fractional case 1.9 - 1 = 0.9 gives 0, 2.9 - 1 = 1.9 gives 1, 9.9 + 1 = 10.9 gives 10 and
    // 4.2 + 1 = 5.2 gives 5. The 1e12 does not fit a 32-bit integer and must still end up as 768.
    const Case cases[] = {
        {{11, 11, 5000, 5000}, 758, 564, 10, 10},
        {{-4, 11, 2000, 2000}, 768, 564, 0, 10},
        {{1, 1, 767, 573}, 768, 574, 0, 0},
        {{1.9, 2.9, 9.9, 4.2}, 10, 5, 0, 1},     // truncated toward zero after the arithmetic
        {{101, 201, 0, 0, 77}, 1, 1, 100, 200},  // further elements are not read
        {{1, 1, 1e12, 3}, 768, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.region[0] << " " << c.region[1] << " " << c.region[2] << " "
                                        << c.region[3]);
        CallResult grab = call(2, in(text("grab"), row(c.region), num(1)));
        ASSERT_TRUE(succeeded(grab));
        EXPECT_TRUE(stackMatches(grab.outputs[1].get(), c.W, c.H, 2, c.x0, c.y0));
    }
    const std::string wrong = "Wrong type or number of input arguments error";
    // Clamping does not rescue a region without pixels: 770 starts at column 769, past the last
    // one at 767, and a width value of -2 gives -2 + 1 = -1 columns.
    EXPECT_TRUE(fails(2, in(text("grab"), row({770, 1, 10, 10})), wrong)) << "wholly right of the frame";
    EXPECT_TRUE(fails(2, in(text("grab"), row({1, 1, -2, 10})), wrong)) << "no width";
    EXPECT_TRUE(ok(2, in(text("grab")))) << "the earlier sequence still works";
}

// The dispatcher passes any count its 16-bit parameter holds; the grabber refuses past 32767
// pairs, and the dispatcher what does not fit the parameter (65536 and up): both are refused alike.
TEST_F(LvcaptureTest, FrameCountsAreWholeNumbersFrom1To32767) {
    ASSERT_TRUE(ok(1, in(text("open"), num(0))));
    const std::string wrong = "Wrong type or number of input arguments error";
    for (double frames : {-1.0, 0.0, 0.5, 2.9, -65535.0, 32768.0, 32769.0, 65535.0, 65536.0, 65537.0, 1e15 + 3}) {
        SCOPED_TRACE(frames);
        const std::size_t reservations = sim->observed().reservations.size();
        EXPECT_TRUE(fails(2, in(text("grab"), row({1, 1, 8, 8}), num(frames)), wrong));
        EXPECT_EQ(sim->observed().reservations.size(), reservations) << "nothing was touched";
        CallResult grab = call(2, in(text("grab"), row({1, 1, 8, 8})));
        ASSERT_TRUE(succeeded(grab));
        EXPECT_TRUE(stackMatches(grab.outputs[1].get(), 9, 9, 2)) << "the frame count is still 1";
    }
    struct Case {
        double frames;
        int images;
    };
    for (Case c : {Case{3, 6}, Case{1, 2}, Case{32767, 65534}}) {
        SCOPED_TRACE(c.frames);
        CallResult grab = call(2, in(text("grab"), row({1, 1, 0, 0}), num(c.frames)));
        ASSERT_TRUE(succeeded(grab));
        EXPECT_TRUE(stackMatches(grab.outputs[1].get(), 1, 1, c.images));
    }
}

TEST_F(LvcaptureTest, NegativeShutterTimesAreRefused) {
    ASSERT_TRUE(ok(1, in(text("open"), num(0))));
    ASSERT_TRUE(ok(2, in(text("grab"), row({1, 1, 8, 8}), num(1), num(40000))));
    const std::size_t sent = sim->observed().parametersSet.size();
    // -0.5 would truncate to 0, which is a valid time, so the sign has to be tested before the
    // conversion. -1e300 is far outside any integer type.
    for (double shutter : {-1.0, -0.5, -2147483648.0, -1e300}) {
        SCOPED_TRACE(shutter);
        EXPECT_TRUE(fails(2, in(text("grab"), row({1, 1, 8, 8}), num(1), num(shutter)),
                          "Wrong type or number of input arguments error"));
    }
    EXPECT_EQ(sim->observed().parametersSet.size(), sent) << "no register was written";
    // Comes after the check on the register writes, since a valid grab may write the shutter time
    // again.
    ASSERT_TRUE(ok(2, in(text("grab"), row({1, 1, 8, 8}))));
    uint32_t shutter = 0;
    ASSERT_TRUE(sim->parameter("ShutterTime", &shutter));
    EXPECT_EQ(shutter, 501u) << "40000 us still";
    // Zero is the lower limit and is accepted, in contrast to the -0.5 above.
    ASSERT_TRUE(ok(2, in(text("grab"), row({1, 1, 8, 8}), num(1), num(0))));
    ASSERT_TRUE(sim->parameter("ShutterTime", &shutter));
    EXPECT_EQ(shutter, 1u) << "0 us is the shortest exposure";
}

TEST_F(LvcaptureTest, ARefusedGrabChangesNoLaterGrab) {
    ASSERT_TRUE(ok(1, in(text("open"), num(0))));
    // Sets a known sequence and known settings; the refused calls below carry another region,
    // count and shutter time, so anything that leaks from them can be seen.
    ASSERT_TRUE(ok(2, in(text("grab"), row({1, 1, 10, 10}), num(1), num(40000))));
    struct Case {
        const char* name;
        std::function<std::vector<ArrayPtr>()> inputs;
        const char* message;
    };
    const Case cases[] = {
        {"region outside the frame", [] { return in(text("grab"), row({800, 1, 10, 10}), num(5), num(100)); },
         "Wrong type or number of input arguments error"},
        {"sequence larger than the board's memory",
         [] { return in(text("grab"), row({1, 1, 767, 573}), num(20), num(100)); }, "Out of memory error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(fails(2, c.inputs(), c.message));
        // Two grabs look at two different things: the bare one shows that the old sequence is
        // still in place, and the one with a region builds a new sequence from the remembered
        // count and shutter time.
        CallResult again = call(2, in(text("grab")));
        ASSERT_TRUE(succeeded(again)) << "the grabber goes on with its sequence";
        EXPECT_TRUE(stackMatches(again.outputs[1].get(), 11, 11, 2));
        CallResult grab = call(2, in(text("grab"), row({1, 1, 10, 10})));
        ASSERT_TRUE(succeeded(grab));
        EXPECT_TRUE(stackMatches(grab.outputs[1].get(), 11, 11, 2)) << "1 pair remembered";
        uint32_t shutter = 0;
        ASSERT_TRUE(sim->parameter("ShutterTime", &shutter));
        EXPECT_EQ(shutter, 501u) << "40000 us remembered";
    }
}

// A memory limit makes the library's allocations throw: no exception reaches the host, and the
// grabber goes on once memory is there again.
TEST_F(LvcaptureTest, AllocationFailuresAreOutOfMemoryAndLeaveTheGrabberUsable) {
    sim->rig().outOfMemory = true;
    EXPECT_TRUE(fails(1, in(text("open"), num(0)), "Out of memory error"));
    // Close is called while memory is still short: the failed open left a grabber behind, and
    // releasing it must work under the same limit.
    EXPECT_TRUE(ok(1, in(text("close"))));
    sim->rig().outOfMemory = false;
    ASSERT_TRUE(ok(1, in(text("open"), num(0))));
    ASSERT_TRUE(ok(2, in(text("grab"), row({1, 1, 10, 10}), num(1), num(40000))));
    sim->rig().outOfMemory = true;
    // Region and count both differ from the sequence in place, so a half-made change would show in
    // the size or the number of images below.
    EXPECT_TRUE(fails(2, in(text("grab"), row({1, 1, 100, 100}), num(3)), "Out of memory error"));
    sim->rig().outOfMemory = false;
    CallResult grab = call(2, in(text("grab")));
    ASSERT_TRUE(succeeded(grab));
    EXPECT_TRUE(stackMatches(grab.outputs[1].get(), 11, 11, 2));
    grab = call(2, in(text("grab"), row({1, 1, 10, 10})));
    ASSERT_TRUE(succeeded(grab));
    EXPECT_TRUE(stackMatches(grab.outputs[1].get(), 11, 11, 2)) << "1 pair remembered";
}

// A text holding a NUL would be read only up to it: such commands and prefixes are refused.
TEST_F(LvcaptureTest, TextsHoldingANulAreRefused) {
    // Overwrites the character at the given index, a placeholder in the text, so that the array
    // keeps its full length with the NUL inside.
    auto withNul = [](const std::string& s, std::size_t at) {
        ArrayPtr a = text(s);
        mxGetChars(a.get())[at] = 0;
        return a;
    };
    const std::string wrong = "Wrong type or number of input arguments error";
    // Read up to the NUL, this would be "open" with board 0 and would succeed; the close that
    // follows shows that no grabber came into being.
    EXPECT_TRUE(fails(1, in(withNul("open?x", 4), num(0)), wrong));
    EXPECT_TRUE(fails(1, in(text("close")), "No framegrabber open error")) << "nothing was opened";
    EXPECT_TRUE(fails(1, in(withNul("live?", 4)), wrong));
    EXPECT_TRUE(fails(1, in(text("live"), withNul("snap?shot", 4)), wrong));
    ASSERT_TRUE(ok(1, in(text("open"), num(0))));
    EXPECT_TRUE(fails(1, in(withNul("close?", 5)), wrong));
    EXPECT_TRUE(ok(1, in(text("grab")))) << "still open";
}

TEST_F(LvcaptureTest, SettingsAreRememberedAcrossCloseAndOpen) {
    ASSERT_TRUE(ok(1, in(text("open"), num(0))));
    ASSERT_TRUE(ok(2, in(text("grab"), row({1, 1, 64, 48}), num(3), num(40000))));
    ASSERT_TRUE(ok(1, in(text("close"))));
    ASSERT_TRUE(ok(1, in(text("open"), num(0))));
    // A bare grab uses the sequence that open reserved, which is one full-frame pair whatever
    // count is remembered. The remembered 3 pairs take effect only when a region causes a new
    // sequence to be built, as the next grab shows.
    CallResult grab = call(2, in(text("grab")));
    ASSERT_TRUE(succeeded(grab));
    // The re-opened sequence holds one full-frame pair: only the images that exist are copied.
    EXPECT_TRUE(stackMatches(grab.outputs[1].get(), 768, 574, 2));
    CallResult region = call(2, in(text("grab"), row({1, 1, 64, 48})));
    ASSERT_TRUE(succeeded(region));
    EXPECT_TRUE(stackMatches(region.outputs[1].get(), 65, 49, 6)) << "3 pairs remembered";
    uint32_t shutter = 0;
    ASSERT_TRUE(sim->parameter("ShutterTime", &shutter));
    EXPECT_EQ(shutter, 501u) << "40000 us remembered";
}

TEST_F(LvcaptureTest, GrabWithOneOutputAcquiresWithoutCopying) {
    ASSERT_TRUE(ok(1, in(text("open"), num(0))));
    const int before = sim->observed().acquisitions;
    // The status is returned for nlhs 0 as well as 1, and both calls still acquire, hence the two
    // extra acquisitions; the image stack is an output only when a second one is asked for.
    for (int nlhs : {0, 1}) {
        CallResult grab = call(nlhs, in(text("grab")));
        ASSERT_TRUE(succeeded(grab));
        EXPECT_EQ(grab.outputs.size(), 1u);
    }
    EXPECT_EQ(sim->observed().acquisitions, before + 2);
}

// Without a display (these tests run with none) "live" ends at once; lvcapture_live_test shows
// the window on an X server.
TEST_F(LvcaptureTest, LiveRunsOnlyWithoutAnOpenGrabber) {
    const std::string noDisplay = "Live window error: no display to show it on";
    EXPECT_TRUE(fails(1, in(text("live")), noDisplay));
    // A text prefix is accepted and the call gets as far as the display check, while the wrong
    // inputs below are refused with the argument error, so they are tested before the display.
    EXPECT_TRUE(fails(1, in(text("live"), text("snap")), noDisplay));
    EXPECT_TRUE(fails(1, in(text("live"), num(3)), "Wrong type or number of input arguments error"));
    // An extra input is refused, not dropped with the prefix.
    EXPECT_TRUE(fails(1, in(text("live"), text("snap"), num(1)), "Wrong type or number of input arguments error"));
    EXPECT_TRUE(fails(1, in(text("live"), text("snap"), text("x")), "Wrong type or number of input arguments error"));
    ASSERT_TRUE(ok(1, in(text("open"), num(0))));
    // The open grabber is reported although there is no display either, so that check comes first.
    EXPECT_TRUE(fails(1, in(text("live")), "Framegrabber is already open error"));
}

#if defined(_WIN32)
// The library loads the sequencer module by name for the grabber's application, as Windows
// finds a DLL, and lets it go with the application.
TEST_F(LvcaptureTest, TheLibraryLoadsTheSequencerModuleByNameWhileTheGrabberIsOpen) {
    // Loading the plug-in alone must not bring the module in. Without this check, the one after
    // open would prove nothing about what open does.
    EXPECT_EQ(GetModuleHandleA("Daseq32.dll"), nullptr);
    ASSERT_TRUE(ok(1, in(text("open"), num(0))));
    EXPECT_NE(GetModuleHandleA("Daseq32.dll"), nullptr);
    ASSERT_TRUE(ok(1, in(text("close"))));
    EXPECT_EQ(GetModuleHandleA("Daseq32.dll"), nullptr);
}
#endif

// The one test that waits out the default time limit: the host is not held forever.
TEST_F(LvcaptureTest, ASequencerThatNeverStopsFailsTheGrabAfterTheTimeLimit) {
    ASSERT_TRUE(ok(1, in(text("open"), num(0))));
    // Set after open, because opening acquires too and would itself run into the time limit.
    sim->rig().neverStops = true;
    EXPECT_TRUE(fails(2, in(text("grab")), "General status error -1"));
    sim->rig().neverStops = false;
    // Once the sequencer stops normally again, a bare grab works without a new region or a
    // reopening, so the timeout did not cost the grabber its sequence.
    EXPECT_TRUE(ok(2, in(text("grab"))));
}

}  // namespace
