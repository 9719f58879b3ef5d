#include "leutron_grabber.h"

#include <cstring>
#include <new>

// The base versions do nothing and answer 0, which is not kStatusOk (1). LeutronGrabber overrides
// them all except Spare.
int GrabberDevice::Open() {
    return 0;
}
int GrabberDevice::Close() {
    return 0;
}
int GrabberDevice::Spare(int) {
    return 0;
}
int GrabberDevice::Grab() {
    return 0;
}
int GrabberDevice::Configure(int32_t*, WORD, int32_t) {
    return 0;
}
void GrabberDevice::GetFrame(WORD, unsigned char**, DWORD*, BITMAPINFO**) {}

LeutronGrabber::LeutronGrabber()
    : status(0),
      application(nullptr),
      boardCount(0),
      shutterTime(100000),
      discovery(-1),
      fixedWaitLimitMs(0),
      boardMemory(0) {
    std::memset(&boards, 0, sizeof boards);
    std::memset(&camera, 0, sizeof camera);
    std::memset(&config, 0, sizeof config);
    // The library allocates as it sets up; no exception may leave for the host. Without an
    // application the grabber reports the out-of-memory status at Open.
    try {
        application = new HighSpeedShutterApp;
        discovery = DiscoverBoards(boards, &camera);
        boardCount = boards.count;
        FillSequenceConfig(application, &config, boards.entries, boards.count);
    } catch (const std::bad_alloc&) {
        // Still null if the allocation itself threw, and deleting null does nothing.
        delete application;
        application = nullptr;
        discovery = -1;
    }
}

LeutronGrabber::~LeutronGrabber() {
    delete application;
}

int LeutronGrabber::SetupStatus() {
    // Tested first, because a failed construction also leaves discovery at -1 and would otherwise
    // be reported as a missing grabber.
    if (application == nullptr) return kStatusOutOfMemory;
    if (discovery != 1 || boards.matching < 2 || boards.matching > kMaxBoards) return kStatusNoSuchGrabber;
    return kStatusOk;
}

// Works from `config`, so region and image count must be set before the call. Entry 1 exists only
// once SetupStatus has passed.
int LeutronGrabber::ReserveStatus() {
    DWORD available = 0, allocated = 0;
    int rc;
    try {
        rc = ReserveSequenceBuffer(config, boards.entries[1].node, &available, &allocated);
    } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
    }
    // A report of 0 keeps the size learned earlier.
    if (available != 0) boardMemory = available;
    return rc == 0 ? kStatusOk : kStatusOutOfMemory;
}

DWORD LeutronGrabber::WaitLimitFor(uint32_t images, int32_t shutterUs) {
    // The signed comparison gives a negative shutter time the frame period instead of a huge
    // unsigned value.
    const uint64_t perImageUs = shutterUs > static_cast<int32_t>(kFramePeriodUs) ? static_cast<uint64_t>(shutterUs)
                                                                                 : kFramePeriodUs;
    // Computed in 64 bits. 200 images at 40000 us take 8000 ms, giving a limit of 17000 ms; 2
    // images at 100000 us give 1400 ms, which is raised to 10000.
    const uint64_t ms = 2 * (images * perImageUs / 1000) + 1000;
    if (ms < kMinWaitLimitMs) return kMinWaitLimitMs;
    return ms > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<DWORD>(ms);
}

DWORD LeutronGrabber::WaitLimit() {
    if (fixedWaitLimitMs != 0) return fixedWaitLimitMs;
    if (application == nullptr) return kMinWaitLimitMs;
    // The library's record, read aside: ours may hold a set-up not handed over yet.
    SequenceConfig current;
    application->GetConfig(&current);
    return WaitLimitFor(current.imageCount, shutterTime);
}

int LeutronGrabber::Open() {
    int setup = SetupStatus();
    if (setup != kStatusOk) return status = setup;
    int32_t W, H;
    FullFrameSize(camera, &W, &H);
    int32_t full[4] = {0, 0, W, H};
    SetRegion(&region, &config, camera, full);
    config.imageCount = 2;
    status = ReserveStatus();
    if (status != kStatusOk) return status;
    application->SetConfig(&config);
    status = application->Activate(nullptr);
    // The caller gets the general code while `status` keeps the library's own.
    if (status != 0) return kStatusActivation;
    application->SetExtEvent(0);
    application->SetFlowCtrlMode(0);
    application->FlashOff();
    application->SetShutterTime(static_cast<DWORD>(shutterTime));
    status = application->Prepare();
    if (status != 0) return kStatusStepRefused;
    return Grab();
}

