// Our declarations of what lvcapture calls in Leutron's library DSY_MS32 and in the sequencer
// module "Daseq32.dll" that the library loads: three classes, the functions the library exports
// by ordinal, and the module's numbered entries. Windows builds bind them to the library through
// an import library made from dsy_ms32.def; Linux builds link the simulation in sim/.
#ifndef MEXPLUGINS_LEUTRON_DSY_MS32_H
#define MEXPLUGINS_LEUTRON_DSY_MS32_H

#include <windows.h>

#include <cstdint>

#include "lv_records.h"

#if defined(_WIN32)
#define LV_CALL __cdecl
#else
#define LV_CALL
#endif

class LvDsyApplication;

// Entries of the sequencer module, by number. Each takes the application object first.
enum LvSeqEntry {
    kSeqStart = 2,
    kSeqStop = 3,
    kSeqIsRunning = 5,
    kSeqImagePosition = 6,
    kSeqOp9 = 9,
    kSeqContinue = 10,
    kSeqPrepare = 11,
    kSeqSetParameter = 12,
    kSeqGetParameter = 13,
    kSeqOp14 = 14,
    kSeqOp15 = 15,
    kSeqEntryCount = 16
};

// A module entry as the library stores it; call it through the matching type below.
typedef void(LV_CALL* LvSeqProc)(void);
typedef int(LV_CALL* LvSeqAppProc)(LvDsyApplication* app);
typedef int(LV_CALL* LvSeqPositionProc)(LvDsyApplication* app, WORD index, DWORD* x, DWORD* y);
typedef int(LV_CALL* LvSeqSetParameterProc)(LvDsyApplication* app, const char* name, DWORD value, int flags);
typedef int(LV_CALL* LvSeqGetParameterProc)(LvDsyApplication* app, const char* name, DWORD* value, int flags);
typedef int(LV_CALL* LvSeqIntProc)(LvDsyApplication* app, int value);

// A sequencer application: the library loads the named module for it and keeps the
// configuration record the sequencer runs with.
class LvDsyApplication {
public:
    explicit LvDsyApplication(char* moduleName);
    ~LvDsyApplication();
    LvDsyApplication(const LvDsyApplication&) = delete;
    LvDsyApplication& operator=(const LvDsyApplication&) = delete;

    virtual int UserFunction(int code, DWORD a, DWORD b);

    int SetConfig(void* config);
    int GetConfig(void* config);
    // 0: the sequence described by the last SetConfig is set up.
    int Activate(void* reserved);

protected:
    // The module's entries indexed by number; null when the module was not loaded.
    const LvSeqProc* seqEntries;
    // What Start and Stop give when the module is missing.
    WORD loadStatus;

private:
    void* library_;
};

// A region of an image buffer (the first 135 bytes are its region block).
class LvROI {
public:
    LvROI();
    ~LvROI();
    LvROI(const LvROI&) = delete;
    LvROI& operator=(const LvROI&) = delete;

    int SetTargetBuffer(WORD target);
    int SetDIBMode(int mode);
    int SetColorFormat(BYTE format);
    int SetDimension(DWORD width, DWORD height);
    // Moves the region to (x, y) of its buffer; the start offset follows.
    int SetStartPosition(DWORD x, DWORD y, BYTE plane, DWORD reserved1, DWORD reserved2);
    int SetROIInfo(_tagLvROIInfo* info);
    // Header of the region as a top-down bitmap: its height is negative.
    BITMAPINFO* GetBitmapInfo();
    int SaveDIB(char* fileName);

    _tagLvROIInfo info;

private:
    void* library_;
};

// A grabber board as the library lists it; the library owns these objects.
class LvGrabberNode {
public:
    virtual const char* GetBoardName();
    // Reserves `size` bytes of sequence memory on the board; 0 when reserved.
    virtual int ReserveSequenceMemory(DWORD size, DWORD* available, DWORD* allocated, int flags);

    WORD GetConnectedMonitor(WORD which);
    int GetConnectionInfo(WORD connection, LvROI* region, BYTE full);
    WORD GetNrFreeConnectorEx(WORD cameraId);
    int GetFreeConnectorInfoEx(WORD cameraId, _tagLvConnectionInfo* records);

protected:
    LvGrabberNode() = default;
    ~LvGrabberNode() = default;
};

// Board information block of ordinal 2118.
#pragma pack(push, 1)
struct LvBoardInfo {
    uint8_t reserved0[22];
    uint16_t boardType;  // 22
    uint8_t reserved24[20];
};
#pragma pack(pop)
static_assert(sizeof(LvBoardInfo) == 44, "board information block");

// Functions of DSY_MS32 that are exported by ordinal only; the names are ours.
extern "C" {
int LV_CALL DsyRescanSystem(void);                                   // 423
int LV_CALL DsyGetCameraType(WORD index, CameraTypeRecord* record);  // 412: non-zero past the end
LvGrabberNode* LV_CALL DsyGetGrabberNode(WORD index);                // 411: null past the end
WORD LV_CALL DsyOpenGrabber(WORD nodeIndex);                         // 2000: grabber handle
LvGrabberNode* LV_CALL DsyGetGrabberNodeOf(WORD handle);             // 2144
int LV_CALL DsyGetBoardInfo(WORD handle, void* block, int flags);    // 2118
WORD LV_CALL DsyGetBoardInfoA(WORD handle, WORD port);               // 2013
WORD LV_CALL DsyGetBoardInfoB(WORD handle, WORD port);               // 2011
int LV_CALL DsyGetErrorText(int code, char* buffer, int size);       // 2142
}

// Address of a region's buffer from the 32-bit base of its region block: the address itself on
// 32-bit Windows; where addresses are wider (Linux, 64-bit Windows) the simulation stores a
// handle there.
#if defined(_WIN32) && !defined(_WIN64)
inline unsigned char* LvBufferAddress(uint32_t base) {
    return reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(base));
}
#else
unsigned char* LvBufferAddress(uint32_t base);
#endif

#endif
