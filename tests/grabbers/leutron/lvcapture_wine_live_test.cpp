// lvcapture("live") built for Windows, in Wine's own USER32 and GDI32 on a real X server (the
// test runs under its own Xvfb), driven with real X input from xdotool: the window starts and
// continues the simulated sequencer, steps the shutter time, switches the image of the pair and
// saves snapshots whose pixels are the shown image; closed as a window manager closes it, the
// call gives status 1 and the display thread has ended; the buffer warning and the activation
// error are Wine's own message boxes. The X tools run as programs of the machine Wine runs on.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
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
#include "lvsim.h"
#include "mex_test.h"

namespace {

using liveimages::Grey;
using liveimages::readBitmap;
using liveimages::readWindowDump;
using liveimages::showsPattern;
using mexhost::ArrayPtr;
using mexhost::CallResult;
namespace fs = std::filesystem;

const char kLiveTitle[] = "Sequencer Dral sample";
// 768 x 574 frame, 8 bits with 256 grey colours, lines of 768 bytes.
const std::uintmax_t kSnapshotBytes = 14 + 40 + 1024 + 768 * 574;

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
        script << "echo $? > '" << unixStem << ".status'\n";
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
    for (int attempt = 0; attempt < 9000 && !fs::exists(statusFile); ++attempt) Sleep(10);
    Sleep(20);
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

    // Runs "live" on this thread (the host's) while, from another, `beforeShown` answers what
    // comes up before the window shows and `user` works the window, which is then closed as a
    // window manager does; gives the call's result.
    CallResult live(const std::vector<std::string>& words, const std::function<void(const std::string&)>& user,
                    const std::function<void()>& beforeShown = nullptr) {
        std::vector<ArrayPtr> inputs;
        for (const std::string& word : words) inputs.push_back(mexhost::charArray(word));
        std::thread person([&] {
            if (beforeShown) beforeShown();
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
            user(window);
            EXPECT_EQ(unix("/usr/bin/python3 '" MEXPLUGINS_SOURCE_DIR "/tests/grabbers/leutron/wm_close.py' " + window),
                      0);
        });
        CallResult result = plugin->call(1, mextest::args(inputs));
        person.join();
        return result;
    }

    // A message box as Wine shows it: waits for the one with this caption, reads its text and
    // owner, and presses its default button with real X input.
    struct Box {
        bool ownedByTheWindow = false;
        std::string text;
    };
    ::testing::AssertionResult answerBox(const std::string& caption, Box* box) {
        std::string found;
        unix("timeout 30 xdotool search --sync --onlyvisible --name '^" + caption + "$' | head -n 1", &found);
        if (found.empty()) return ::testing::AssertionFailure() << "no message box \"" << caption << "\"";
        const std::string window = found.substr(0, found.find('\n'));
        HWND dialog = FindWindowA("#32770", caption.c_str());
        if (dialog == nullptr) return ::testing::AssertionFailure() << "no dialog \"" << caption << "\"";
        char text[1024] = {};
        const int kMessageText = 0xFFFF;
        GetDlgItemTextA(dialog, kMessageText, text, sizeof text);
        box->text = text;
        HWND owner = GetWindow(dialog, GW_OWNER);
        box->ownedByTheWindow = owner != nullptr && owner == FindWindowA(nullptr, kLiveTitle);
        if (unix("xdotool mousemove --window " + window + " 5 5 key Return") != 0)
            return ::testing::AssertionFailure() << "xdotool failed";
        for (int attempt = 0; attempt < 1000 && IsWindow(dialog); ++attempt) Sleep(10);
        if (IsWindow(dialog)) return ::testing::AssertionFailure() << "\"" << caption << "\" stays open";
        return ::testing::AssertionSuccess();
    }

    bool waitForParameter(const char* name, uint32_t value) {
        for (int attempt = 0; attempt < 2000; ++attempt) {
            uint32_t now = 0;
            if (sim->parameter(name, &now) && now == value) return true;
            Sleep(10);
        }
        return false;
    }

    bool waitForCycles(uint32_t cycles) {
        for (int attempt = 0; attempt < 2000; ++attempt) {
            if (sim->liveCycles() >= cycles) return true;
            Sleep(10);
        }
        return false;
    }

    static bool waitForFile(const std::string& name, std::uintmax_t size) {
        for (int attempt = 0; attempt < 2000; ++attempt) {
            std::error_code error;
            if (fs::file_size(name, error) == size) return true;
            Sleep(10);
        }
        return false;
    }

    std::vector<uint32_t> shutterRegistersSent() {
        std::vector<uint32_t> sent;
        for (const auto& [name, value] : sim->observed().parametersSet)
            if (name == "ShutterTime") sent.push_back(value);
        return sent;
    }

    HMODULE pluginModule() const { return GetModuleHandleA(mextest::pluginPath("lvcapture").c_str()); }

    SharedFolder folder;
    std::unique_ptr<mexhost::Plugin> plugin;
    lvsim::Control* sim = nullptr;
    fs::path previous;
};

