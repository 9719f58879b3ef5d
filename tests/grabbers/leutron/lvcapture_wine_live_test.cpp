// lvcapture("live") built for Windows, in Wine's own USER32 and GDI32 on a real X server (the
// test runs under its own Xvfb), driven with real X input from xdotool: the live window's
// scenarios (live_scenarios.cpp, the rows our Xlib layer runs too), recorded through Wine's own
// window hooks, the message boxes answered as a person does; and the window of a plug-in loaded
// again elsewhere. The X tools run as programs of the machine Wine runs on.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "live_images.h"
#include "live_scenario.h"
#include "lvsim.h"
#include "mex_test.h"
#include "wait_until.h"

namespace {

using liveimages::Grey;
using liveimages::readBitmap;
using liveimages::readWindowDump;
using liveimages::showsPattern;
using mexhost::ArrayPtr;
using mexhost::CallResult;
namespace fs = std::filesystem;

using livescenario::kSnapshotBytes;

const char kLiveTitle[] = "Sequencer Dral sample";

// A folder both sides see: Z: is the machine's root in Wine. Its name is new to the machine:
// every fresh prefix gives its first program the same process id, so runs of this test from
// other build trees at the same time would otherwise share (and delete) one folder.
class SharedFolder {
public:
    SharedFolder() {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::ostringstream name;
            name << "/tmp/lvcapture_wine_live_" << GetCurrentProcessId() << "_" << std::hex << random() << random();
            unix_ = name.str();
            windows_ = "Z:" + unix_;
            // Made here and only here: a folder that exists already is someone else's.
            if (fs::create_directory(windows_)) return;
        }
        throw std::runtime_error("no fresh folder under /tmp");
    }
    ~SharedFolder() {
        std::error_code ignored;
        fs::remove_all(windows_, ignored);
    }
    const std::string& unix() const { return unix_; }
    const std::string& windows() const { return windows_; }

private:
    std::string unix_;
    std::string windows_;
};

