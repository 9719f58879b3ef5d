// lvcapture("live") on our Xlib layer over many windows and with the X connection killed: no
// descriptors are left behind, and the host's signal handling is left alone. A program of its
// own, outside the thread sanitizer's label: libX11's own path for a lost connection unlocks its
// display lock twice, which the sanitizer reports.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "live_fixture.h"
#include "live_scenario.h"

namespace {

using namespace livefixture;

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
                    EXPECT_TRUE(askToClose(std::stoul(window)));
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
        EXPECT_TRUE(waitForFile("image1.bmp", livescenario::kSnapshotBytes));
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