int LeutronGrabber::Close() {
    if (application != nullptr) application->Stop();
    return kStatusOk;
}

int LeutronGrabber::Grab() {
    if (status != 0 || application == nullptr) return kStatusStepRefused;
    // A sequence already under way is neither restarted nor waited for.
    if (application->IsRunning()) return kStatusOk;
    status = application->Start();
    if (status != 0) return kStatusStepRefused;
    const DWORD started = GetTickCount();
    const DWORD limit = WaitLimit();
    // The unsigned tick difference stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 is
    // 32 ms.
    while (application->IsRunning()) {
        // A sequencer that never stops must not hold the host forever.
        if (GetTickCount() - started >= limit) {
            application->Stop();
            return kStatusStepRefused;
        }
        Sleep(0);
    }
    // Arms the next run. A failure here does not spoil the images just taken, so this call still
    // succeeds and the next Grab is refused.
    status = application->Prepare();
    application->SetShutterTime(static_cast<DWORD>(shutterTime));
    return kStatusOk;
}

int LeutronGrabber::Configure(int32_t* regionVector, WORD frames, int32_t shutter) {
    int setup = SetupStatus();
    if (setup != kStatusOk) return status = setup;
    // A region that lies wholly outside the frame would size a sequence of no pixels (or of
    // negative dimensions): refuse it before the sequencer is touched.
    int32_t W, H;
    FullFrameSize(camera, &W, &H);
    int32_t clamped[4] = {regionVector[0], regionVector[1], regionVector[2], regionVector[3]};
    ClampRegion(clamped, W, H);
    if (clamped[2] <= 0 || clamped[3] <= 0 || frames == 0 || frames > kMaxFramePairs) return kStatusWrongArguments;

    // A sequence the board has no memory for is refused before the current one is given up,
    // so that the grabber goes on as it was; so is one the board then refuses after all.
    const SequenceConfig before = config;
    _tagLvROIInfo regionBefore = region.info;
    const int32_t shutterBefore = shutterTime;
    auto refuse = [&](int refusal) {
        config = before;
        region.SetROIInfo(&regionBefore);
        if (shutterTime != shutterBefore) {
            shutterTime = shutterBefore;
            if (application->IsHighSpeedShutter()) application->SetShutterTime(static_cast<DWORD>(shutterBefore));
        }
        return refusal;
    };
    SetRegion(&region, &config, camera, regionVector);
    config.imageCount = static_cast<uint16_t>(frames * 2u);
    uint32_t size;
    if (!SequenceBufferSize(config, &size) || (boardMemory != 0 && size > boardMemory))
        return refuse(kStatusOutOfMemory);

    application->Start();
    application->Stop();
    shutterTime = shutter;
    if (application->IsHighSpeedShutter()) application->SetShutterTime(static_cast<DWORD>(shutter));
    if (ReserveStatus() != kStatusOk) return refuse(kStatusOutOfMemory);
    application->SetConfig(&config);
    status = application->Activate(nullptr);
    if (status != 0) return kStatusActivation;
    status = application->Prepare();
    if (status != 0) return kStatusStepRefused;
    return Grab();
}

void LeutronGrabber::GetFrame(WORD index, unsigned char** address, DWORD* pitch, BITMAPINFO** header) {
    *address = nullptr;
    *pitch = 0;
    *header = nullptr;
    if (application == nullptr) return;
    // Overwrites `config` with the library's record, so the region starts from the active
    // sequence.
    application->GetConfig(&config);
    region.SetROIInfo(&config.roi);
    DWORD x = 0, y = 0;
    application->GetImagePosition(index, &x, &y);
    // Must come before startOffset and the header are read, since moving the region updates the
    // offset.
    region.SetStartPosition(x, y, 0, 0, 0);
    unsigned char* base = LvBufferAddress(region.info.bufferBase);
    *address = base != nullptr ? base + region.info.startOffset : nullptr;
    *pitch = region.info.pitch;
    *header = region.GetBitmapInfo();
}

// Counts single images, not pairs: Configure with 3 frames asks for 6. It also refreshes `config`
// from the library.
int LeutronGrabber::SequenceImages() {
    if (application == nullptr) return 0;
    application->GetConfig(&config);
    return config.imageCount;
}
