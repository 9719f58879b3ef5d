// The live window of the "live" command: a window that shows the camera's images as the
// sequencer acquires them, a display thread that draws every acquired cycle, and the mouse and
// key actions (start, continue, stop and re-arm, shutter time, image of the pair, snapshots).
//
// The window thread (the host's) runs the message loop and every handler; the display thread
// runs from StartLive to StopLive. Events order the display thread's work. What both threads
// touch besides the sequencer (the region object and the record) is serialised by one lock,
// an auto-reset event, so that the same code holds on Windows and over the Linux layer.
#include "live_window.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "board_setup.h"
#include "dsy_ms32.h"
#include "sequencer_app.h"

namespace {

const char kMainClass[] = "LvSampleMain";
const char kChildClass[] = "LvSampleChild";
const char kTitle[] = "Sequencer Dral sample";
const int kBoardCapacity = 8;

// Process-wide state of the live window.
HWND mainWindow = nullptr;
int destroyed = 0;
HighSpeedShutterApp* app = nullptr;
SequenceConfig record;
CameraTypeRecord camera;
BoardList<kBoardCapacity> boards;
LvROI region;
HANDLE stopEvent = nullptr;
HANDLE frameEvent = nullptr;
HANDLE restartEvent = nullptr;
HANDLE displayThread = nullptr;
int ntFamily = 1;
std::atomic<int> displayIndex{0};
int snapshotCounter = 1;
std::string prefix;
DWORD shutterTime = 40000;
std::atomic<DWORD> extEventValue{0};
DWORD flowCtrlModeValue = 0;
int flash = 0;
DWORD resetDelay = 0;
char messageText[1024];
// Serialises the region object and the record between drawing and snapshots.
HANDLE regionLock = nullptr;

class RegionGuard {
public:
    RegionGuard() { WaitForSingleObject(regionLock, INFINITE); }
    ~RegionGuard() { SetEvent(regionLock); }
    RegionGuard(const RegionGuard&) = delete;
    RegionGuard& operator=(const RegionGuard&) = delete;
};

// Board discovery, live form: failure also when the sequence's board (entry 1) is missing or
// more matching boards are present than the list holds. The reason goes to `why`.
bool DiscoverLiveBoards(std::string* why) {
    boards.count = 0;
    if (DiscoverBoards(boards, &camera) != 1) {
        *why = std::string("a ") + kBoardName + " board has no free connector for the camera";
        return false;
    }
    if (boards.matching < 2) {
        *why = std::string("two ") + kBoardName + " boards are needed, " + std::to_string(boards.matching) + " found";
        return false;
    }
    if (boards.matching > kBoardCapacity) {
        *why = "more than " + std::to_string(kBoardCapacity) + " " + kBoardName + " boards";
        return false;
    }
    return true;
}

// The window stays empty when it cannot run the rig: its title says why.
void ShowUnusable(const std::string& why) {
    SetWindowTextA(mainWindow, (std::string(kTitle) + ": " + why).c_str());
}

void FillLiveSequenceConfig() {
    record.allBits5 = 0xFFFF;
    record.handle = boards.entries[1].handle;
    record.one4 = 1;
    record.format173 = 0x8066;
    record.format175 = 0x8066;
    record.boardCount = static_cast<uint16_t>(boards.count);
    for (int b = 0; b < boards.count; ++b) {
        record.boards[b].handle = boards.entries[b].handle;
        record.boards[b].connector = boards.entries[b].connector;
    }
    record.one177 = 1;
    record.imageCount = 2;
    record.two11 = 2;
    record.mode13 = 1;
    record.continueMode = 1;
    record.zero25 = 0;
    record.continueAfterDraw = 1;
    record.sixteen21 = 16;
    // Win32 handles are 32-bit values; so are this layer's on Linux.
    record.frameEvent = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frameEvent));
}

