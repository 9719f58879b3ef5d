// Control of the simulated Leutron rig (DSY_MS32 and its sequencer module) for tests: what the
// library finds (camera types, grabber nodes with their free connectors), how much sequence
// memory a board has, which step fails with which code, and what the library was asked to do.
//
// The simulation lives inside the plug-in that links it (on Windows in DSY_MS32.DLL, which the
// plug-in loads); tests reach it through the exported lvsim_control(), so every freshly loaded
// plug-in starts with the default rig.
#ifndef MEXPLUGINS_LEUTRON_SIM_LVSIM_H
#define MEXPLUGINS_LEUTRON_SIM_LVSIM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lvsim {

// Library codes of the simulation (ordinal 2142 gives their texts).
enum Code : int32_t {
    kOk = 0,
    kErrModuleMissing = 0x0D01,  // Start and Stop without a module give this
    kErrNoModule = 3330,         // every other module entry without a module
    kErrNotActivated = 0x0D03,
    kErrBadConfig = 0x0D04,
    kErrBadHandle = 0x0D05,
    kErrNoBuffer = 0x0D06,
    kErrUnknownParameter = 0x0D07,
    kErrBadImage = 0x0D08,
    kErrBufferTooSmall = 0x0C01,
    kErrHardware = 0x0E01,  // a handy code for injected failures
};

// Steps a test can make fail.
enum Step { kActivate, kReserve, kStart, kPrepare, kStepCount };

// The step succeeds `passes` more times, then fails with `code` every time (0: never fails).
struct Failure {
    int32_t code = 0;
    int passes = 0;
};

struct Connector {
    std::string name;
    uint16_t id = 0;
};

struct Board {
    std::string name;
    uint16_t boardType = 12;  // block of ordinal 2118, offset 22
    uint16_t infoA = 0;       // ordinal 2013
    uint16_t infoB = 1;       // ordinal 2011; 0 means two ADC channels
    std::vector<Connector> freeConnectors;
};

struct CameraType {
    std::string name;
    uint16_t id = 0;
    float activeStart = 0;  // seconds
    float activeEnd = 0;
    uint16_t firstActiveLine = 0;
    uint16_t endActiveLines = 0;
    float pixelClock = 0;  // MHz
};

struct Rig {
    std::vector<CameraType> cameraTypes;
    std::vector<Board> nodes;  // grabber nodes in the library's order
    uint32_t availableBuffer = 0;
    Failure failures[kStepCount];
    bool moduleLoaded = true;
    bool neverStops = false;  // the sequencer, once started, runs until stopped
    uint32_t cycleMs = 40;    // live window: time from a continue to the next acquired cycle
    uint16_t cameras = 1;     // reported at offset 767 after activation
    // The library's own allocations (application objects, sequence memory) throw
    // std::bad_alloc, as under a memory limit.
    bool outOfMemory = false;
    // Parameters of the sequencer module and their values when an application is created.
    std::map<std::string, uint32_t> parameters;
    // Told of each call the library is asked to make ("Activate", "Start", "Stop", "Continue",
    // "Prepare", "NAME=VALUE" for a parameter set, "SaveDIB FILE"), on the caller's thread.
    std::function<void(const std::string& call)> onCall;
    // The disk the snapshots (SaveDIB) are written to: given the bytes a write would put on it,
    // gives how many it takes; fewer fail the write as a full disk does. Empty: it takes all.
    std::function<std::size_t(std::size_t bytes)> diskTakes;
};

// What the library was asked to do since the last reset.
struct Observed {
    std::vector<std::pair<std::string, uint32_t>> parametersSet;  // SetParameter, in order
    std::vector<uint32_t> reservations;                           // sizes asked for
    int activations = 0;                                          // successful ones
    int starts = 0;                                               // successful ones
    int stops = 0;
    int prepares = 0;      // successful ones
    int acquisitions = 0;  // sequences acquired to the end
    int applications = 0;  // live application objects
};

// The default rig: "Leutron_LV1000_Slave" (768 x 574) among other camera types, two "PicPort
// Mono H4" boards with free "HiRose 0" connectors, 16 MiB of sequence memory per board.
Rig defaultRig();

// Pixel of the test pattern at camera column x, camera line y of image k of a sequence. In the
// live window's cycles k runs on through the cycles, so the pattern moves from image to image.
inline uint8_t patternPixel(uint32_t k, uint32_t y, uint32_t x) {
    return static_cast<uint8_t>(x + 3u * y + 29u * k);
}

// Bytes of fresh sequence memory before anything is acquired into it.
const uint8_t kFreshMemoryByte = 0xCD;

class Control {
public:
    virtual Rig& rig() = 0;
    virtual Observed& observed() = 0;
    // Back to the default rig; forgets what was observed.
    virtual void reset() = 0;
    // Changes the rig under the library's lock, as a test does while the plug-in runs.
    virtual void change(const std::function<void(Rig&)>& edit) = 0;
    // Current value of a module parameter of the newest application (false: none or unknown).
    virtual bool parameter(const std::string& name, uint32_t* value) = 0;
    // Cycles the newest application's live sequence has acquired since it started (0: none).
    virtual uint32_t liveCycles() = 0;

protected:
    ~Control() = default;
};

}  // namespace lvsim

#if defined(_WIN32)
#define LVSIM_EXPORT  // the simulated DLL exports every global name
#else
#define LVSIM_EXPORT __attribute__((visibility("default")))
#endif

extern "C" lvsim::Control* lvsim_control();

#endif