// Runs a shell command on the machine Wine runs on, in the shared folder; gives its exit status
// (Wine does not hand a Unix program's status over: it comes back through a file) and its output.
int runUnix(const SharedFolder& folder, const std::string& command, std::string* output = nullptr) {
    static std::atomic<int> serial{0};
    const std::string stem = "command" + std::to_string(++serial);
    const std::string unixStem = folder.unix() + "/" + stem;
    {
        std::ofstream script(folder.windows() + "/" + stem + ".sh", std::ios::binary);
        script << "cd '" << folder.unix() << "'\n";
        if (const char* display = std::getenv("DISPLAY")) script << "export DISPLAY='" << display << "'\n";
        script << "( " << command << " ) > '" << unixStem << ".out' 2>/dev/null\n";
        // Renamed once written: the status file is there only when complete.
        script << "echo $? > '" << unixStem << ".written' && mv '" << unixStem << ".written' '" << unixStem
               << ".status'\n";
    }
    std::string line = "/bin/sh " + unixStem + ".sh";
    std::vector<char> commandLine(line.begin(), line.end());
    commandLine.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA("Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The process handle may signal before the Unix program has written its files.
    const std::string statusFile = folder.windows() + "/" + stem + ".status";
    mextest::waitUntil([&] { return fs::exists(statusFile); }, std::chrono::seconds(90));
    int status = -1;
    std::ifstream(statusFile) >> status;
    if (output != nullptr) {
        std::ifstream in(folder.windows() + "/" + stem + ".out");
        std::stringstream text;
        text << in.rdbuf();
        *output = text.str();
    }
    return status;
}

// Threads of this process whose code starts in `module`.
int threadsStartedIn(HMODULE module) {
    using QueryThread = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    const int kWin32StartAddress = 9;
    auto query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    if (query == nullptr || module == nullptr) return -1;
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(module) + dos->e_lfanew);
    const auto begin = reinterpret_cast<uintptr_t>(module);
    const uintptr_t end = begin + nt->OptionalHeader.SizeOfImage;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        void* start = nullptr;
        if (query(thread, kWin32StartAddress, &start, sizeof start, nullptr) == 0) {
            const auto address = reinterpret_cast<uintptr_t>(start);
            if (address >= begin && address < end) ++count;
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return count;
}

// Wine's window hooks record the messages the live window's procedure gets: sent ones (the show
// notification, the destruction) and those taken from the queue (clicks, characters).
livescenario::Recorder* hookRecorder = nullptr;

void recordIfLive(HWND window, UINT message, WPARAM wParam) {
    char name[32] = {};
    if (hookRecorder == nullptr || GetClassNameA(window, name, sizeof name) == 0 ||
        std::strcmp(name, "LvSampleMain") != 0)
        return;
    const livescenario::Event event = livescenario::messageEvent(message, wParam);
    if (!event.empty()) hookRecorder->add(event);
}

LRESULT CALLBACK sentHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
        recordIfLive(sent->hwnd, sent->message, sent->wParam);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK queuedHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && wParam == PM_REMOVE) {
        const auto* queued = reinterpret_cast<const MSG*>(lParam);
        recordIfLive(queued->hwnd, queued->message, queued->wParam);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Wine as the scenarios' Win32: its hooks and the simulation's onCall record what the window
// does; its message boxes are answered with real X input, their text read from the dialog.
class WineRig final : public livescenario::LiveRig {
public:
    WineRig(mexhost::Plugin& plugin, lvsim::Control& sim, const SharedFolder& folder, HMODULE module)
        : plugin_(plugin), sim_(sim), folder_(folder), module_(module) {}

    lvsim::Control& sim() override { return sim_; }

    ::testing::AssertionResult live(const std::string& prefix, livescenario::Recorder& recorder,
                                    const std::function<void()>& person) override {
        const std::thread::id host = std::this_thread::get_id();
        sim_.rig().onCall = [&recorder, host](const std::string& call) {
            if (std::this_thread::get_id() == host) recorder.add(call);
        };
        hookRecorder = &recorder;
        HHOOK sent = SetWindowsHookExA(WH_CALLWNDPROC, sentHook, nullptr, GetCurrentThreadId());
        HHOOK queued = SetWindowsHookExA(WH_GETMESSAGE, queuedHook, nullptr, GetCurrentThreadId());
        if (sent == nullptr || queued == nullptr) return ::testing::AssertionFailure() << "no window hooks";
        std::vector<ArrayPtr> inputs;
        inputs.push_back(mexhost::charArray("live"));
        if (!prefix.empty()) inputs.push_back(mexhost::charArray(prefix));
        std::thread thread(person);
        CallResult result = plugin_.call(1, mextest::args(inputs));
        thread.join();
        UnhookWindowsHookEx(sent);
        UnhookWindowsHookEx(queued);
        hookRecorder = nullptr;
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
        if (runUnix(folder_, "xdotool " + command) != 0)
            return ::testing::AssertionFailure() << "xdotool " << command << " failed";
        return ::testing::AssertionSuccess();
    }

    // Waits for the box of this caption, records it with its text (and its owner if that is not
    // the live window), and presses its default button.
    ::testing::AssertionResult answerBox(const std::string& caption, livescenario::Recorder& recorder) override {
        std::string found;
        runUnix(folder_, "timeout 30 xdotool search --sync --onlyvisible --name '^" + caption + "$' | head -n 1",
                &found);
        if (found.empty()) return ::testing::AssertionFailure() << "no message box \"" << caption << "\"";
        const std::string box = found.substr(0, found.find('\n'));
        HWND dialog = FindWindowA("#32770", caption.c_str());
        if (dialog == nullptr) return ::testing::AssertionFailure() << "no dialog \"" << caption << "\"";
        char text[1024] = {};
        const int kMessageText = 0xFFFF;
        GetDlgItemTextA(dialog, kMessageText, text, sizeof text);
        HWND owner = GetWindow(dialog, GW_OWNER);
        std::string event = "box " + caption;
        if (owner == nullptr || owner != FindWindowA("LvSampleMain", nullptr)) event += " (no owner)";
        recorder.add(event + ": " + text);
        if (runUnix(folder_, "xdotool mousemove --window " + box + " 5 5 key Return") != 0)
            return ::testing::AssertionFailure() << "xdotool failed";
        if (!mextest::waitUntil([&] { return !IsWindow(dialog); }))
            return ::testing::AssertionFailure() << "\"" << caption << "\" stays open";
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult close() override {
        ::testing::AssertionResult found = findWindow();
        if (!found) return found;
        if (runUnix(folder_, "/usr/bin/python3 '" MEXPLUGINS_SOURCE_DIR "/tests/grabbers/leutron/wm_close.py' " +
                                 window_) != 0)
            return ::testing::AssertionFailure() << "wm_close.py failed";
        return ::testing::AssertionSuccess();
    }

    // The client area where Wine put it on the X screen.
    ::testing::AssertionResult shown(liveimages::Grey* image) override {
        HWND window = FindWindowA("LvSampleMain", nullptr);
        if (window == nullptr) return ::testing::AssertionFailure() << "no live window";
        RECT client{};
        POINT origin{};
        GetClientRect(window, &client);
        ClientToScreen(window, &origin);
        if (client.right < 100 || client.bottom < 100)
            return ::testing::AssertionFailure() << "client area " << client.right << " x " << client.bottom;
        if (runUnix(folder_, "xwd -silent -root -out shown.xwd") != 0)
            return ::testing::AssertionFailure() << "xwd failed";
        return liveimages::readWindowDump("shown.xwd", image, origin.x, origin.y, client.right, client.bottom);
    }

    int displayThreads() override { return threadsStartedIn(module_); }

private:
    ::testing::AssertionResult findWindow() {
        if (!window_.empty()) return ::testing::AssertionSuccess();
        std::string found;
        runUnix(folder_,
                std::string("timeout 60 xdotool search --sync --onlyvisible --name '^") + kLiveTitle + "$' | head -n 1",
                &found);
        if (found.empty()) return ::testing::AssertionFailure() << "no live window";
        window_ = found.substr(0, found.find('\n'));
        // Keys go to the window under the pointer until the window takes the focus.
        if (runUnix(folder_, "xdotool mousemove --window " + window_ + " 10 10") != 0)
            return ::testing::AssertionFailure() << "xdotool failed";
        return ::testing::AssertionSuccess();
    }

    mexhost::Plugin& plugin_;
    lvsim::Control& sim_;
    const SharedFolder& folder_;
    HMODULE module_;
    std::string window_;
};

class WineLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugin = mextest::loadFresh("lvcapture");
        auto control =
            reinterpret_cast<lvsim::Control* (*)()>(mextest::vendorSymbol(*plugin, "DSY_MS32.DLL", "lvsim_control"));
        ASSERT_NE(control, nullptr);
        sim = control();
        sim->reset();
        previous = fs::current_path();
        fs::current_path(folder.windows());
    }
    void TearDown() override {
        fs::current_path(previous);
        plugin.reset();
    }

    int unix(const std::string& command, std::string* output = nullptr) { return runUnix(folder, command, output); }

    // Runs "live" on this thread (the host's) while `user` works the window from another, which
    // is then closed as a window manager does; gives the call's result.
    CallResult live(const std::vector<std::string>& words, const std::function<void()>& user) {
        std::vector<ArrayPtr> inputs;
        for (const std::string& word : words) inputs.push_back(mexhost::charArray(word));
        std::thread person([&] {
            std::string found;
            unix(std::string("timeout 60 xdotool search --sync --onlyvisible --name '^") + kLiveTitle +
                     "$' | head -n 1",
                 &found);
            if (found.empty()) {
                ADD_FAILURE() << "no live window";
                return;
            }
            const std::string window = found.substr(0, found.find('\n'));
            EXPECT_EQ(unix("xdotool mousemove --window " + window + " 10 10"), 0);
            user();
            EXPECT_EQ(unix("/usr/bin/python3 '" MEXPLUGINS_SOURCE_DIR "/tests/grabbers/leutron/wm_close.py' " + window),
                      0);
        });
        CallResult result = plugin->call(1, mextest::args(inputs));
        person.join();
        return result;
    }

    static bool waitForFile(const std::string& name, std::uintmax_t size) {
        return mextest::waitUntil([&] {
            std::error_code error;
            return fs::file_size(name, error) == size;
        });
    }

    HMODULE pluginModule() const { return GetModuleHandleA(mextest::pluginPath("lvcapture").c_str()); }

    SharedFolder folder;
    std::unique_ptr<mexhost::Plugin> plugin;
    lvsim::Control* sim = nullptr;
    fs::path previous;
};

