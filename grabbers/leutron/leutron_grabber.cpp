#include "leutron_grabber.h"

#include <cstring>
#include <new>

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
      application(new (std::nothrow) HighSpeedShutterApp),
      boardCount(0),
      shutterTime(100000),
      discovery(-1),
      waitLimitMs(kDefaultWaitLimitMs) {
    std::memset(&boards, 0, sizeof boards);
    std::memset(&camera, 0, sizeof camera);
    discovery = DiscoverBoards(boards, &camera);
    boardCount = boards.count;
    FillSequenceConfig(application, &config, boards.entries, boards.count);
}

LeutronGrabber::~LeutronGrabber() {
    delete application;
}

int LeutronGrabber::SetupStatus() {
    if (application == nullptr) return kStatusOutOfMemory;
    if (discovery != 1 || boards.matching < 2 || boards.matching > kMaxBoards) return kStatusNoSuchGrabber;
    return kStatusOk;
}

int LeutronGrabber::ReserveStatus() {
    DWORD available = 0, allocated = 0;
    int rc = ReserveSequenceBuffer(config, boards.entries[1].node, &available, &allocated);
    return rc == 0 ? kStatusOk : kStatusOutOfMemory;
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
    if (application->IsRunning()) return kStatusOk;
    status = application->Start();
    if (status != 0) return kStatusStepRefused;
    const DWORD started = GetTickCount();
    while (application->IsRunning()) {
        // A sequencer that never stops must not hold the host forever.
        if (GetTickCount() - started >= waitLimitMs) {
            application->Stop();
            return kStatusStepRefused;
        }
        Sleep(0);
    }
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
    if (clamped[2] <= 0 || clamped[3] <= 0) return kStatusWrongArguments;

    application->Start();
    application->Stop();
    shutterTime = shutter;
    if (application->IsHighSpeedShutter()) application->SetShutterTime(static_cast<DWORD>(shutter));
    SetRegion(&region, &config, camera, regionVector);
    config.imageCount = static_cast<uint16_t>(frames * 2u);
    status = ReserveStatus();
    if (status != kStatusOk) return status;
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
    application->GetConfig(&config);
    region.SetROIInfo(&config.roi);
    DWORD x = 0, y = 0;
    application->GetImagePosition(index, &x, &y);
    region.SetStartPosition(x, y, 0, 0, 0);
    unsigned char* base = LvBufferAddress(region.info.bufferBase);
    *address = base != nullptr ? base + region.info.startOffset : nullptr;
    *pitch = region.info.pitch;
    *header = region.GetBitmapInfo();
}

int LeutronGrabber::SequenceImages() {
    if (application == nullptr) return 0;
    application->GetConfig(&config);
    return config.imageCount;
}
