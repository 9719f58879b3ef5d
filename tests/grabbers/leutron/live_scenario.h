// The live window's scenarios, written once for both Win32s (our Xlib layer on Linux and Wine's
// own USER32 and GDI32): each a table of steps, the input a person gives and what the window
// then does. A hook records what the window does as one stream of events (the messages its
// procedure gets, the library calls made on its thread, the message boxes it shows); one helper
// compares the stream with the table's rows and names the first difference. The snapshot files
// a step writes and the image the window shows are checked by their pixels.
#ifndef MEXPLUGINS_TESTS_LIVE_SCENARIO_H
#define MEXPLUGINS_TESTS_LIVE_SCENARIO_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "live_images.h"
#include "lvsim.h"
#include "wait_until.h"

namespace livescenario {

// One thing the window did: "WM_CHAR '+'" (a message its procedure got), "ShutterTime=513" (a
// library call, lvsim::Rig::onCall), "box Warning: TEXT" (a message box and its text).
using Event = std::string;

// The event of a message the live window acts on; empty for the others, which go unrecorded.
inline Event messageEvent(unsigned message, uintptr_t wParam) {
    switch (message) {
        case 0x0018: return "WM_SHOWWINDOW";
        case 0x0102: return std::string("WM_CHAR '") + static_cast<char>(wParam) + "'";
        case 0x0201: return "WM_LBUTTONDOWN";
        case 0x0204: return "WM_RBUTTONDOWN";
        case 0x0002: return "WM_DESTROY";
        default: return "";
    }
}

// The stream of events, filled from the window's thread (and, under Wine, from the thread that
// answers its message boxes), waited on by the person's thread.
class Recorder {
public:
    void add(const Event& event) {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(event);
        changed_.notify_all();
    }
    // Whether `count` events have come within the time limit.
    bool waitFor(std::size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return events_.size() >= count; });
    }
    std::vector<Event> all() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        events_.clear();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// The events from `from` on match `expected`, or the first difference named.
inline ::testing::AssertionResult sameEvents(const std::vector<Event>& expected, const std::vector<Event>& seen,
                                             std::size_t from, const std::string& where) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::size_t at = from + i;
        if (at >= seen.size())
            return ::testing::AssertionFailure() << where << ", event " << i + 1 << ": expected \"" << expected[i]
                                                 << "\", got nothing more";
        if (seen[at] != expected[i])
            return ::testing::AssertionFailure() << where << ", event " << i + 1 << ": expected \"" << expected[i]
                                                 << "\", got \"" << seen[at] << "\"";
    }
    return ::testing::AssertionSuccess();
}

// A snapshot file written whole, showing an image of the pair's first (0) or second (1) half.
struct Snapshot {
    std::string file;
    uint32_t half;
};

struct Step {
    Step(std::string input_, std::vector<Event> events_, std::vector<Snapshot> files_ = {}, int shows_ = -1,
         std::function<void(lvsim::Rig&)> before_ = nullptr)
        : input(std::move(input_)),
          events(std::move(events_)),
          files(std::move(files_)),
          shows(shows_),
          before(std::move(before_)) {}
    // xdotool's arguments, WINDOW standing for the live window; "box CAPTION" answers the message
    // box of that caption; "close" (the last step) closes the window as a window manager does;
    // "" gives nothing.
    std::string input;
    std::vector<Event> events;  // what the window does upon it, in order
    std::vector<Snapshot> files;
    int shows;  // half of the pair whose whole image the window then shows; -1: not checked
    std::function<void(lvsim::Rig&)> before;  // a change to the rig ahead of the input
};

struct Scenario {
    const char* name;
    std::string prefix;                       // of the snapshots; "" for "live" without one
    std::function<void(lvsim::Rig&)> rig;     // the rig the window starts on
    std::vector<Step> steps;
    std::set<std::string> bitmaps;  // every .bmp file in the folder at the end
};

// What a Win32 gives the scenarios: the plug-in's "live" run on the calling thread, input sent as
// a person sends it, the window's image, and the display threads running.
class LiveRig {
public:
    virtual ~LiveRig() = default;
    virtual lvsim::Control& sim() = 0;
    // Runs "live" (with the prefix, if any) on this thread while `person` runs on another; the
    // call's result: status 1, or why not. Events of this thread go to `recorder`.
    virtual ::testing::AssertionResult live(const std::string& prefix, Recorder& recorder,
                                            const std::function<void()>& person) = 0;
    virtual ::testing::AssertionResult send(const std::string& xdotoolArguments) = 0;
    // Answers the box as a person does, recording its event, where the Win32 shows it; our layer
    // answers boxes itself (and records them) as they come.
    virtual ::testing::AssertionResult answerBox(const std::string& caption, Recorder& recorder) = 0;
    virtual ::testing::AssertionResult close() = 0;
    // The window's client area as it is on the screen.
    virtual ::testing::AssertionResult shown(liveimages::Grey* image) = 0;
    // Display threads of the plug-in that run.
    virtual int displayThreads() = 0;
};

