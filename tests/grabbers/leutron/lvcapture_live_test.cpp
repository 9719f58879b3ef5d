// lvcapture("live") through the embedded host on a real X server (the test runs under its own
// Xvfb), driven with real input from xdotool: the live window starts, continues, stops and
// re-arms the simulated sequencer, steps the shutter time, switches the image of the pair and
// saves snapshots whose pixels are the shown image; the message boxes of both system families
// and the set-ups that leave the window empty; and "live" without a display.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live_images.h"
#include "lvsim.h"
#include "mex_test.h"
#include "shell_command.h"
#include "win32_sim.h"

// Xlib's macros (None, Bool) clash with GoogleTest's names: it comes last.
#include <X11/Xlib.h>

namespace {

using mexhost::ArrayPtr;
using mexhost::CallResult;
namespace fs = std::filesystem;

const char kLiveTitle[] = "Sequencer Dral sample";

using mextest::output;
using mextest::run;
using liveimages::Grey;
using liveimages::readBitmap;
using liveimages::readWindowDump;
using liveimages::showsPattern;

struct Box {
    bool owned;
    std::string text;
    std::string caption;
    unsigned type;
};

// Message boxes answered in place of the user, with what they showed.
class Boxes {
public:
    static int answer(HWND owner, const char* text, const char* caption, UINT type, void* context) {
        auto* self = static_cast<Boxes*>(context);
        std::lock_guard<std::mutex> guard(self->lock_);
        self->boxes_.push_back({owner != nullptr, text, caption, type});
        self->changed_.notify_all();
        return IDOK;
    }
    bool waitFor(std::size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return boxes_.size() >= count; });
    }
    std::vector<Box> all() {
        std::lock_guard<std::mutex> guard(lock_);
        return boxes_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Box> boxes_;
};

class LiveTest : public ::testing::Test {
protected:
    using HookSetter = decltype(&Win32SimSetMessageBoxHook);

    void SetUp() override {
        plugin = mextest::loadFresh("lvcapture");
        auto control = reinterpret_cast<lvsim::Control* (*)()>(plugin->symbol("lvsim_control"));
        setHook = reinterpret_cast<HookSetter>(plugin->symbol("Win32SimSetMessageBoxHook"));
        setPlatform = reinterpret_cast<decltype(&Win32SimSetPlatformId)>(plugin->symbol("Win32SimSetPlatformId"));
        runningThreads = reinterpret_cast<decltype(&Win32SimRunningThreads)>(plugin->symbol("Win32SimRunningThreads"));
        ASSERT_TRUE(control != nullptr && setHook != nullptr && setPlatform != nullptr && runningThreads != nullptr);
        sim = control();
        sim->reset();
        setHook(Boxes::answer, &boxes);
        char pattern[] = "/tmp/lvcapture_live_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        previous = fs::current_path();
        fs::current_path(directory);
    }

    void TearDown() override {
        fs::current_path(previous);
        fs::remove_all(directory);
        if (setHook != nullptr && setPlatform != nullptr) {
            setHook(nullptr, nullptr);
            setPlatform(VER_PLATFORM_WIN32_NT);
        }
        plugin.reset();
    }

    // Runs "live" on this thread (the host's) while `user` works the window from another, then
    // closes it as a window manager does; gives the call's result.
    CallResult live(const std::vector<std::string>& words, const std::function<void(const std::string&)>& user) {
        std::vector<ArrayPtr> inputs;
        for (const std::string& word : words) inputs.push_back(mexhost::charArray(word));
        std::thread person([&] {
            std::string window = output(std::string("timeout 30 xdotool search --sync --onlyvisible --name '^") +
                                        kLiveTitle + "$' | head -n 1");
            if (window.empty()) {
                ADD_FAILURE() << "no live window";
                return;
            }
            window.pop_back();
            // Keys go to the window under the pointer until the window takes the focus.
            EXPECT_EQ(run("xdotool mousemove --window " + window + " 10 10"), 0);
            user(window);
            askToClose(std::stoul(window));
        });
        CallResult result = plugin->call(1, mextest::args(inputs));
        person.join();
        return result;
    }

