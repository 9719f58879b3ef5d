/*
 * Finds the frame grabber boards and camera type through the Leutron library and turns them into a
 * sequencer configuration with a region and a memory reservation. The handles and connectors
 * DiscoverBoards collects are what FillSequenceConfig copies into the record. SetRegion then adds
 * the region block, whose pitch and height, with the image count, give the size
 * ReserveSequenceBuffer asks for. The order matters: FillSequenceConfig clears the whole record,
 * so it has to run before SetRegion and before the caller sets the image count, and both must be
 * in place before memory is reserved.
 */
#include "board_setup.h"

#include <cmath>
#include <cstring>
#include <vector>

const char kCameraTypeName[] = "Leutron_LV1000_Slave";
const char kBoardName[] = "PicPort Mono H4";
const char kConnectorPrefix[] = "HiRose 0";

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The library's 16-bit pixel count of a line time.
uint16_t pixelCount(float seconds, float pixelClock) {
    // Adding 0.5 before truncating rounds a positive count to the nearest pixel: 0.00001 s at a
    // clock of 40 gives 400.
    double counts = std::trunc(static_cast<double>(seconds) * 1000000.0 * static_cast<double>(pixelClock) + 0.5);
    // Written as a negated test so that NaN is rejected too; the bound keeps the cast to int64_t
    // defined.
    if (!(std::fabs(counts) < 9.0e15)) return 0;  // not a count the library can mean
    // Keeps the low 16 bits, so 65537 becomes 1.
    return static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(counts)) & 0xFFFFu);
}

}  // namespace

bool EqualNoCase(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
        // Both texts end here, so nothing past the terminator is read.
        if (a[i] == '\0') return true;
    }
    return true;
}

int DiscoverBoards(BoardEntry* entries, int capacity, int* count, int* matching, CameraTypeRecord* camera) {
    DsyRescanSystem();

    // Stays 0xFFFF when no camera type matches, and the boards are then queried with that value.
    WORD cameraId = 0xFFFF;
    for (WORD i = 0;; ++i) {
        if (DsyGetCameraType(i, camera) != 0) break;
        camera->name[sizeof camera->name - 1] = '\0';
        // The size counts the terminator, so the whole name must match, not just its beginning.
        if (EqualNoCase(camera->name, kCameraTypeName, sizeof kCameraTypeName)) {
            cameraId = camera->id;
            break;
        }
        // Leaves before the 16-bit index wraps to 0, which would make the loop endless.
        if (i == 0xFFFF) break;
    }

    int j = 0;
    *matching = 0;
    for (WORD k = 0;; ++k) {
        LvGrabberNode* node = DsyGetGrabberNode(k);
        if (node == nullptr) break;
        const char* name = node->GetBoardName();
        if (name != nullptr && EqualNoCase(name, kBoardName, sizeof kBoardName)) {
            ++*matching;
            // Beyond the list's room the board is only counted; the caller refuses such a set-up.
            if (j < capacity) {
                entries[j].node = node;
                entries[j].handle = DsyOpenGrabber(k);
            }
            // Asked for boards beyond the capacity as well, so one of those can also end the
            // search with -1.
            WORD n = node->GetNrFreeConnectorEx(cameraId);
            if (n == 0) return -1;
            if (j < capacity) {
                std::vector<_tagLvConnectionInfo> connections(n);
                node->GetFreeConnectorInfoEx(cameraId, connections.data());
                for (const _tagLvConnectionInfo& c : connections) {
                    // Eight characters leave out the terminator, so this is a prefix test: "HiRose
                    // 01" matches too.
                    if (EqualNoCase(c.name, kConnectorPrefix, 8)) {
                        entries[j].connector = c.id;
                        break;
                    }
                }
            }
            ++j;
        }
        if (k == 0xFFFF) break;
    }
    *count = j < capacity ? j : capacity;
    return 1;
}

