// lvcapture("live") through the embedded host on our Xlib layer, on a real X server (the test
// runs under its own Xvfb), driven with real input from xdotool: the live window's scenarios
// (live_scenarios.cpp, the rows Wine runs too), and what only this layer shows: the message boxes
// of the Windows 9x family, the set-ups that leave the window empty, snapshots that cannot be
// written, and "live" without a display.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "live_fixture.h"
#include "live_images.h"
#include "live_scenario.h"
#include "lvsim.h"
#include "mex_test.h"
#include "shell_command.h"
#include "win32_sim.h"

namespace {

using namespace livefixture;
using liveimages::Grey;
using liveimages::readBitmap;
using liveimages::readFile;
using livescenario::kSnapshotBytes;

void recordMessage(HWND, UINT message, WPARAM wParam, LPARAM, void* context) {
    const livescenario::Event event = livescenario::messageEvent(message, wParam);
    if (!event.empty()) static_cast<livescenario::Recorder*>(context)->add(event);
}

// Our layer as the scenarios' Win32: its message hook and message-box hook record what the
// window does, and the library's calls are recorded from the window's thread.
class LayerRig final : public livescenario::LiveRig {
public:
    LayerRig(mexhost::Plugin& plugin, lvsim::Control& sim, decltype(&Win32SimSetMessageBoxHook) setBoxHook,
             decltype(&Win32SimSetMessageHook) setMessageHook, decltype(&Win32SimRunningThreads) runningThreads)
        : plugin_(plugin),
          sim_(sim),
          setBoxHook_(setBoxHook),
          setMessageHook_(setMessageHook),
          runningThreads_(runningThreads) {}

    lvsim::Control& sim() override { return sim_; }