// The full frame at (0, 0), through a region object made for the purpose.
void SetLiveRegion() {
    LvROI full;
    if (LvGrabberNode* node = DsyGetGrabberNode(0)) {
        WORD connection = node->GetConnectedMonitor(0);
        node->GetConnectionInfo(connection, &full, 1);
    }
    int32_t width, height;
    FullFrameSize(camera, &width, &height);
    full.SetTargetBuffer(4);
    full.SetDimension(static_cast<DWORD>(width), static_cast<DWORD>(height));
    full.SetDIBMode(1);
    full.SetStartPosition(0, 0, 0, 0, 0);
    full.SetColorFormat(3);
    std::memcpy(&record.roi, &full.info, sizeof record.roi);
    record.zero179 = 0;
}

void ShowBufferWarning(DWORD requested, DWORD available, DWORD allocated) {
    if (ntFamily == 0) {
        if (requested <= available) return;
        DWORD rounded = (requested + 0x10000u) & ~0xFFFFu;
        std::snprintf(messageText, sizeof messageText,
                      "The actual buffer size is 0x%X.\nIt cannot be changed during runtime.\nTo acquire the sequence "
                      "as it is configured, you need to set in system.ini:\n\n[Leutron Vision]\nDMASize=%X\n\nand "
                      "reboot.",
                      static_cast<unsigned>(available), static_cast<unsigned>(rounded));
    } else {
        std::snprintf(messageText, sizeof messageText,
                      "Could not allocate the buffer for the sequence acquisition.\nThe actual buffer size is "
                      "0x%X.\n0x%X bytes were requested.\nNot all the images will be acquired.",
                      static_cast<unsigned>(allocated), static_cast<unsigned>(requested));
    }
    MessageBoxA(mainWindow, messageText, "Warning", MB_ICONERROR | MB_OK);
}

void DrawImage(int index) {
    DWORD x = 0, y = 0;
    app->GetImagePosition(static_cast<WORD>(index), &x, &y);
    RegionGuard guard;
    region.SetStartPosition(x, y, 0, 0, 0);
    unsigned char* base = LvBufferAddress(region.info.bufferBase);
    if (base == nullptr) return;
    HDC dc = GetDC(mainWindow);
    if (dc == nullptr) return;
    SetDIBitsToDevice(dc, 0, 0, region.info.width, region.info.height, 0, 0, 0, region.info.height,
                      base + region.info.startOffset, region.GetBitmapInfo(), DIB_RGB_COLORS);
    ReleaseDC(mainWindow, dc);
}

DWORD WINAPI LiveDisplayThread(LPVOID) {
    HANDLE events[3] = {stopEvent, frameEvent, restartEvent};
    for (;;) {
        DWORD which = WaitForMultipleObjects(3, events, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0) return 0;
        if (which == WAIT_OBJECT_0 + 2) {
            ResetEvent(restartEvent);
            ResetEvent(frameEvent);
            continue;
        }
        if (which != WAIT_OBJECT_0 + 1) return 1;
        ResetEvent(frameEvent);
        DrawImage(displayIndex);
        uint16_t continueAfterDraw, continueMode;
        {
            RegionGuard guard;
            continueAfterDraw = record.continueAfterDraw;
            continueMode = record.continueMode;
        }
        if (continueAfterDraw != 1 || extEventValue != 0) continue;
        if (app->IsSeqPaused()) {
            int result = app->Continue();
            // The paused mode-2 loop also ends when the window stops the display.
            while (continueMode == 2 && result != 0 && app->IsRunning() &&
                   WaitForSingleObject(stopEvent, 0) != WAIT_OBJECT_0) {
                Sleep(0);
                result = app->Continue();
            }
        } else {
            app->Continue();
        }
    }
}

void CloseIfOpen(HANDLE& handle) {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
}

