// lvcapture("live") through the embedded host on a real X server (the test runs under its own
// Xvfb), driven with real input from xdotool: the live window starts, continues, stops and
// re-arms the simulated sequencer, steps the shutter time, switches the image of the pair and
// saves snapshots whose pixels are the shown image; the message boxes of both system families
// and the set-ups that leave the window empty; and "live" without a display.
#include <gtest/gtest.h>
#include <signal.h>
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
using liveimages::readFile;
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
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        boxes_.clear();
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
        attach();
        char pattern[] = "/tmp/lvcapture_live_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        previous = fs::current_path();
        fs::current_path(directory);
    }

    // The plug-in afresh, with its controls and the message boxes answered here.
    void attach() {
        plugin = mextest::loadFresh("lvcapture");
        auto control = reinterpret_cast<lvsim::Control* (*)()>(plugin->symbol("lvsim_control"));
        setHook = reinterpret_cast<HookSetter>(plugin->symbol("Win32SimSetMessageBoxHook"));
        setPlatform = reinterpret_cast<decltype(&Win32SimSetPlatformId)>(plugin->symbol("Win32SimSetPlatformId"));
        runningThreads = reinterpret_cast<decltype(&Win32SimRunningThreads)>(plugin->symbol("Win32SimRunningThreads"));
        ASSERT_TRUE(control != nullptr && setHook != nullptr && setPlatform != nullptr && runningThreads != nullptr);
        sim = control();
        sim->reset();
        setHook(Boxes::answer, &boxes);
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
            // A window that cannot use the rig says why after its title.
            std::string window = output(std::string("timeout 30 xdotool search --sync --onlyvisible --name '^") +
                                        kLiveTitle + "' | head -n 1");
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
        CallResult result = live({"live"}, [&](const std::string& window) {
            EXPECT_EQ(run("xdotool mousemove --window " + window + " 20 20 click 1 key plus s"), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(output("xdotool getwindowname " + window), std::string(c.title) + "\n");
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

// On a full disk (a small file system of its own) nothing is left half-written.
TEST_F(LiveTest, ASnapshotOnAFullDiskLeavesNothingBehind) {
    const fs::path full = fs::absolute("full");
    fs::create_directory(full);
    if (run("mount -t tmpfs -o size=300k tmpfs " + full.string() + " 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a file system";
    // Unmounted however the test ends, before the test's folder is removed.
    struct Unmount {
        std::string path;
        ~Unmount() { run("umount " + path); }
    } unmount{full.string()};
    CallResult result = live({"live", "full/shot"}, [&](const std::string&) {
        EXPECT_EQ(run("xdotool key s"), 0);
        EXPECT_TRUE(boxes.waitFor(1));
        // Room again: the next snapshot takes the number the failed one did not.
        EXPECT_EQ(run("mount -o remount,size=2m full"), 0);
        EXPECT_EQ(run("xdotool key s"), 0);
        EXPECT_TRUE(waitForFile("full/shot1.bmp", kSnapshotBytes));
    });
    EXPECT_TRUE(ok(result));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("full")) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"shot1.bmp"});
    ASSERT_EQ(boxes.all().size(), 1u);
    EXPECT_EQ(boxes.all()[0].caption, "Snapshot not saved");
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

int openDescriptors() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Live windows closed by the user with the plug-in unloaded after each, and live windows whose
// X connection is killed: neither leaves descriptors behind. LVCAPTURE_LIVE_CYCLES sets how many
// (a few by default); the figures are printed.
TEST_F(LiveTest, DescriptorsStayFlatOverLiveCycles) {
    int cycles = 4;
    if (const char* n = std::getenv("LVCAPTURE_LIVE_CYCLES")) cycles = std::atoi(n);
    struct Way {
        const char* name;
        bool kill;  // else closed by the user, and the plug-in unloaded after each window
    };
    for (Way way : {Way{"closed, then unloaded", false}, Way{"connection killed", true}}) {
        SCOPED_TRACE(way.name);
        int fdsAfterFirst = 0;
        long rssAfterFirst = 0;
        for (int cycle = 0; cycle <= cycles; ++cycle) {
            if (plugin == nullptr) attach();
            std::vector<ArrayPtr> inputs;
            inputs.push_back(mexhost::charArray("live"));
            std::thread person([&] {
                std::string window = output(std::string("timeout 30 xdotool search --sync --onlyvisible --name '^") +
                                            kLiveTitle + "' | head -n 1");
                if (window.empty()) {
                    ADD_FAILURE() << "no live window";
                    return;
                }
                window.pop_back();
                if (way.kill)
                    EXPECT_EQ(run("xdotool windowkill " + window), 0);
                else
                    askToClose(std::stoul(window));
            });
            CallResult result = plugin->call(1, mextest::args(inputs));
            person.join();
            EXPECT_TRUE(ok(result));
            if (!way.kill) plugin.reset();
            if (cycle == 0) {
                fdsAfterFirst = openDescriptors();
                rssAfterFirst = residentKiB();
            }
        }
        const int fds = openDescriptors();
        const long rss = residentKiB();
        std::printf("%s: %d cycles, descriptors %d -> %d, resident %ld KiB -> %ld KiB\n", way.name, cycles,
                    fdsAfterFirst, fds, rssAfterFirst, rss);
        EXPECT_EQ(fds, fdsAfterFirst);
    }
}

// "live" holds the host's thread until its window is closed, and Ctrl-C waits for that: the
// plug-in installs no signal handler in the host's process, nor leaves a signal blocked, also
// when its X connection is killed.
TEST_F(LiveTest, SignalHandlingOfTheHostIsLeftAlone) {
    const int signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE};
    struct sigaction before[5], after[5];
    sigset_t maskBefore, maskAfter;
    for (int i = 0; i < 5; ++i) sigaction(signals[i], nullptr, &before[i]);
    pthread_sigmask(SIG_BLOCK, nullptr, &maskBefore);
    std::vector<ArrayPtr> inputs;
    inputs.push_back(mexhost::charArray("live"));
    std::thread person([&] {
        std::string window = output(std::string("timeout 30 xdotool search --sync --onlyvisible --name '^") +
                                    kLiveTitle + "' | head -n 1");
        ASSERT_FALSE(window.empty());
        window.pop_back();
        EXPECT_EQ(run("xdotool mousemove --window " + window + " 10 10 key s"), 0);
        EXPECT_TRUE(waitForFile("image1.bmp", kSnapshotBytes));
        EXPECT_EQ(run("xdotool windowkill " + window), 0);
    });
    CallResult result = plugin->call(1, mextest::args(inputs));
    person.join();
    EXPECT_TRUE(ok(result));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(signals[i]);
        sigaction(signals[i], nullptr, &after[i]);
        // Handlers only: the test's own system() restores SIGINT and SIGQUIT with other flags.
        EXPECT_EQ(after[i].sa_handler, before[i].sa_handler);
    }
    pthread_sigmask(SIG_BLOCK, nullptr, &maskAfter);
    for (int signal : signals) EXPECT_EQ(sigismember(&maskAfter, signal), sigismember(&maskBefore, signal)) << signal;
}

}  // namespace
