// The live window's scenarios: the rows both Win32s run (lvcapture_live_test.cpp on our Xlib
// layer, lvcapture_wine_live_test.cpp under Wine).
#include <algorithm>
#include <memory>

#include "live_scenario.h"

namespace livescenario {

namespace {

// The settings sent on every arming, with the shutter time (register value) kept, then the arming.
std::vector<Event> rearm(const char* shutter) {
    return {"ExtEvent=0", "FlowCtrlMode=0", std::string("ShutterTime=") + shutter, "FlashEn=0", "Prepare"};
}

// What the window does once shown: the sequence activated (the application sets its camera
// switch), armed at 40000 us (register 501), and started as by a left click.
std::vector<Event> shown() {
    std::vector<Event> events = {"WM_SHOWWINDOW", "Activate", "CamSwitch=104"};
    for (const Event& event : rearm("501")) events.push_back(event);
    events.push_back("Start");
    return events;
}

// A disk with `bytes` of room left, that takes writes until it is full.
std::function<std::size_t(std::size_t)> diskOfRoom(std::size_t bytes) {
    auto room = std::make_shared<std::size_t>(bytes);
    return [room](std::size_t asked) {
        const std::size_t taken = std::min(asked, *room);
        *room -= taken;
        return taken;
    };
}

std::vector<Event> join(std::vector<Event> first, const std::vector<Event>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

}  // namespace

std::vector<Scenario> scenarios() {
    return {
        {"ClicksKeysAndSnapshotsDriveTheSequencer",
         "",
         nullptr,
         {
             {"", shown()},
             // Running, the window shows the pair's first image.
             {"mousemove --window WINDOW 200 150 click 1", {"WM_LBUTTONDOWN", "Continue"}, {}, 0},
             // 40924 us asked, 40881 us set; then 39881 us asked, 39844 us set.
             {"key plus", {"WM_CHAR '+'", "ShutterTime=513"}},
             {"key minus", {"WM_CHAR '-'", "ShutterTime=500"}},
             {"key space", {"WM_CHAR ' '"}},
             // Each snapshot is a whole image of the pair's second half.
             {"key s", {"WM_CHAR 's'", "SaveDIB image1.partial.bmp"}, {{"image1.bmp", 1}}},
             {"key s s",
              {"WM_CHAR 's'", "SaveDIB image2.partial.bmp", "WM_CHAR 's'", "SaveDIB image3.partial.bmp"},
              {{"image2.bmp", 1}, {"image3.bmp", 1}}},
             {"key S", {"WM_CHAR 'S'"}},  // upper case saves nothing
             // Stopped and re-armed with the shutter time kept: the image stays.
             {"click 3", join({"WM_RBUTTONDOWN", "Stop"}, rearm("499")), {}, 1},
             {"close", {"WM_DESTROY"}},
         },
         {"image1.bmp", "image2.bmp", "image3.bmp"}},

        // The buffer warning and the activation error, in boxes owned by the window; the window
        // then stays empty.
        {"BufferWarningAndActivationErrorOnTheNtFamily",
         "",
         [](lvsim::Rig& rig) {
             rig.availableBuffer = 0x80000;
             rig.failures[lvsim::kActivate] = {lvsim::kErrHardware, 0};
         },
         {
             {"", {"WM_SHOWWINDOW"}},
             {"box Warning",
              {"box Warning: Could not allocate the buffer for the sequence acquisition.\nThe actual buffer size is "
               "0x80000.\n0xD7400 bytes were requested.\nNot all the images will be acquired."}},
             {"box Dral Activation Error", {"Activate", "box Dral Activation Error: Hardware failure", "Start"}},
             {"close", {"WM_DESTROY"}},
         },
         {}},

        // A snapshot on a full disk is reported and leaves nothing behind; with room again the
        // next one takes the number the failed one did not.
        {"ASnapshotOnAFullDiskLeavesNothingBehind",
         "shot",
         nullptr,
         {
             {"", shown(), {}, 0},  // once an image was acquired
             {"key s", {"WM_CHAR 's'", "SaveDIB shot1.partial.bmp"}, {}, -1,
              [](lvsim::Rig& rig) { rig.diskTakes = diskOfRoom(300 * 1024); }},
             {"box Snapshot not saved",
              {"box Snapshot not saved: The snapshot could not be saved as shot1.bmp.\nCheck that the folder exists, "
               "can be written and has room, and that the name is not too long."}},
             {"key s", {"WM_CHAR 's'", "SaveDIB shot1.partial.bmp"}, {{"shot1.bmp", 0}}, -1,
              [](lvsim::Rig& rig) { rig.diskTakes = nullptr; }},
             {"close", {"WM_DESTROY", "Stop"}},
         },
         {"shot1.bmp"}},
    };
}

}  // namespace livescenario
