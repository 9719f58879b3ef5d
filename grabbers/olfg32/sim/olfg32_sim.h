// Control interface of the simulated OLIMG32/OLFG32 libraries (olfg32_sim.cpp), which stand in
// for the vendor's on Linux: a rig of boards, frame buffers and an acquisition that fills each
// frame with a test pattern. Tests reach these functions by name in the loaded plug-in (dlsym),
// or on Windows in OLIMG32.DLL, which holds the simulation; a plug-in loaded afresh starts with
// the default rig.
//
// Default rig: OLFG32_SIM_BOARDS boards from the environment (a whole number from 0 to
// kOlSimMaxBoards; one when unset), each 640 by 480 pixels of 1 byte, board k (from 1) with alias
// "SIMFG<k>" and name "SimFG #<k>". Any other value installs no board, and counting the boards
// fails with kSimBadSetup, whose text names the variable and its value.
#ifndef MEXPLUGINS_OLFG32_SIM_H
#define MEXPLUGINS_OLFG32_SIM_H

#include <cstdint>

#include "olfg32_api.h"

#if defined(_WIN32)
#define OLSIM_EXPORT  // the simulated DLL exports every global name
#else
#define OLSIM_EXPORT __attribute__((visibility("default")))
#endif

// Boards the default rig can hold: three-digit numbers keep the board list aligned.
constexpr uint32_t kOlSimMaxBoards = 999;

// One simulated board.
struct OlSimBoard {
    char alias[20];
    char text[28];
    char name[kOlBoardNameSize];
    uint32_t sourceCount;
    uint16_t currentSource;
    uint32_t frameTypeCaps;
    uint32_t frameTypeSet;
    uint32_t pixelDepth;
    uint32_t frameWidth;
    uint32_t frameHeight;
};

// The library calls, for counting and failing them.
enum OlSimCall : int {
    kSimReleaseBoard,
    kSimCountBoards,
    kSimListBoards,
    kSimStatusText,
    kSimOpenBoard,
    kSimBoardInfo,
    kSimCapability,
    kSimAcquireFrame,
    kSimSourceSetting,
    kSimCurrentSource,
    kSimAllocateFrame,
    kSimReleaseFrame,
    kSimCopyRect,
    kSimCallKinds
};

// Failure statuses of the simulation, each with its text from olImgStatusText.
constexpr OlStatus kSimBadHandle = 0x2001;       // "Board handle not valid."
constexpr OlStatus kSimBadArgument = 0x2002;     // "Invalid argument."
constexpr OlStatus kSimNoSuchBoard = 0x2003;     // "No board with this alias."
constexpr OlStatus kSimBufferTooSmall = 0x2004;  // "Buffer too small."
constexpr OlStatus kSimBadFrame = 0x2005;        // "Frame buffer not valid for this board."
constexpr OlStatus kSimBadRectangle = 0x2006;    // "Rectangle outside the frame."
constexpr OlStatus kSimUnknownKey = 0x2007;      // "Unknown key."
constexpr OlStatus kSimNoMemory = 0x2008;        // "Not enough memory for the frame buffer."
constexpr OlStatus kSimTimeout = 0x2009;         // "Acquisition timed out: no video signal."
constexpr OlStatus kSimBadSetup = 0x200A;        // why OLFG32_SIM_BOARDS gave no rig
// Any other non-zero status reads "Unknown status 0x<8 hex digits>."

extern "C" {

// Back to the default rig: nothing open or allocated, no failures, all counters 0.
OLSIM_EXPORT void olsimReset(void);
// The properties of default board `index` (from 0).
OLSIM_EXPORT void olsimDefaultBoard(int index, OlSimBoard* board);
// Installs `count` boards; refused (0) while a board or frame buffer is held, else 1.
OLSIM_EXPORT int olsimSetBoards(const OlSimBoard* boards, int count);
// After `after` more successful calls of kind `call`, every call of that kind returns
// `status` (0: works again).
OLSIM_EXPORT void olsimFailCall(OlSimCall call, OlStatus status, uint32_t after);
// Calls of kind `call` made since the reset, failed ones included.
OLSIM_EXPORT uint32_t olsimCallCount(OlSimCall call);
// Board handles and frame buffers held right now.
OLSIM_EXPORT uint32_t olsimHeldBoards(void);
OLSIM_EXPORT uint32_t olsimHeldFrames(void);
// Frames acquired since the reset; the last one acquired has this number.
OLSIM_EXPORT uint32_t olsimFramesAcquired(void);
// Byte `byte` of pixel (x, y) (0-based) of frame number `frame` (from 1):
//   (x*x + 3*y*y + 7*x*y + 13*frame*(x + 1) + 29*y + 17*frame + 101*byte) mod 251
OLSIM_EXPORT uint8_t olsimPattern(uint32_t frame, uint32_t x, uint32_t y, uint32_t byte);
}

#endif