void FullFrameSize(const CameraTypeRecord& camera, int32_t* width, int32_t* height) {
    *width = static_cast<int32_t>(pixelCount(camera.activeEnd, camera.pixelClock)) -
             static_cast<int32_t>(pixelCount(camera.activeStart, camera.pixelClock));
    *height = static_cast<int32_t>(camera.endActiveLines) - static_cast<int32_t>(camera.firstActiveLine);
}

void FillSequenceConfig(SequencerApp* app, SequenceConfig* record, const BoardEntry* entries, int count) {
    std::memset(record, 0, sizeof *record);
    // Comes after the clearing and before the fixed fields, which therefore override whatever the
    // library's record holds.
    if (app != nullptr) app->GetConfig(record);
    record->size = sizeof(SequenceConfig);
    // Needs a second board; with fewer than two the handle is 0.
    record->handle = count > 1 ? entries[1].handle : 0;
    record->one4 = 1;
    record->format173 = 0x8066;
    record->format175 = 0x8066;
    const int boards = count < kSequenceBoardSlots ? count : kSequenceBoardSlots;
    record->boardCount = static_cast<uint16_t>(boards);
    for (int b = 0; b < boards; ++b) {
        record->boards[b].handle = entries[b].handle;
        record->boards[b].connector = entries[b].connector;
    }
    record->one177 = 1;
    record->zero179 = 0;
    record->allBits5 = 0xFFFF;
    record->sixteen21 = 16;
    record->two11 = 2;
    record->mode13 = 0;
    record->continueMode = 0;
    record->zero25 = 0;
    record->continueAfterDraw = 1;
}

// Works in 64 bits so that the sums cannot overflow. In a frame 640 wide, x = 600 with w = 100
// gives w = 40, and x = 700 gives w = -60.
void ClampRegion(int32_t region[4], int32_t frameWidth, int32_t frameHeight) {
    int64_t x = region[0], y = region[1], w = region[2], h = region[3];
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (w + x > frameWidth) w = frameWidth - x;
    if (h + y > frameHeight) h = frameHeight - y;
    auto to32 = [](int64_t v) {
        return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
    };
    region[0] = to32(x);
    region[1] = to32(y);
    region[2] = to32(w);
    region[3] = to32(h);
}

int SetRegion(LvROI* roi, SequenceConfig* record, const CameraTypeRecord& camera, int32_t region[4]) {
    LvGrabberNode* node = DsyGetGrabberNode(0);
    if (node == nullptr) return -1;
    WORD connection = node->GetConnectedMonitor(0);
    node->GetConnectionInfo(connection, roi, 1);
    roi->SetTargetBuffer(4);
    roi->SetDIBMode(1);
    int32_t W, H;
    FullFrameSize(camera, &W, &H);
    ClampRegion(region, W, H);
    roi->SetStartPosition(static_cast<DWORD>(region[0]), static_cast<DWORD>(region[1]), 0, 0, 0);
    roi->SetDimension(static_cast<DWORD>(region[2]), static_cast<DWORD>(region[3]));
    roi->SetColorFormat(3);
    // Copied last, so that the record receives the position, size and format set above.
    std::memcpy(&record->roi, &roi->info, sizeof record->roi);
    return 1;
}

bool SequenceBufferSize(const SequenceConfig& record, uint32_t* size) {
    const uint64_t F = static_cast<uint64_t>(record.roi.pitch) * record.roi.height;
    const uint64_t S = F * record.imageCount;
    // With 1 MiB frames and 10 images, S is 10 MiB, the shift gives 2, and the total is 12 MiB.
    const uint64_t total = S + (S >> 22) * F;
    if (total > UINT32_MAX) return false;
    *size = static_cast<uint32_t>(total);
    return true;
}

int ReserveSequenceBuffer(const SequenceConfig& record, LvGrabberNode* node, DWORD* available, DWORD* allocated) {
    *available = 0;
    *allocated = 0;
    uint32_t size;
    // The outputs are already zero here, so a caller that gets this -1 reads 0 for both sizes.
    if (node == nullptr || !SequenceBufferSize(record, &size)) return -1;
    return node->ReserveSequenceMemory(size, available, allocated, 1);
}
