// Finding the boards and camera the plug-in is built for, filling the sequencer's configuration
// record, sizing the acquisition region, and reserving the memory that holds a whole sequence.
#ifndef MEXPLUGINS_LEUTRON_BOARD_SETUP_H
#define MEXPLUGINS_LEUTRON_BOARD_SETUP_H

#include <cstdint>

#include "dsy_ms32.h"
#include "sequencer_app.h"

extern const char kCameraTypeName[];   // "Leutron_LV1000_Slave"
extern const char kBoardName[];        // "PicPort Mono H4"
extern const char kConnectorPrefix[];  // "HiRose 0"

struct BoardEntry {
    LvGrabberNode* node;
    WORD handle;
    WORD connector;  // identifier of the board's "HiRose 0" connector
};

// Matching boards in discovery order; the sequence is bound to entry 1.
template <int N>
struct BoardList {
    static const int kCapacity = N;
    BoardEntry entries[N];
    int count;     // entries filled
    int matching;  // matching boards seen, also beyond the capacity
};

// Case-insensitive comparison of at most `n` characters of NUL-ended texts.
bool EqualNoCase(const char* a, const char* b, std::size_t n);

// Finds the camera type and the matching boards. Returns 1, or -1 as soon as a matching board has
// no free connector for the camera (the count is then left as it was). At most `capacity`
// entries are filled; `matching` counts every matching board seen.
int DiscoverBoards(BoardEntry* entries, int capacity, int* count, int* matching, CameraTypeRecord* camera);

template <int N>
int DiscoverBoards(BoardList<N>& list, CameraTypeRecord* camera) {
    return DiscoverBoards(list.entries, N, &list.count, &list.matching, camera);
}

// Full frame of the camera type: width from the active line timing and the pixel clock, height
// from the active lines.
void FullFrameSize(const CameraTypeRecord& camera, int32_t* width, int32_t* height);

// The record of the grabber object: the library's record of `app` with the fixed fields and one
// board record per entry. The image count is left to the caller.
void FillSequenceConfig(SequencerApp* app, SequenceConfig* record, const BoardEntry* entries, int count);

// Clamps (x, y, width, height) in place to a width x height frame. Width and height may come
// out zero or negative (the region lies outside the frame).
void ClampRegion(int32_t region[4], int32_t frameWidth, int32_t frameHeight);

// Applies the clamped region to the region object and copies its region block into the record.
// Returns 1, or -1 (nothing changed) when the library has no grabber node.
int SetRegion(LvROI* roi, SequenceConfig* record, const CameraTypeRecord& camera, int32_t region[4]);

// Bytes to reserve for the sequence the record describes: one frame more for every whole 4 MiB.
// False when that does not fit 32 bits.
bool SequenceBufferSize(const SequenceConfig& record, uint32_t* size);

// Has `node` reserve the sequence memory. Returns the library's result (0: reserved) with the
// available and allocated sizes; -1 without asking the library when there is no node or the
// size does not fit 32 bits.
int ReserveSequenceBuffer(const SequenceConfig& record, LvGrabberNode* node, DWORD* available, DWORD* allocated);

#endif
