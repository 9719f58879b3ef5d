// A window of the Win32 layer for Linux whose X server goes away: the window is destroyed and
// the next one connects afresh. Apart from the other window tests: libX11's own path for a lost
// connection unlocks its display lock twice, which the thread sanitizer reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "win32_test_window.h"

namespace {

using namespace win32test;

// An X server of the test's own, to be stopped while windows are open.
class PrivateServer {
public:
    PrivateServer() {
        int channel[2];
        if (pipe(channel) != 0) return;
        std::string fd = std::to_string(channel[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(channel[1]);
        char number[32] = {};
        ssize_t length = pid_ != 0 ? read(channel[0], number, sizeof number - 1) : 0;
        close(channel[0]);
        if (length > 0) display_ = ":" + std::to_string(std::atoi(number));
    }
    ~PrivateServer() { stop(); }
    const std::string& display() const { return display_; }
    void stop() {
        if (pid_ == 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    std::string display_;
};

TEST(Win32Windows, WindowsAreDestroyedWhenTheServerGoesAway) {
    recorder.clear();
    std::string display = std::getenv("DISPLAY");
    PrivateServer server;
    ASSERT_FALSE(server.display().empty());
    setenv("DISPLAY", server.display().c_str(), 1);
    HWND window = showTestWindow("Layer on a server that goes", 100, 80);
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_NE(window, nullptr);
    server.stop();
    MSG last = runLoop();
    EXPECT_EQ(last.wParam, 7u);
    EXPECT_EQ(recorder.count(WM_DESTROY), 1);
    EXPECT_FALSE(DestroyWindow(window));
    // The next window connects afresh.
    HWND again = showTestWindow("Layer again", 100, 80);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(DestroyWindow(again));
    runLoop();
}

}  // namespace