class WineLiveScenarioTest : public WineLiveTest, public ::testing::WithParamInterface<livescenario::Scenario> {};

TEST_P(WineLiveScenarioTest, RunsAsTheTableSays) {
    WineRig rig(*plugin, *sim, folder, pluginModule());
    livescenario::run(rig, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, WineLiveScenarioTest, ::testing::ValuesIn(livescenario::scenarios()),
                         [](const ::testing::TestParamInfo<livescenario::Scenario>& scenario) {
                             return std::string(scenario.param.name);
                         });


// Window classes belong to the process, not to the plug-in: unloaded and loaded again at another
// address, the plug-in's window must run the window procedure of the library now loaded.
TEST_F(WineLiveTest, TheWindowRunsAfterThePluginWasLoadedAgainElsewhere) {
    EXPECT_TRUE(mextest::succeeded(live({"live"}, [] {})));
    HMODULE before = pluginModule();
    ASSERT_NE(before, nullptr);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(before);
    const SIZE_T size =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(before) + dos->e_lfanew)
            ->OptionalHeader.SizeOfImage;
    plugin.reset();
    // Where the plug-in was, nothing runs any more.
    void* taken = VirtualAlloc(before, size, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_EQ(taken, static_cast<void*>(before));
    plugin = mextest::loadFresh("lvcapture");
    auto control =
        reinterpret_cast<lvsim::Control* (*)()>(mextest::vendorSymbol(*plugin, "DSY_MS32.DLL", "lvsim_control"));
    ASSERT_NE(control, nullptr);
    sim = control();
    sim->reset();
    EXPECT_NE(pluginModule(), before);
    CallResult result = live({"live", "again"}, [&] {
        EXPECT_EQ(unix("xdotool key s"), 0);
        EXPECT_TRUE(waitForFile("again1.bmp", kSnapshotBytes));
    });
    EXPECT_TRUE(mextest::succeeded(result));
    EXPECT_EQ(threadsStartedIn(pluginModule()), 0);
    plugin.reset();
    VirtualFree(taken, 0, MEM_RELEASE);
}

}  // namespace