void StopLive() {
    if (app != nullptr && app->IsRunning()) app->Stop();
    if (displayThread != nullptr) {
        SetEvent(stopEvent);
        if (WaitForSingleObject(displayThread, 1000) != WAIT_OBJECT_0) TerminateThread(displayThread, 0);
    }
    delete app;
    app = nullptr;
    CloseIfOpen(displayThread);
    CloseIfOpen(stopEvent);
    CloseIfOpen(frameEvent);
    CloseIfOpen(restartEvent);
}

void ApplyLiveSettings() {
    extEventValue = app->SetExtEvent(extEventValue);
    flowCtrlModeValue = app->SetFlowCtrlMode(flowCtrlModeValue);
    resetDelay = app->GetCamRstDelay();
    shutterTime = app->SetShutterTime(shutterTime);
    if (flash)
        app->FlashOn();
    else
        app->FlashOff();
}

void RearmLive() {
    ApplyLiveSettings();
    app->Prepare();
    SetEvent(restartEvent);
}

void StartLive() {
    StopLive();
    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
    ntFamily = version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? 0 : 1;
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    frameEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    restartEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::memset(&record, 0, sizeof record);
    record.size = sizeof record;

    std::string why;
    if (!DiscoverLiveBoards(&why)) {
        ShowUnusable(why);
        return;
    }
    FillLiveSequenceConfig();
    SetLiveRegion();

    app = new (std::nothrow) HighSpeedShutterApp;
    if (app == nullptr) {
        ShowUnusable("out of memory");
        return;
    }

    DWORD requested = 0, available = 0, allocated = 0;
    uint32_t size;
    if (SequenceBufferSize(record, &size)) requested = size;
    if (ReserveSequenceBuffer(record, DsyGetGrabberNodeOf(record.handle), &available, &allocated) != 0)
        ShowBufferWarning(requested, available, allocated);

    if (record.continueMode != 0) displayThread = CreateThread(nullptr, 0, LiveDisplayThread, nullptr, 0, nullptr);

    app->SetConfig(&record);
    int rc = app->Activate(nullptr);
    if (rc != 0) {
        DsyGetErrorText(rc, messageText, sizeof messageText);
        MessageBoxA(mainWindow, messageText, "Dral Activation Error", MB_ICONERROR | MB_OK);
        return;
    }
    {
        RegionGuard guard;
        app->GetConfig(&record);
        region.SetROIInfo(&record.roi);
    }
    RearmLive();
}

void OnLeftClick() {
    if (app == nullptr) return;
    if (app->IsRunning())
        app->Continue();
    else
        app->Start();
}

void OnRightClick() {
    if (app == nullptr || !app->IsRunning()) return;
    app->Stop();
    RearmLive();
}

