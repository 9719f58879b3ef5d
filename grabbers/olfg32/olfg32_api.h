// The calls olcapture makes into the board vendor's two imaging libraries, OLIMG32 (board list,
// opening, closing, board information, status texts) and OLFG32 (capabilities, source
// settings, frame buffers, acquisition), under names of our own. The Windows build binds each
// name to the vendor's ordinal through an import library made from olimg32.def or olfg32.def;
// on Linux sim/ implements them. Every call returns 0 for success and any other value for a
// failure, which olImgStatusText describes.
#ifndef MEXPLUGINS_OLFG32_API_H
#define MEXPLUGINS_OLFG32_API_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#if defined(MEXPLUGINS_VENDOR_LIBRARY)
#define OL_IMPORT
#else
#define OL_IMPORT __declspec(dllimport)
#endif
#define OL_CALL __stdcall
#else
#define OL_IMPORT
#define OL_CALL
#endif

using OlStatus = uint32_t;  // 0: success
using OlBoard = uint32_t;   // handle of an open board
using OlFrame = uint32_t;   // identifier of a frame buffer

// One record of the board list; the caller writes kOlBoardRecordSize into `recordSize` of every
// record before asking for the list.
struct OlBoardRecord {
    uint32_t recordSize;
    uint8_t reserved[8];
    char alias[20];  // NUL-ended; names the board to olImgOpenBoard
    char text[28];   // NUL-ended second text, listed after the alias
};
constexpr uint32_t kOlBoardRecordSize = 60;
static_assert(sizeof(OlBoardRecord) == kOlBoardRecordSize, "board list record is 60 bytes");
static_assert(offsetof(OlBoardRecord, recordSize) == 0, "record size at byte 0");
static_assert(offsetof(OlBoardRecord, reserved) == 4, "unread bytes at 4");
static_assert(offsetof(OlBoardRecord, alias) == 12, "alias at byte 12");
static_assert(offsetof(OlBoardRecord, text) == 32, "second text at byte 32");

constexpr uint32_t kOlBoardNameSize = 21;    // board name buffer, NUL included
constexpr uint32_t kOlStatusTextSize = 256;  // status text buffer, NUL included

// olImgBoardInfo keys.
constexpr uint32_t kOlInfoBoardName = 3;
// olFgCapability keys (32-bit values).
constexpr uint32_t kOlCapVideoSources = 1;
constexpr uint32_t kOlCapPixelDepth = 24;  // bytes per pixel
constexpr uint32_t kOlCapFrameTypes = 32;  // bit set of kOlFrame*
// olFgSourceSetting keys (32-bit values).
constexpr uint32_t kOlSetFrameType = 2;  // bit set of kOlFrame*
constexpr uint32_t kOlSetFrameWidth = 338;
constexpr uint32_t kOlSetFrameHeight = 339;

// Frame types.
constexpr uint32_t kOlFrameEven = 0x01;
constexpr uint32_t kOlFrameOdd = 0x02;
constexpr uint32_t kOlFrameNext = 0x04;
constexpr uint32_t kOlFieldEven = 0x08;
constexpr uint32_t kOlFieldOdd = 0x10;
constexpr uint32_t kOlFieldNext = 0x20;
constexpr uint32_t kOlNonInterlaced = 0x40;

// olFgAllocateFrame: one buffer, sized for the current source's frame.
constexpr uint32_t kOlOneFrame = 1;
constexpr uint32_t kOlSourceFrameSize = 65535;

extern "C" {

// OLIMG32.
OL_IMPORT OlStatus OL_CALL olImgReleaseBoard(OlBoard board);                                         // 10
OL_IMPORT OlStatus OL_CALL olImgCountBoards(uint32_t* count);                                        // 11
OL_IMPORT OlStatus OL_CALL olImgListBoards(OlBoardRecord* records, uint32_t bytes);                  // 12
OL_IMPORT OlStatus OL_CALL olImgStatusText(OlStatus status, char* text, uint32_t size);              // 13
OL_IMPORT OlStatus OL_CALL olImgOpenBoard(const char* alias, OlBoard* board);                        // 14
OL_IMPORT OlStatus OL_CALL olImgBoardInfo(OlBoard board, uint32_t key, void* value, uint32_t size);  // 16

// OLFG32.
OL_IMPORT OlStatus OL_CALL olFgCapability(OlBoard board, uint32_t key, void* value, uint32_t size);  // 100
OL_IMPORT OlStatus OL_CALL olFgAcquireFrame(OlBoard board, OlFrame frame);                           // 101
OL_IMPORT OlStatus OL_CALL olFgSourceSetting(OlBoard board, uint16_t source, uint32_t key,
                                             uint32_t* value);                  // 109
OL_IMPORT OlStatus OL_CALL olFgCurrentSource(OlBoard board, uint16_t* source);  // 110
OL_IMPORT OlStatus OL_CALL olFgAllocateFrame(OlBoard board, uint32_t count, uint32_t size,
                                             OlFrame* frame);               // 301
OL_IMPORT OlStatus OL_CALL olFgReleaseFrame(OlBoard board, OlFrame frame);  // 303
// Copies the rectangle (x, y 0-based) row after row, each pixel's bytes together.
OL_IMPORT OlStatus OL_CALL olFgCopyRect(OlBoard board, OlFrame frame, int32_t x, int32_t y, int32_t width,
                                        int32_t height, void* destination, uint32_t bytes);  // 307
}

#endif