    ::testing::AssertionResult live(const std::string& prefix, livescenario::Recorder& recorder,
                                    const std::function<void()>& person) override {
        recorder_ = &recorder;
        const std::thread::id host = std::this_thread::get_id();
        sim_.rig().onCall = [this, host](const std::string& call) {
            if (std::this_thread::get_id() == host) recorder_->add(call);
        };
        setMessageHook_(recordMessage, &recorder);
        setBoxHook_(answer, this);
        std::vector<ArrayPtr> inputs;
        inputs.push_back(mexhost::charArray("live"));
        if (!prefix.empty()) inputs.push_back(mexhost::charArray(prefix));
        std::thread thread(person);
        CallResult result = plugin_.call(1, mextest::args(inputs));
        thread.join();
        setBoxHook_(nullptr, nullptr);
        setMessageHook_(nullptr, nullptr);
        sim_.rig().onCall = nullptr;
        if (!mextest::succeeded(result)) return mextest::succeeded(result);
        if (mxGetScalar(result.outputs[0].get()) != 1.0) return ::testing::AssertionFailure() << "status not 1";
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult send(const std::string& arguments) override {
        ::testing::AssertionResult found = findWindow();
        if (!found) return found;
        std::string command = arguments;
        for (std::size_t at; (at = command.find("WINDOW")) != std::string::npos;) command.replace(at, 6, window_);
        if (run("xdotool " + command) != 0) return ::testing::AssertionFailure() << "xdotool " << command << " failed";
        return ::testing::AssertionSuccess();
    }

    // The hook answered the box and recorded it as it came.
    ::testing::AssertionResult answerBox(const std::string&, livescenario::Recorder&) override {
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult close() override {
        ::testing::AssertionResult found = findWindow();
        if (!found) return found;
        if (!askToClose(std::stoul(window_))) return ::testing::AssertionFailure() << "no X server";
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult shown(Grey* image) override {
        ::testing::AssertionResult found = findWindow();
        if (!found) return found;
        if (run("xwd -silent -id " + window_ + " -out shown.xwd") != 0)
            return ::testing::AssertionFailure() << "xwd failed";
        return liveimages::readWindowDump("shown.xwd", image);
    }

    int displayThreads() override { return runningThreads_(); }

private:
    static int answer(HWND owner, const char* text, const char* caption, UINT type, void* context) {
        auto* self = static_cast<LayerRig*>(context);
        std::string event = std::string("box ") + caption;
        if (owner == nullptr) event += " (no owner)";
        if (type != (MB_ICONERROR | MB_OK)) event += " (type " + std::to_string(type) + ")";
        self->recorder_->add(event + ": " + text);
        return IDOK;
    }

    ::testing::AssertionResult findWindow() {
        if (!window_.empty()) return ::testing::AssertionSuccess();
        std::string found = output(std::string("timeout 30 xdotool search --sync --onlyvisible --name '^") +
                                   kLiveTitle + "' | head -n 1");
        if (found.empty()) return ::testing::AssertionFailure() << "no live window";
        found.pop_back();
        window_ = found;
        // Keys go to the window under the pointer until the window takes the focus.
        if (run("xdotool mousemove --window " + window_ + " 10 10") != 0)
            return ::testing::AssertionFailure() << "xdotool failed";
        return ::testing::AssertionSuccess();
    }

    mexhost::Plugin& plugin_;
    lvsim::Control& sim_;
    decltype(&Win32SimSetMessageBoxHook) setBoxHook_;
    decltype(&Win32SimSetMessageHook) setMessageHook_;
    decltype(&Win32SimRunningThreads) runningThreads_;
    livescenario::Recorder* recorder_ = nullptr;
    std::string window_;
};

class LiveScenarioTest : public LiveTest, public ::testing::WithParamInterface<livescenario::Scenario> {};

TEST_P(LiveScenarioTest, RunsAsTheTableSays) {
    LayerRig rig(*plugin, *sim, setHook, setMessageHook, runningThreads);
    livescenario::run(rig, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, LiveScenarioTest, ::testing::ValuesIn(livescenario::scenarios()),
                         [](const ::testing::TestParamInfo<livescenario::Scenario>& scenario) {
                             return std::string(scenario.param.name);
                         });

// Octave's imread reads a snapshot with the same pixels.
TEST_F(LiveTest, OctaveReadsASnapshotWithItsPixels) {
    CallResult result = live({"live"}, [&](const std::string&) {
        EXPECT_EQ(run("xdotool key s"), 0);
        EXPECT_TRUE(waitForFile("image1.bmp", kSnapshotBytes));
    });
    EXPECT_TRUE(ok(result));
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
        const char* title;  // the reason the window gives
    };
    const Case cases[] = {
        {"second board without a free connector", [](lvsim::Rig& rig) { rig.nodes[1].freeConnectors.clear(); },
         "Sequencer Dral sample: a PicPort Mono H4 board has no free connector for the camera"},
        {"one board", [](lvsim::Rig& rig) { rig.nodes.resize(1); },
         "Sequencer Dral sample: two PicPort Mono H4 boards are needed, 1 found"},
        {"more boards than the list holds", [](lvsim::Rig& rig) { rig.nodes.resize(9, rig.nodes[0]); },
         "Sequencer Dral sample: more than 8 PicPort Mono H4 boards"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->reset();
        c.change(sim->rig());
        livescenario::Recorder recorder;
        setMessageHook(recordMessage, &recorder);
        CallResult result = live({"live"}, [&](const std::string& window) {
            EXPECT_EQ(run("xdotool mousemove --window " + window + " 20 20 click 1 key plus s"), 0);
            // All three were handled, and none changed the title.
            EXPECT_TRUE(recorder.waitFor(4));
            EXPECT_EQ(recorder.all(), (std::vector<livescenario::Event>{"WM_SHOWWINDOW", "WM_LBUTTONDOWN",
                                                                         "WM_CHAR '+'", "WM_CHAR 's'"}));
            EXPECT_EQ(output("xdotool getwindowname " + window), std::string(c.title) + "\n");
        });
        setMessageHook(nullptr, nullptr);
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

// A snapshot that cannot be written is reported, leaves no file under its name (nor a partial
// one beside it), and its number is taken by the next snapshot that is written.
TEST_F(LiveTest, FailedSnapshotsAreReportedAndKeepTheirNumber) {
    struct Case {
        const char* name;
        std::string prefix;
        std::function<void()> mend;  // makes the next save possible
    };
    const std::string longName(300, 'n');
    const Case cases[] = {
        {"missing folder", "missing/shot", [] { fs::create_directory("missing"); }},
        {"name too long", longName, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        CallResult result = live({"live", c.prefix}, [&](const std::string&) {
            EXPECT_EQ(run("xdotool key s"), 0);
            EXPECT_TRUE(boxes.waitFor(1));
            if (c.mend) {
                c.mend();
                EXPECT_EQ(run("xdotool key s"), 0);
                EXPECT_TRUE(waitForFile(c.prefix + "1.bmp", kSnapshotBytes));
            }
        });
        EXPECT_TRUE(ok(result));
        std::vector<Box> shown = boxes.all();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, "Snapshot not saved");
        EXPECT_EQ(shown[0].text.rfind("The snapshot could not be saved as " + c.prefix + "1.bmp.", 0), 0u)
            << shown[0].text;
        EXPECT_TRUE(shown[0].owned);
        if (c.mend) {
            EXPECT_FALSE(fs::exists(c.prefix + "2.bmp")) << "the failed save took no number";
            fs::remove_all("missing");
        }
        EXPECT_TRUE(fs::is_empty(fs::current_path()));
    }
}

// A symbolic link under the snapshot's name is replaced by the file, never written through.
TEST_F(LiveTest, ASymbolicLinkAtTheSnapshotNameIsReplaced) {
    {
        std::ofstream target("target.txt");
        target << "keep";
    }
    fs::create_symlink("target.txt", "image1.bmp");
    fs::create_symlink("target.txt", "image2.partial.bmp");
    CallResult result = live({"live"}, [&](const std::string&) {
        EXPECT_EQ(run("xdotool key s s"), 0);
        EXPECT_TRUE(waitForFile("image2.bmp", kSnapshotBytes));
    });
    EXPECT_TRUE(ok(result));
    EXPECT_FALSE(fs::is_symlink("image1.bmp"));
    EXPECT_EQ(fs::file_size("image1.bmp"), kSnapshotBytes);
    EXPECT_FALSE(fs::exists("image2.partial.bmp"));
    std::vector<uint8_t> kept = readFile("target.txt");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
    EXPECT_TRUE(boxes.all().empty());
}

// An allocation that fails inside the window procedure reaches neither the window system nor
// the host: the window says so and closes normally.
TEST_F(LiveTest, OutOfMemoryInTheWindowIsShownNotThrown) {
    sim->rig().outOfMemory = true;
    CallResult result = live({"live"}, [&](const std::string& window) {
        EXPECT_TRUE(boxes.waitFor(1));
        EXPECT_EQ(output("xdotool getwindowname " + window), std::string(kLiveTitle) + ": out of memory\n");
    });
    sim->rig().outOfMemory = false;
    EXPECT_TRUE(ok(result));
    ASSERT_EQ(boxes.all().size(), 1u);
    EXPECT_EQ(boxes.all()[0].text, "Out of memory error");
    EXPECT_EQ(runningThreads(), 0);
    EXPECT_EQ(sim->observed().applications, 0);
}

}  // namespace
