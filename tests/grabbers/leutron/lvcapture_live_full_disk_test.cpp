// lvcapture("live") on our Xlib layer saving a snapshot to a real file system that is full: a
// small tmpfs of its own, so it runs only where it may be mounted (as root); a program of its
// own, so that its skip elsewhere is reported without hiding the other live-window tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "live_fixture.h"
#include "live_scenario.h"

namespace {

using namespace livefixture;
using livescenario::kSnapshotBytes;

// On a real full disk (a small file system of its own) nothing is left half-written. The same
// case over a disk the simulation fills runs for everyone in the scenarios; this one needs the
// right to mount.
TEST_F(LiveTest, ASnapshotOnAFullDiskLeavesNothingBehind) {
    const fs::path full = fs::absolute("full");
    fs::create_directory(full);
    if (run("mount -t tmpfs -o size=300k tmpfs " + full.string() + " 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a file system (needs root)";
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


}  // namespace