TEST_F(WineLiveTest, ClicksKeysAndSnapshotsDriveTheSequencer) {
    int threadsWhileLive = -1;
    POINT clientOrigin{};
    RECT client{};
    CallResult result = live({"live"}, [&](const std::string& window) {
        threadsWhileLive = threadsStartedIn(pluginModule());
        // Shown, the window started the sequence; a left click continues it.
        EXPECT_EQ(unix("xdotool mousemove --window " + window + " 200 150 click 1"), 0);
        EXPECT_EQ(unix("xdotool key plus"), 0);
        EXPECT_TRUE(waitForParameter("ShutterTime", 513));  // 40924 us asked, 40881 us set
        EXPECT_EQ(unix("xdotool key minus"), 0);
        EXPECT_TRUE(waitForParameter("ShutterTime", 500));  // 39881 us asked, 39844 us set
        EXPECT_EQ(unix("xdotool key space s s s"), 0);
        EXPECT_TRUE(waitForFile("image3.bmp", kSnapshotBytes));
        // Three more cycles: one was drawn whole after the switch to the pair's second image.
        EXPECT_TRUE(waitForCycles(sim->liveCycles() + 3));
        EXPECT_EQ(unix("xdotool click 3"), 0);  // stops and re-arms: the image stays
        Sleep(300);
        // Where Wine put the client area on the X screen.
        HWND shown = FindWindowA(nullptr, kLiveTitle);
        EXPECT_NE(shown, nullptr);
        GetClientRect(shown, &client);
        ClientToScreen(shown, &clientOrigin);
        EXPECT_EQ(unix("xwd -silent -root -out shown.xwd"), 0);
    });
    EXPECT_TRUE(mextest::succeeded(result));
    ASSERT_FALSE(result.outputs.empty());
    EXPECT_EQ(mxGetScalar(result.outputs[0].get()), 1.0);
    EXPECT_EQ(threadsWhileLive, 1);                // the display thread ran during the window
    EXPECT_EQ(threadsStartedIn(pluginModule()), 0);  // and has ended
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

    // The client area on the screen shows the pattern from the top left of the frame, as the
    // snapshots hold it.
    ASSERT_GT(client.right, 100);
    ASSERT_GT(client.bottom, 100);
    Grey shown;
    ASSERT_TRUE(readWindowDump("shown.xwd", &shown, clientOrigin.x, clientOrigin.y, client.right, client.bottom));
    uint32_t k = 0;
    EXPECT_TRUE(showsPattern(shown, &k));
    EXPECT_EQ(k % 2, 1u);
}

// The buffer warning and the activation error come up as Wine's own message boxes, owned by the
// live window and modal: the window shows only once they are answered, and stays empty.
TEST_F(WineLiveTest, BufferWarningAndActivationErrorAreMessageBoxesOfTheWindow) {
    sim->rig().availableBuffer = 0x80000;
    sim->rig().failures[lvsim::kActivate] = {lvsim::kErrHardware, 0};
    Box warning, activation;
    CallResult result = live(
        {"live"}, [&](const std::string&) { EXPECT_EQ(threadsStartedIn(pluginModule()), 1); },
        [&] {
            EXPECT_TRUE(answerBox("Warning", &warning));
            EXPECT_TRUE(answerBox("Dral Activation Error", &activation));
        });
    EXPECT_TRUE(mextest::succeeded(result));
    ASSERT_FALSE(result.outputs.empty());
    EXPECT_EQ(mxGetScalar(result.outputs[0].get()), 1.0);
    EXPECT_TRUE(warning.ownedByTheWindow);
    EXPECT_EQ(warning.text,
              "Could not allocate the buffer for the sequence acquisition.\nThe actual buffer size is 0x80000.\n"
              "0xD7400 bytes were requested.\nNot all the images will be acquired.");
    EXPECT_TRUE(activation.ownedByTheWindow);
    EXPECT_EQ(activation.text, "Hardware failure");
    EXPECT_EQ(sim->observed().starts, 0);
    EXPECT_TRUE(shutterRegistersSent().empty());
    EXPECT_EQ(threadsStartedIn(pluginModule()), 0);
    EXPECT_EQ(sim->observed().applications, 0);
}

// Window classes belong to the process, not to the plug-in: unloaded and loaded again at another
// address, the plug-in's window must run the window procedure of the library now loaded.
TEST_F(WineLiveTest, TheWindowRunsAfterThePluginWasLoadedAgainElsewhere) {
    EXPECT_TRUE(mextest::succeeded(live({"live"}, [&](const std::string&) {})));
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
    CallResult result = live({"live", "again"}, [&](const std::string&) {
        EXPECT_EQ(unix("xdotool key s"), 0);
        EXPECT_TRUE(waitForFile("again1.bmp", kSnapshotBytes));
    });
    EXPECT_TRUE(mextest::succeeded(result));
    EXPECT_EQ(threadsStartedIn(pluginModule()), 0);
    plugin.reset();
    VirtualFree(taken, 0, MEM_RELEASE);
}

}  // namespace
