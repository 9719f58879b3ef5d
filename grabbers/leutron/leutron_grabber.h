// The grabber object behind "open", "grab" and "close": finds the boards, owns one sequencer
// application and one region object, and runs the library's configure, activate, prepare,
// start, wait and read-out steps. Everything it does is synchronous on the host's thread.
#ifndef MEXPLUGINS_LEUTRON_LEUTRON_GRABBER_H
#define MEXPLUGINS_LEUTRON_LEUTRON_GRABBER_H

#include <cstdint>

#include "board_setup.h"
#include "dsy_ms32.h"
#include "sequencer_app.h"

// Statuses of the grabber and the dispatcher (besides -1 for a refused sequencer step).
enum GrabberStatus {
    kStatusOk = 1,
    kStatusOutOfMemory = 1001,
    kStatusShutterNotProgrammable = 1002,
    kStatusActivation = 1003,
    kStatusAlreadyOpen = 1004,
    kStatusNotOpen = 1005,
    kStatusNoSuchGrabber = 1006,
    kStatusWrongArguments = 1007,
    kStatusNoLiveWindow = 1008,        // "live" could not make its window (no display)
    kStatusLiveWindowNotBuilt = 1009,  // "live" in a plug-in built without Xlib
    kStatusStepRefused = -1,
};

// The operations the dispatcher calls, in a fixed virtual order. The owner destroys the concrete
// object, never through this interface.
class GrabberDevice {
public:
    virtual int Open();
    virtual int Close();
    virtual int Spare(int value);
    virtual int Grab();
    // region: x, y, width, height, clamped in place; frames: image pairs; shutter: microseconds.
    virtual int Configure(int32_t* region, WORD frames, int32_t shutter);
    virtual void GetFrame(WORD index, unsigned char** address, DWORD* pitch, BITMAPINFO** header);

protected:
    GrabberDevice() = default;
    ~GrabberDevice() = default;
};

class LeutronGrabber final : public GrabberDevice {
public:
    static const int kMaxBoards = 4;
    // The most image pairs a sequence takes: twice as many images fit the record's 16-bit image
    // count. Configure is the one place that refuses more.
    static const WORD kMaxFramePairs = 0x7FFF;
    // How long Grab waits at least for the sequencer to stop before it gives up; a longer
    // sequence is given twice its exposure time and a second more (see WaitLimitFor).
    static const DWORD kMinWaitLimitMs = 10000;
    // Time of one full frame of the camera (25 frames a second).
    static const DWORD kFramePeriodUs = 40000;

    // The wait limit of a sequence of `images` images exposed `shutterUs` each: each image takes
    // the longer of the frame period and its exposure.
    static DWORD WaitLimitFor(uint32_t images, int32_t shutterUs);

    LeutronGrabber();
    ~LeutronGrabber();
    LeutronGrabber(const LeutronGrabber&) = delete;
    LeutronGrabber& operator=(const LeutronGrabber&) = delete;

    int Open() override;
    int Close() override;
    int Grab() override;
    int Configure(int32_t* region, WORD frames, int32_t shutter) override;
    void GetFrame(WORD index, unsigned char** address, DWORD* pitch, BITMAPINFO** header) override;

    // Images of the library's current sequence.
    int SequenceImages();

    // A fixed limit for tests (0: the limit follows the sequence again).
    void SetWaitLimit(DWORD milliseconds) { fixedWaitLimitMs = milliseconds; }
    // The limit the next Grab waits for the current sequence.
    DWORD WaitLimit();
    int Status() const { return status; }
    HighSpeedShutterApp* Application() { return application; }
    const SequenceConfig& Config() const { return config; }
    const BoardList<kMaxBoards>& Boards() const { return boards; }
    const CameraTypeRecord& Camera() const { return camera; }
    int BoardCount() const { return boardCount; }
    int ShutterTime() const { return shutterTime; }

private:
    // 1 when the set-up can run a sequence: an application, a complete discovery and two to
    // four matching boards (the sequence is bound to the second); else the failure status.
    int SetupStatus();
    // Reserves the sequence memory on board entry 1: 1, or 1001 when refused. Learns how much
    // sequence memory the board has.
    int ReserveStatus();

    int status;
    HighSpeedShutterApp* application;
    SequenceConfig config;
    BoardList<kMaxBoards> boards;
    CameraTypeRecord camera;
    LvROI region;
    int boardCount;
    int shutterTime;
    int discovery;
    DWORD fixedWaitLimitMs;
    // Sequence memory of the board, as it last reported it (0: not known yet).
    DWORD boardMemory;
};

#endif