    static void askToClose(unsigned long window) {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        XSendEvent(display, window, False, NoEventMask, &event);
        XCloseDisplay(display);
    }

    // Waits until the newest sequencer application holds `value` in the parameter.
    bool waitForParameter(const char* name, uint32_t value) {
        for (int attempt = 0; attempt < 2000; ++attempt) {
            uint32_t now = 0;
            if (sim->parameter(name, &now) && now == value) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    bool waitForCycles(uint32_t cycles) {
        for (int attempt = 0; attempt < 2000; ++attempt) {
            if (sim->liveCycles() >= cycles) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static bool waitForFile(const std::string& name, std::uintmax_t size) {
        for (int attempt = 0; attempt < 2000; ++attempt) {
            std::error_code error;
            if (fs::file_size(name, error) == size) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::vector<uint32_t> shutterRegistersSent() {
        std::vector<uint32_t> sent;
        for (const auto& [name, value] : sim->observed().parametersSet)
            if (name == "ShutterTime") sent.push_back(value);
        return sent;
    }

    static ::testing::AssertionResult ok(const CallResult& result) {
        if (!mextest::succeeded(result)) return mextest::succeeded(result);
        if (mxGetScalar(result.outputs[0].get()) != 1.0) return ::testing::AssertionFailure() << "status not 1";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<mexhost::Plugin> plugin;
    lvsim::Control* sim = nullptr;
    HookSetter setHook = nullptr;
    decltype(&Win32SimSetPlatformId) setPlatform = nullptr;
    decltype(&Win32SimRunningThreads) runningThreads = nullptr;
    Boxes boxes;
    fs::path directory;
    fs::path previous;
};

// 768 x 574 frame, 8 bits with 256 grey colours, lines of 768 bytes.
const std::uintmax_t kSnapshotBytes = 14 + 40 + 1024 + 768 * 574;

TEST_F(LiveTest, ClicksKeysAndSnapshotsDriveTheSequencer) {
    CallResult result = live({"live"}, [&](const std::string& window) {
        // Shown, the window started the sequence; a left click continues it.
        EXPECT_EQ(run("xdotool mousemove --window " + window + " 200 150 click 1"), 0);
        EXPECT_EQ(run("xdotool key plus"), 0);
        EXPECT_TRUE(waitForParameter("ShutterTime", 513));  // 40924 us asked, 40881 us set
        EXPECT_EQ(run("xdotool key minus"), 0);
        EXPECT_TRUE(waitForParameter("ShutterTime", 500));  // 39881 us asked, 39844 us set
        EXPECT_EQ(run("xdotool key space s s s"), 0);
        EXPECT_TRUE(waitForFile("image3.bmp", kSnapshotBytes));
        // A cycle is acquired only once the one before was drawn: three more cycles mean one
        // was drawn whole after the switch to the pair's second image.
        EXPECT_TRUE(waitForCycles(sim->liveCycles() + 3));
        EXPECT_EQ(run("xdotool click 3"), 0);  // stops and re-arms: the image stays
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(run("xwd -silent -id " + window + " -out shown.xwd"), 0);
    });
    EXPECT_TRUE(ok(result));
    EXPECT_EQ(runningThreads(), 0);  // the display thread has ended
    // 40000 us at the start, "+", "-", and the re-arm after the right click sends the time kept.
    EXPECT_EQ(shutterRegistersSent(), (std::vector<uint32_t>{501, 513, 500, 499}));
    EXPECT_GE(sim->observed().starts, 1);
    EXPECT_GE(sim->observed().stops, 1);
    EXPECT_EQ(sim->observed().applications, 0);

    // Each snapshot is a whole image of the pair's second half (odd image numbers).
    for (const char* name : {"image1.bmp", "image2.bmp", "image3.bmp"}) {
        SCOPED_TRACE(name);
        Grey snapshot;
        ASSERT_TRUE(readBitmap(name, &snapshot));
        EXPECT_EQ(snapshot.width, 768);
        EXPECT_EQ(snapshot.height, 574);
        uint32_t k = 0;
        EXPECT_TRUE(showsPattern(snapshot, &k));
        EXPECT_EQ(k % 2, 1u);
    }
    EXPECT_FALSE(fs::exists("image4.bmp"));

    // The window shows the pattern, from the top left of the frame.
    Grey shown;
    ASSERT_TRUE(readWindowDump("shown.xwd", &shown));
    EXPECT_EQ(shown.width, 640);
    EXPECT_EQ(shown.height, 480);
    uint32_t k = 0;
    EXPECT_TRUE(showsPattern(shown, &k));
    EXPECT_EQ(k % 2, 1u);

    // Octave's imread reads the snapshot with the same pixels.
    Grey snapshot;
    ASSERT_TRUE(readBitmap("image1.bmp", &snapshot));
    unsigned long long sum = 0;
    for (uint8_t pixel : snapshot.pixels) sum += pixel;
    std::string octave = output(
        "octave-cli --no-gui --norc --quiet --eval \"x = imread('image1.bmp'); "
        "printf('%d %d %s %d %d\\n', rows(x), columns(x), class(x), sum(double(x(:))), x(11, 21));\" 2>/dev/null");
    EXPECT_EQ(octave, "574 768 uint8 " + std::to_string(sum) + " " + std::to_string(snapshot.at(20, 10)) + "\n");
}

TEST_F(LiveTest, SnapshotNamesTakeThePrefixAsPlainTextAndStartOverInEachWindow) {
    const std::string prefix = std::string(200, 'q') + "%d%s%n_";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CallResult result = live({"live", prefix}, [&](const std::string&) {
            EXPECT_EQ(run("xdotool key S s"), 0);
            EXPECT_TRUE(waitForFile(prefix + "1.bmp", kSnapshotBytes));
        });
        EXPECT_TRUE(ok(result));
        EXPECT_TRUE(fs::exists(prefix + "1.bmp"));
        EXPECT_FALSE(fs::exists(prefix + "2.bmp"));  // "S" saves nothing
        fs::remove(prefix + "1.bmp");
    }
    EXPECT_TRUE(fs::is_empty(fs::current_path()));
}

TEST_F(LiveTest, ShutterStepsDownStopAtOneMillisecond) {
    CallResult result = live({"live"}, [&](const std::string&) {
        EXPECT_EQ(run("xdotool key --delay 5 --repeat 45 minus"), 0);
        EXPECT_TRUE(waitForParameter("ShutterTime", 7));
        EXPECT_EQ(run("xdotool key s"), 0);  // after the last "-": all were handled
        EXPECT_TRUE(waitForFile("image1.bmp", kSnapshotBytes));
    });
    EXPECT_TRUE(ok(result));
    std::vector<uint32_t> sent = shutterRegistersSent();
    // 501 at the start, then 38 steps down to 502 us (register 7); at or below 1000 us "-" sends
    // nothing more.
    ASSERT_EQ(sent.size(), 39u);
    EXPECT_EQ(sent.front(), 501u);
    EXPECT_EQ(sent.back(), 7u);
}

TEST_F(LiveTest, BufferWarningAndActivationErrorOnTheNtFamily) {
    sim->rig().availableBuffer = 0x80000;
    sim->rig().failures[lvsim::kActivate] = {lvsim::kErrHardware, 0};
    CallResult result = live({"live"}, [&](const std::string&) { EXPECT_TRUE(boxes.waitFor(2)); });
    EXPECT_TRUE(ok(result));
    std::vector<Box> shown = boxes.all();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].owned);
    EXPECT_EQ(shown[0].caption, "Warning");
    EXPECT_EQ(shown[0].text,
              "Could not allocate the buffer for the sequence acquisition.\nThe actual buffer size is 0x80000.\n"
              "0xD7400 bytes were requested.\nNot all the images will be acquired.");
    EXPECT_EQ(shown[0].type, 0x10u);
    EXPECT_TRUE(shown[1].owned);
    EXPECT_EQ(shown[1].caption, "Dral Activation Error");
    EXPECT_EQ(shown[1].text, "Hardware failure");
    EXPECT_EQ(shown[1].type, 0x10u);
    EXPECT_EQ(sim->observed().starts, 0);
    EXPECT_TRUE(shutterRegistersSent().empty());
    EXPECT_EQ(runningThreads(), 0);
    EXPECT_EQ(sim->observed().applications, 0);
}

TEST_F(LiveTest, BufferWarningOnTheWindows9xFamily) {
    setPlatform(VER_PLATFORM_WIN32_WINDOWS);
    sim->rig().availableBuffer = 0x80000;
    CallResult result = live({"live"}, [&](const std::string&) {
        EXPECT_TRUE(boxes.waitFor(1));
        EXPECT_TRUE(waitForParameter("ShutterTime", 501));  // the set-up goes on
        // The second image lies beyond the memory granted: showing and saving it stays in bounds.
        EXPECT_EQ(run("xdotool key space s"), 0);
        EXPECT_TRUE(waitForFile("image1.bmp", kSnapshotBytes));
    });
    EXPECT_TRUE(ok(result));
    std::vector<Box> shown = boxes.all();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Warning");
    EXPECT_EQ(shown[0].text,
              "The actual buffer size is 0x80000.\nIt cannot be changed during runtime.\nTo acquire the sequence as "
              "it is configured, you need to set in system.ini:\n\n[Leutron Vision]\nDMASize=E0000\n\nand reboot.");

    // A refused reservation that asked no more than the board has shows no warning there; with
    // no memory reserved, activation then fails.
    sim->reset();
    sim->rig().failures[lvsim::kReserve] = {lvsim::kErrHardware, 0};
    EXPECT_TRUE(ok(live({"live"}, [&](const std::string&) { EXPECT_TRUE(boxes.waitFor(2)); })));
    shown = boxes.all();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].caption, "Dral Activation Error");
    EXPECT_EQ(shown[1].text, "No sequence memory reserved");
}

TEST_F(LiveTest, WithoutTheBoardsTheWindowStaysEmpty) {
    struct Case {
        const char* name;
        std::function<void(lvsim::Rig&)> change;
    };
    const Case cases[] = {
        {"second board without a free connector", [](lvsim::Rig& rig) { rig.nodes[1].freeConnectors.clear(); }},
        {"one board", [](lvsim::Rig& rig) { rig.nodes.resize(1); }},
        {"more boards than the list holds", [](lvsim::Rig& rig) { rig.nodes.resize(9, rig.nodes[0]); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->reset();
        c.change(sim->rig());
        CallResult result = live({"live"}, [&](const std::string& window) {
            EXPECT_EQ(run("xdotool mousemove --window " + window + " 20 20 click 1 key plus s"), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
        EXPECT_TRUE(ok(result));
        EXPECT_TRUE(sim->observed().reservations.empty());
        EXPECT_TRUE(sim->observed().parametersSet.empty());
        EXPECT_FALSE(fs::exists("image1.bmp"));
        EXPECT_TRUE(boxes.all().empty());
    }
}

TEST_F(LiveTest, WithoutADisplayLiveFailsAtOnce) {
    std::string display = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    std::vector<ArrayPtr> liveWord;
    liveWord.push_back(mexhost::charArray("live"));
    EXPECT_TRUE(mextest::failsWith(*plugin, 1, mextest::args(liveWord), "Live window error: no display to show it on"));
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(runningThreads(), 0);
}

}  // namespace