// Saves the image shown under the next snapshot name. The bitmap is written under a temporary
// name beside it and renamed only once complete, so the final name never holds a partial file,
// and a symbolic link there is replaced rather than written through. A failure is reported and
// the number stays for the next try.
void SaveSnapshot() {
    // The prefix is plain text, whatever characters it holds; the name grows as needed.
    const std::string numbered = prefix + std::to_string(snapshotCounter);
    const std::string name = numbered + ".bmp";
    // Beside the final name, and still ending in ".bmp" for the library's sake.
    const std::string partial = numbered + ".partial.bmp";
    // Whatever lies at the temporary name (a link among them) is ours to remove.
    DeleteFileA(partial.c_str());
    std::vector<char> fileName(partial.begin(), partial.end());
    fileName.push_back('\0');
    int saved;
    {
        RegionGuard guard;
        app->GetConfig(&record);
        region.SetROIInfo(&record.roi);
        DWORD x = 0, y = 0;
        app->GetImagePosition(static_cast<WORD>(displayIndex.load()), &x, &y);
        region.SetStartPosition(x, y, 0, 0, 0);
        saved = region.SaveDIB(fileName.data());
    }
    if (saved == 0 && MoveFileExA(partial.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ++snapshotCounter;
        return;
    }
    DeleteFileA(partial.c_str());
    std::snprintf(messageText, sizeof messageText,
                  "The snapshot could not be saved as %s.\nCheck that the folder exists, can be written and has "
                  "room, and that the name is not too long.",
                  name.c_str());
    MessageBoxA(mainWindow, messageText, "Snapshot not saved", MB_ICONERROR | MB_OK);
}

void OnKey(WPARAM character) {
    if (app == nullptr) return;
    switch (character) {
        case ' ': displayIndex = 1 - displayIndex; break;
        case '+':
            if (shutterTime < 90000) shutterTime = app->SetShutterTime(shutterTime + 1000);
            break;
        case '-':
            if (shutterTime > 1000) shutterTime = app->SetShutterTime(shutterTime - 1000);
            break;
        case 's': SaveSnapshot(); break;
        default: break;
    }
}

// The procedure's work; MainProcedure keeps its exceptions from the window system's frames.
LRESULT MainWork(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SHOWWINDOW:
            StartLive();
            TileWindows(mainWindow, MDITILE_HORIZONTAL, nullptr, 0, nullptr);
            Sleep(100);
            OnLeftClick();
            break;
        case WM_CHAR: OnKey(wParam); break;
        case WM_LBUTTONDOWN: OnLeftClick(); break;
        case WM_RBUTTONDOWN: OnRightClick(); break;
        case WM_DESTROY:
            StopLive();
            destroyed = 1;
            PostQuitMessage(0);
            return 0;
        default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK MainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        return MainWork(window, message, wParam, lParam);
    } catch (const std::bad_alloc&) {
        // No exception may cross the window system's or the host's frames: the user is told,
        // and the window goes on with what it has.
        if (message == WM_SHOWWINDOW) {
            try {
                ShowUnusable("out of memory");
            } catch (const std::bad_alloc&) {
            }
        }
        MessageBoxA(mainWindow, "Out of memory error", kTitle, MB_ICONERROR | MB_OK);
        if (message == WM_DESTROY) {
            destroyed = 1;
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK ChildProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        if (destroyed) DestroyWindow(window);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterLiveClass(const char* name, WNDPROC procedure) {
    // Window classes belong to the process: one an earlier load of the plug-in left names a
    // window procedure that went away with that load.
    UnregisterClassA(name, nullptr);
    WNDCLASSEXA windowClass;
    std::memset(&windowClass, 0, sizeof windowClass);
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = procedure;
    windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = name;
    windowClass.hIconSm = LoadIconA(nullptr, IDI_APPLICATION);
    RegisterClassExA(&windowClass);
}

}  // namespace

int RunLiveWindow(char* snapshotPrefix) {
    displayIndex = 0;
    snapshotCounter = 1;
    stopEvent = frameEvent = restartEvent = displayThread = nullptr;
    app = nullptr;
    prefix = snapshotPrefix != nullptr ? snapshotPrefix : "";
    regionLock = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    if (regionLock == nullptr) return kLiveWindowFailed;

    RegisterLiveClass(kMainClass, MainProcedure);
    // The child class is registered for other windows of the process; none is made here, and
    // the destroyed flag stays set once the main window is gone, so later children close.
    RegisterLiveClass(kChildClass, ChildProcedure);
    mainWindow = CreateWindowExA(0, kMainClass, kTitle, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                                 CW_USEDEFAULT, 640, 480, nullptr, nullptr, nullptr, nullptr);
    if (mainWindow == nullptr) {
        CloseIfOpen(regionLock);
        return kLiveWindowFailed;
    }
    ShowWindow(mainWindow, SW_SHOWNORMAL);
    UpdateWindow(mainWindow);

    MSG msg;
    std::memset(&msg, 0, sizeof msg);
    // GetMessageA's -1 (failure) ends the loop too, rather than spinning on it.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    mainWindow = nullptr;
    CloseIfOpen(regionLock);
    return static_cast<int>(msg.wParam);
}
