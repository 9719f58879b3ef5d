// The fixture of the live-window tests over our Xlib layer: the plug-in loaded afresh in a
// folder of its own, its message boxes answered in place of the user, and "live" run on the
// test's thread while a person's thread works the window with real input from xdotool.
#ifndef MEXPLUGINS_TESTS_LIVE_FIXTURE_H
#define MEXPLUGINS_TESTS_LIVE_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live_images.h"
#include "lvsim.h"
#include "mex_test.h"
#include "shell_command.h"
#include "wait_until.h"
#include "win32_sim.h"

// Xlib's macros (None, Bool) clash with GoogleTest's names: it comes last.
#include <X11/Xlib.h>

namespace livefixture {

using mexhost::ArrayPtr;
using mexhost::CallResult;
using mextest::output;
using mextest::run;
namespace fs = std::filesystem;

inline const char kLiveTitle[] = "Sequencer Dral sample";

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

// Asks the window to close, as a window manager does; whether the X server could be reached.
inline bool askToClose(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    XSendEvent(display, window, False, NoEventMask, &event);
    XCloseDisplay(display);
    return true;
}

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
        setMessageHook =
            reinterpret_cast<decltype(&Win32SimSetMessageHook)>(plugin->symbol("Win32SimSetMessageHook"));
        ASSERT_TRUE(control != nullptr && setHook != nullptr && setPlatform != nullptr && runningThreads != nullptr &&
                    setMessageHook != nullptr);
        sim = control();
        sim->reset();
        setHook(Boxes::answer, &boxes);
    }

    void TearDown() override {
        fs::current_path(previous);
        fs::remove_all(directory);
        if (setHook != nullptr && setPlatform != nullptr && setMessageHook != nullptr) {
            setHook(nullptr, nullptr);
            setMessageHook(nullptr, nullptr);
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
            EXPECT_TRUE(askToClose(std::stoul(window)));
        });
        CallResult result = plugin->call(1, mextest::args(inputs));
        person.join();
        return result;
    }


    // Waits until the newest sequencer application holds `value` in the parameter.
    bool waitForParameter(const char* name, uint32_t value) {
        return mextest::waitUntil([&] {
            uint32_t now = 0;
            return sim->parameter(name, &now) && now == value;
        });
    }

    static bool waitForFile(const std::string& name, std::uintmax_t size) {
        return mextest::waitUntil([&] {
            std::error_code error;
            return fs::file_size(name, error) == size;
        });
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
    decltype(&Win32SimSetMessageHook) setMessageHook = nullptr;
    Boxes boxes;
    fs::path directory;
    fs::path previous;
};

}  // namespace livefixture

#endif
