// Records that lvcapture exchanges with the Leutron library DSY_MS32 and its sequencer module:
// byte-packed and little-endian, every field at a fixed byte offset. Bytes we do not interpret
// are kept as reserved filler so a record copied whole reaches the library unchanged.
#ifndef MEXPLUGINS_LEUTRON_LV_RECORDS_H
#define MEXPLUGINS_LEUTRON_LV_RECORDS_H

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// One camera type of the library's list (ordinal 412).
struct CameraTypeRecord {
    char name[31];             // 0: NUL-ended
    uint16_t id;               // 31
    uint8_t reserved33[12];    // 33
    float activeStart;         // 45: start time of the active part of a line, seconds
    float activeEnd;           // 49: end time of the active part of a line, seconds
    uint8_t reserved53[9];     // 53
    uint16_t firstActiveLine;  // 62
    uint16_t endActiveLines;   // 64: exclusive
    uint8_t reserved66[124];   // 66
    float pixelClock;          // 190: MHz, so seconds x 1000000 x clock counts pixels
    uint8_t reserved194[9];    // 194
};

// One free connector of a grabber node (GetFreeConnectorInfoEx fills an array of them).
struct _tagLvConnectionInfo {
    char name[99];  // 0: NUL-ended
    uint16_t id;    // 99
    uint8_t reserved101;
};

// The first 135 bytes of a region object (LvROI). Offsets 8 to 24 hold the region's position
// (x, y) and pixel format in the library's own layout; the plug-in does not read them.
struct _tagLvROIInfo {
    uint32_t width;          // 0
    uint32_t height;         // 4
    uint8_t private8[17];    // 8
    uint32_t startOffset;    // 25: bytes from the buffer base to the region's first pixel
    uint8_t private29[13];   // 29
    uint32_t pitch;          // 42: bytes per line
    uint8_t private46[53];   // 46
    uint32_t bufferBase;     // 99: address of the buffer (a handle in the Linux simulation)
    uint8_t private103[32];  // 103
};

// One board of a sequence.
struct SequenceBoardRecord {
    uint16_t handle;     // 0
    uint16_t connector;  // 2
    uint16_t port;       // 4: as the library gives it; read by the application
    uint8_t reserved6[8];
};

const int kSequenceBoardSlots = 32;

// The sequencer's configuration record.
struct SequenceConfig {
    uint16_t size;                                    // 0: 769
    uint16_t handle;                                  // 2: grabber handle of board entry 1
    uint8_t one4;                                     // 4
    uint16_t allBits5;                                // 5: 0xFFFF
    uint8_t reserved7[2];                             // 7
    uint16_t imageCount;                              // 9
    uint16_t two11;                                   // 11
    uint16_t mode13;                                  // 13: 0 grabber, 1 live window
    uint16_t continueMode;                            // 15
    uint32_t frameEvent;                              // 17: event signalled per acquired cycle (live window)
    uint32_t sixteen21;                               // 21
    uint16_t zero25;                                  // 25
    uint16_t continueAfterDraw;                       // 27
    uint8_t reserved29[16];                           // 29
    char appName[128];                                // 45: NUL-ended; the byte at 172 is always 0
    uint16_t format173;                               // 173: 0x8066
    uint16_t format175;                               // 175: 0x8066
    uint16_t one177;                                  // 177
    uint16_t zero179;                                 // 179
    uint8_t reserved181;                              // 181
    _tagLvROIInfo roi;                                // 182
    uint16_t boardCount;                              // 317
    SequenceBoardRecord boards[kSequenceBoardSlots];  // 319
    uint16_t cameras;                                 // 767
};

#pragma pack(pop)

static_assert(sizeof(CameraTypeRecord) == 203, "camera type record");
static_assert(offsetof(CameraTypeRecord, name) == 0, "camera name");
static_assert(offsetof(CameraTypeRecord, id) == 31, "camera id");
static_assert(offsetof(CameraTypeRecord, activeStart) == 45, "line active start");
static_assert(offsetof(CameraTypeRecord, activeEnd) == 49, "line active end");
static_assert(offsetof(CameraTypeRecord, firstActiveLine) == 62, "first active line");
static_assert(offsetof(CameraTypeRecord, endActiveLines) == 64, "end of active lines");
static_assert(offsetof(CameraTypeRecord, pixelClock) == 190, "pixel clock");

static_assert(sizeof(_tagLvConnectionInfo) == 102, "connection record");
static_assert(offsetof(_tagLvConnectionInfo, name) == 0, "connector name");
static_assert(offsetof(_tagLvConnectionInfo, id) == 99, "connector id");

static_assert(sizeof(_tagLvROIInfo) == 135, "region block");
static_assert(offsetof(_tagLvROIInfo, width) == 0, "region width");
static_assert(offsetof(_tagLvROIInfo, height) == 4, "region height");
static_assert(offsetof(_tagLvROIInfo, startOffset) == 25, "region start offset");
static_assert(offsetof(_tagLvROIInfo, pitch) == 42, "region pitch");
static_assert(offsetof(_tagLvROIInfo, bufferBase) == 99, "region buffer base");

static_assert(sizeof(SequenceBoardRecord) == 14, "board record");
static_assert(offsetof(SequenceBoardRecord, connector) == 2, "board connector");
static_assert(offsetof(SequenceBoardRecord, port) == 4, "board port");

static_assert(sizeof(SequenceConfig) == 769, "sequence configuration");
static_assert(offsetof(SequenceConfig, handle) == 2, "handle");
static_assert(offsetof(SequenceConfig, one4) == 4, "4");
static_assert(offsetof(SequenceConfig, allBits5) == 5, "5");
static_assert(offsetof(SequenceConfig, imageCount) == 9, "image count");
static_assert(offsetof(SequenceConfig, two11) == 11, "11");
static_assert(offsetof(SequenceConfig, mode13) == 13, "13");
static_assert(offsetof(SequenceConfig, continueMode) == 15, "continue mode");
static_assert(offsetof(SequenceConfig, frameEvent) == 17, "frame event");
static_assert(offsetof(SequenceConfig, sixteen21) == 21, "21");
static_assert(offsetof(SequenceConfig, zero25) == 25, "25");
static_assert(offsetof(SequenceConfig, continueAfterDraw) == 27, "27");
static_assert(offsetof(SequenceConfig, appName) == 45, "application name");
static_assert(offsetof(SequenceConfig, appName) + sizeof(SequenceConfig::appName) - 1 == 172, "name end");
static_assert(offsetof(SequenceConfig, format173) == 173, "173");
static_assert(offsetof(SequenceConfig, format175) == 175, "175");
static_assert(offsetof(SequenceConfig, one177) == 177, "177");
static_assert(offsetof(SequenceConfig, zero179) == 179, "179");
static_assert(offsetof(SequenceConfig, roi) == 182, "region block");
static_assert(offsetof(SequenceConfig, roi) + offsetof(_tagLvROIInfo, height) == 186, "region height");
static_assert(offsetof(SequenceConfig, roi) + offsetof(_tagLvROIInfo, pitch) == 224, "line pitch");
static_assert(offsetof(SequenceConfig, boardCount) == 317, "board count");
static_assert(offsetof(SequenceConfig, boards) == 319, "board records");
static_assert(offsetof(SequenceConfig, cameras) == 767, "cameras");

#endif