// 768 x 574 frame, 8 bits with 256 grey colours, lines of 768 bytes.
const std::uintmax_t kSnapshotBytes = 14 + 40 + 1024 + 768 * 574;

inline ::testing::AssertionResult snapshotShows(const Snapshot& snapshot) {
    namespace fs = std::filesystem;
    const bool whole = mextest::waitUntil([&] {
        std::error_code error;
        return fs::file_size(snapshot.file, error) == kSnapshotBytes;
    });
    if (!whole) return ::testing::AssertionFailure() << snapshot.file << " was not written whole";
    liveimages::Grey image;
    ::testing::AssertionResult read = liveimages::readBitmap(snapshot.file, &image);
    if (!read) return read;
    if (image.width != 768 || image.height != 574)
        return ::testing::AssertionFailure() << snapshot.file << " is " << image.width << " x " << image.height;
    uint32_t k = 0;
    ::testing::AssertionResult pattern = liveimages::showsPattern(image, &k);
    if (!pattern) return ::testing::AssertionFailure() << snapshot.file << ": " << pattern.message();
    if (k % 2 != snapshot.half)
        return ::testing::AssertionFailure() << snapshot.file << " shows image " << k << ", not of half " << snapshot.half;
    return ::testing::AssertionSuccess();
}

// The window shows a whole image of the half, within the time limit (drawing may be under way).
inline ::testing::AssertionResult windowShows(LiveRig& rig, int half) {
    std::string last = "nothing";  // what the last look saw
    const bool seen = mextest::waitUntil([&] {
        liveimages::Grey image;
        uint32_t k = 0;
        ::testing::AssertionResult got = rig.shown(&image);
        if (got) got = liveimages::showsPattern(image, &k);
        if (!got) {
            last = got.message();
            return false;
        }
        last = "image " + std::to_string(k);
        return static_cast<int>(k % 2) == half;
    });
    if (seen) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window does not show an image of half " << half << ": " << last;
}

inline std::set<std::string> bitmapsInFolder() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("."))
        if (entry.path().extension() == ".bmp") names.insert(entry.path().lexically_relative(".").generic_string());
    return names;
}

// Runs the scenario on the rig, in the current folder.
inline void run(LiveRig& rig, const Scenario& scenario) {
    rig.sim().reset();
    if (scenario.rig) scenario.rig(rig.sim().rig());
    Recorder recorder;
    std::size_t consumed = 0;
    bool differed = false;
    ::testing::AssertionResult result = rig.live(scenario.prefix, recorder, [&] {
        for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
            const Step& step = scenario.steps[i];
            const std::string where = "step " + std::to_string(i + 1) + " (" +
                                      (step.input.empty() ? std::string("no input") : step.input) + ")";
            SCOPED_TRACE(where);
            if (step.before) rig.sim().change(step.before);
            if (step.input == "close") {
                EXPECT_EQ(rig.displayThreads(), 1) << "the display thread runs until the window closes";
                EXPECT_TRUE(rig.close());
                // What the window does on closing comes once the call has returned.
                return;
            }
            if (step.input.rfind("box ", 0) == 0) {
                EXPECT_TRUE(rig.answerBox(step.input.substr(4), recorder));
            } else if (!step.input.empty()) {
                EXPECT_TRUE(rig.send(step.input));
            }
            recorder.waitFor(consumed + step.events.size());
            ::testing::AssertionResult same = sameEvents(step.events, recorder.all(), consumed, where);
            EXPECT_TRUE(same);
            consumed += step.events.size();
            if (!same) {
                // Past the first difference the rest of the stream tells nothing more.
                EXPECT_TRUE(rig.close());
                differed = true;
                return;
            }
            for (const Snapshot& snapshot : step.files) {
                EXPECT_TRUE(snapshotShows(snapshot));
            }
            if (step.shows >= 0) {
                EXPECT_TRUE(windowShows(rig, step.shows));
            }
        }
        ADD_FAILURE() << "the scenario does not close the window";
        EXPECT_TRUE(rig.close());
    });
    EXPECT_TRUE(result);
    // Every event has come now: the closing step's, and none beyond.
    const std::vector<Event> seen = recorder.all();
    if (differed) return;
    if (!scenario.steps.empty() && scenario.steps.back().input == "close") {
        const Step& last = scenario.steps.back();
        EXPECT_TRUE(sameEvents(last.events, seen, consumed, "step " + std::to_string(scenario.steps.size()) + " (close)"));
        consumed += last.events.size();
    }
    for (std::size_t at = consumed; at < seen.size(); ++at) ADD_FAILURE() << "unexpected event \"" << seen[at] << "\"";
    EXPECT_EQ(rig.displayThreads(), 0) << "the display thread has ended";
    EXPECT_EQ(rig.sim().observed().applications, 0) << "the sequencer application is gone";
    EXPECT_EQ(bitmapsInFolder(), scenario.bitmaps);
}

inline void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

// The live window's scenarios, the same rows for both Win32s.
std::vector<Scenario> scenarios();

}  // namespace livescenario

#endif
