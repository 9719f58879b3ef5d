// The OLIMG32 and OLFG32 calls of olfg32_api.h over a simulated rig, for builds on Linux: the
// plug-in above runs unchanged. Each call checks its handle and arguments the way a driver
// would, so a plug-in that passes a wrong value sees a failure status, not a crash.
#include "olfg32_sim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Simulates the boards in memory: one rig, made on first use, holds the installed boards, the open
// handles, the frame buffers, the injected failures and the call counters. Each library call first
// passes through enter, which counts it and may hand back an injected status, and then checks its
// arguments before it writes a result. A caller opens a board by alias, allocates a frame under
// the handle it got, acquires into that frame and copies a rectangle out. The olsim functions that
// set up or inspect the rig bypass enter, so they are not counted. The rig has no lock, so calls
// must come one at a time.
struct FrameBuffer {
    OlBoard board;
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    std::vector<uint8_t> bytes;
};

// A failure set for one kind of call. Status 0 means none is set, and `after` then has no effect.
struct Failure {
    OlStatus status = 0;
    uint32_t after = 0;
};

// `open` holds indexes into `boards`, and `frames` holds the handle each buffer was allocated
// under, so the board list must stay as it is while either map has entries.
struct Rig {
    std::vector<OlSimBoard> boards;
    std::map<OlBoard, size_t> open;  // handle -> board index
    std::map<OlFrame, FrameBuffer> frames;
    // Handles and frame numbers only count up, so a released one is not handed out again soon and
    // a stale one is not found in the maps.
    OlBoard nextHandle = 0x100;
    OlFrame nextFrame = 1;
    uint32_t framesAcquired = 0;
    Failure failures[kSimCallKinds];
    uint32_t calls[kSimCallKinds] = {};
    // Why the rig from the environment could not be made; reported by the board count.
    std::string setupProblem;
};

// Copies at most `limit` bytes of `text` and a NUL into `size` bytes, zero-padded.
void copyText(char* destination, size_t size, const char* text, size_t limit) {
    // The zero fill supplies the ending NUL, since at most size - 1 bytes are copied over it.
    // `size` must be at least 1, or size - 1 would wrap to a huge value.
    std::memset(destination, 0, size);
    size_t length = strnlen(text, limit < size - 1 ? limit : size - 1);
    std::memcpy(destination, text, length);
}

// Takes the limit from the array's own length, so a field filled to its last byte without a NUL is
// not read past its end.
template <size_t N>
void copyText(char* destination, size_t size, const char (&text)[N]) {
    copyText(destination, size, text, N);
}

// The boards OLFG32_SIM_BOARDS asks for: a whole number from 0 to kOlSimMaxBoards, one when
// unset. Anything else installs none and leaves the text that the board count reports.
uint32_t defaultBoardCount(std::string& problem) {
    const char* text = std::getenv("OLFG32_SIM_BOARDS");
    if (text == nullptr) return 1;
    uint32_t count = 0;
    // A variable that is set but empty is invalid; it counts neither as unset nor as 0.
    bool valid = text[0] != '\0';
    for (const char* c = text; valid && *c != '\0'; ++c) {
        valid = *c >= '0' && *c <= '9';
        if (valid) count = count * 10 + static_cast<uint32_t>(*c - '0');
        // Testing the limit after each digit keeps a long digit string from overflowing: count is
        // at most 999 before the next digit, so at most 9999 after it. "1000" fails at its fourth
        // digit, while "007" gives 7.
        valid = valid && count <= kOlSimMaxBoards;
    }
    if (valid) return count;
    problem = std::string("OLFG32_SIM_BOARDS is '") + text +
              "': the simulation installs a whole number of boards from 0 to " + std::to_string(kOlSimMaxBoards) + ".";
    return 0;
}

void resetRig(Rig& rig) {
    // Assigning a new rig also restarts the handle and frame numbers, so handles from before a
    // reset must not be used after it: a new board may get the same number.
    rig = Rig{};
    // The environment is read again on each reset, so a changed variable takes effect then.
    uint32_t count = defaultBoardCount(rig.setupProblem);
    rig.boards.resize(count);
    for (uint32_t k = 0; k < count; ++k) olsimDefaultBoard(static_cast<int>(k), &rig.boards[k]);
}

// The lambda fills a local rig through resetRig, which works on its argument and does not call
// rig(); calling it here would re-enter the initialization of the static.
Rig& rig() {
    static Rig instance = [] {
        Rig made;
        resetRig(made);
        return made;
    }();
    return instance;
}

// Counts the call and gives the status it is set to fail with, or 0.
OlStatus enter(OlSimCall call) {
    Rig& r = rig();
    ++r.calls[call];
    Failure& failure = r.failures[call];
    if (failure.status == 0) return 0;
    // With `after` = 2, two calls pass and bring it down to 0, and the third and later ones get
    // the status. A call that passes here uses up one count even if its arguments are refused
    // afterwards.
    if (failure.after > 0) {
        --failure.after;
        return 0;
    }
    return failure.status;
}

// Gives null for a handle that is not open. The pointer leads into the rig's board list and is
// good only until that list is replaced.
const OlSimBoard* boardOf(OlBoard handle) {
    Rig& r = rig();
    auto it = r.open.find(handle);
    return it == r.open.end() ? nullptr : &r.boards[it->second];
}

// A frame allocated under another handle is treated like an unknown one, even if both handles
// belong to the same board.
FrameBuffer* frameOf(OlBoard handle, OlFrame frame) {
    Rig& r = rig();
    auto it = r.frames.find(frame);
    return it == r.frames.end() || it->second.board != handle ? nullptr : &it->second;
}

}  // namespace

extern "C" {

// Removes the handle only. Frames allocated under it stay held until olFgReleaseFrame is called
// with the same handle number.
OlStatus olImgReleaseBoard(OlBoard board) {
    if (OlStatus injected = enter(kSimReleaseBoard)) return injected;
    if (rig().open.erase(board) == 0) return kSimBadHandle;
    return 0;
}

OlStatus olImgCountBoards(uint32_t* count) {
    if (OlStatus injected = enter(kSimCountBoards)) return injected;
    if (count == nullptr) return kSimBadArgument;
    // A rig that could not be set up fails here, and `count` is left as it was, so the caller
    // can't mistake this for a rig without boards.
    if (!rig().setupProblem.empty()) return kSimBadSetup;
    *count = static_cast<uint32_t>(rig().boards.size());
    return 0;
}

OlStatus olImgListBoards(OlBoardRecord* records, uint32_t bytes) {
    if (OlStatus injected = enter(kSimListBoards)) return injected;
    const std::vector<OlSimBoard>& boards = rig().boards;
    if (records == nullptr) return kSimBadArgument;
    // The buffer must have room for every board: three boards need 180 bytes. With no boards 0
    // bytes are enough, but a null pointer has already been refused.
    if (bytes < boards.size() * kOlBoardRecordSize) return kSimBufferTooSmall;
    // All record sizes are checked before the first record is written, so a refused call leaves
    // the whole list unchanged.
    for (const OlBoardRecord* record = records; record != records + boards.size(); ++record) {
        if (record->recordSize != kOlBoardRecordSize) return kSimBadArgument;
    }
    for (size_t k = 0; k < boards.size(); ++k) {
        // Fills the reserved bytes with a non-zero pattern, so a caller that takes them for zero
        // shows up.
        std::memset(records[k].reserved, 0xA5, sizeof records[k].reserved);
        copyText(records[k].alias, sizeof records[k].alias, boards[k].alias);
        copyText(records[k].text, sizeof records[k].text, boards[k].text);
    }
    return 0;
}

OlStatus olImgStatusText(OlStatus status, char* text, uint32_t size) {
    if (OlStatus injected = enter(kSimStatusText)) return injected;
    if (text == nullptr || size == 0) return kSimBadArgument;
    static const std::map<OlStatus, const char*> texts = {
        {0, "No error."},
        {kSimBadHandle, "Board handle not valid."},
        {kSimBadArgument, "Invalid argument."},
        {kSimNoSuchBoard, "No board with this alias."},
        {kSimBufferTooSmall, "Buffer too small."},
        {kSimBadFrame, "Frame buffer not valid for this board."},
        {kSimBadRectangle, "Rectangle outside the frame."},
        {kSimUnknownKey, "Unknown key."},
        {kSimNoMemory, "Not enough memory for the frame buffer."},
        {kSimTimeout, "Acquisition timed out: no video signal."},
    };
    auto it = texts.find(status);
    // This status has no fixed text in the table because its text is built when the environment is
    // read. Once olsimSetBoards has cleared the problem, the text is empty.
    if (status == kSimBadSetup) {
        const std::string& problem = rig().setupProblem;
        copyText(text, size, problem.c_str(), problem.size());
    } else if (it != texts.end()) {
        copyText(text, size, it->second, std::strlen(it->second));
    } else {
        char unknown[40];
        // The longest result, such as "Unknown status 0x0000ABCD.", takes 26 characters and a NUL,
        // so it fits in 40 bytes.
        std::snprintf(unknown, sizeof unknown, "Unknown status 0x%08X.", static_cast<unsigned>(status));
        copyText(text, size, unknown, sizeof unknown);
    }
    return 0;
}

// The first board with a matching alias wins. A board may be opened more than once, and each
// opening gets a handle of its own.
OlStatus olImgOpenBoard(const char* alias, OlBoard* board) {
    if (OlStatus injected = enter(kSimOpenBoard)) return injected;
    if (alias == nullptr || board == nullptr) return kSimBadArgument;
    Rig& r = rig();
    for (size_t k = 0; k < r.boards.size(); ++k) {
        if (std::strncmp(alias, r.boards[k].alias, sizeof r.boards[k].alias) != 0) continue;
        *board = r.nextHandle++;
        r.open[*board] = k;
        return 0;
    }
    return kSimNoSuchBoard;
}

OlStatus olImgBoardInfo(OlBoard board, uint32_t key, void* value, uint32_t size) {
    if (OlStatus injected = enter(kSimBoardInfo)) return injected;
    const OlSimBoard* b = boardOf(board);
    if (b == nullptr) return kSimBadHandle;
    if (key != kOlInfoBoardName) return kSimUnknownKey;
    if (value == nullptr || size == 0) return kSimBadArgument;
    copyText(static_cast<char*>(value), size, b->name);
    return 0;
}

OlStatus olFgCapability(OlBoard board, uint32_t key, void* value, uint32_t size) {
    if (OlStatus injected = enter(kSimCapability)) return injected;
    const OlSimBoard* b = boardOf(board);
    if (b == nullptr) return kSimBadHandle;
    // The size must be exactly 4 bytes; a larger buffer is refused too.
    if (value == nullptr || size != sizeof(uint32_t)) return kSimBadArgument;
    uint32_t result;
    switch (key) {
        case kOlCapVideoSources: result = b->sourceCount; break;
        case kOlCapFrameTypes: result = b->frameTypeCaps; break;
        case kOlCapPixelDepth: result = b->pixelDepth; break;
        default: return kSimUnknownKey;
    }
    // Copying by bytes asks no alignment of `value`, and an unknown key has returned before this,
    // leaving `value` untouched.
    std::memcpy(value, &result, sizeof result);
    return 0;
}

OlStatus olFgAcquireFrame(OlBoard board, OlFrame frame) {
    if (OlStatus injected = enter(kSimAcquireFrame)) return injected;
    if (boardOf(board) == nullptr) return kSimBadHandle;
    FrameBuffer* buffer = frameOf(board, frame);
    if (buffer == nullptr) return kSimBadFrame;
    // The number is taken only after the checks, so a refused acquisition uses none up.
    const uint32_t number = ++rig().framesAcquired;
    // Fills row after row with each pixel's bytes together, the order on which the offsets in
    // olFgCopyRect depend.
    uint8_t* p = buffer->bytes.data();
    for (uint32_t y = 0; y < buffer->height; ++y)
        for (uint32_t x = 0; x < buffer->width; ++x)
            for (uint32_t b = 0; b < buffer->depth; ++b) *p++ = olsimPattern(number, x, y, b);
    return 0;
}

OlStatus olFgSourceSetting(OlBoard board, uint16_t source, uint32_t key, uint32_t* value) {
    if (OlStatus injected = enter(kSimSourceSetting)) return injected;
    const OlSimBoard* b = boardOf(board);
    if (b == nullptr) return kSimBadHandle;
    // With 4 sources the valid numbers are 0 to 3. The source is only checked: the settings below
    // belong to the board, so all its sources report the same values.
    if (value == nullptr || source >= b->sourceCount) return kSimBadArgument;
    switch (key) {
        case kOlSetFrameType: *value = b->frameTypeSet; break;
        case kOlSetFrameWidth: *value = b->frameWidth; break;
        case kOlSetFrameHeight: *value = b->frameHeight; break;
        default: return kSimUnknownKey;
    }
    return 0;
}

OlStatus olFgCurrentSource(OlBoard board, uint16_t* source) {
    if (OlStatus injected = enter(kSimCurrentSource)) return injected;
    const OlSimBoard* b = boardOf(board);
    if (b == nullptr) return kSimBadHandle;
    if (source == nullptr) return kSimBadArgument;
    *source = b->currentSource;
    return 0;
}

OlStatus olFgAllocateFrame(OlBoard board, uint32_t count, uint32_t size, OlFrame* frame) {
    if (OlStatus injected = enter(kSimAllocateFrame)) return injected;
    const OlSimBoard* b = boardOf(board);
    if (b == nullptr) return kSimBadHandle;
    if (count != kOlOneFrame || size != kOlSourceFrameSize || frame == nullptr) return kSimBadArgument;
    // Widening the first factor makes the product 64-bit, so a huge frame is compared at its real
    // size with the limit of 2^30 bytes. The default board needs 640 * 480 * 1 = 307200 bytes.
    const uint64_t bytes = uint64_t{b->frameWidth} * b->frameHeight * b->pixelDepth;
    if (bytes > (uint64_t{1} << 30)) return kSimNoMemory;
    Rig& r = rig();
    *frame = r.nextFrame++;
    // The buffer keeps its own copy of the dimensions for the later bounds checks, and its bytes
    // are zero until the first acquisition.
    r.frames[*frame] = FrameBuffer{board, b->frameWidth, b->frameHeight, b->pixelDepth,
                                   std::vector<uint8_t>(static_cast<size_t>(bytes))};
    return 0;
}

// Releasing a frame buffer that is not held does nothing and succeeds: "close" releases the
// buffer whether or not a board is open.
OlStatus olFgReleaseFrame(OlBoard board, OlFrame frame) {
    if (OlStatus injected = enter(kSimReleaseFrame)) return injected;
    auto& frames = rig().frames;
    auto it = frames.find(frame);
    if (it == frames.end()) return 0;
    // The handle is compared with the one the frame was allocated under and not looked up among
    // the open ones, so a frame can still be released after its board.
    if (it->second.board != board) return kSimBadFrame;
    frames.erase(it);
    return 0;
}

OlStatus olFgCopyRect(OlBoard board, OlFrame frame, int32_t x, int32_t y, int32_t width, int32_t height,
                      void* destination, uint32_t bytes) {
    if (OlStatus injected = enter(kSimCopyRect)) return injected;
    if (boardOf(board) == nullptr) return kSimBadHandle;
    const FrameBuffer* buffer = frameOf(board, frame);
    if (buffer == nullptr) return kSimBadFrame;
    // The sums are 64-bit because x + width can exceed an int32_t. In a frame 640 wide, x = 600
    // with width 40 just fits and width 41 is refused.
    if (x < 0 || y < 0 || width < 1 || height < 1 || int64_t{x} + width > buffer->width ||
        int64_t{y} + height > buffer->height)
        return kSimBadRectangle;
    const size_t row = static_cast<size_t>(width) * buffer->depth;
    // A null destination gets the same status as a short buffer. A rectangle of 10 by 5 pixels at
    // 1 byte each needs 50 bytes.
    if (destination == nullptr || bytes < row * static_cast<size_t>(height)) return kSimBufferTooSmall;
    auto* out = static_cast<uint8_t*>(destination);
    for (int32_t j = 0; j < height; ++j) {
        // Rows are spaced by the frame's width in the source but packed by the rectangle's width
        // in the destination. With 640 pixels of 1 byte, x = 5, y = 2 and j = 1, the source offset
        // is (3 * 640 + 5) * 1 = 1925.
        size_t from = ((static_cast<size_t>(y) + j) * buffer->width + static_cast<size_t>(x)) * buffer->depth;
        std::memcpy(out + static_cast<size_t>(j) * row, buffer->bytes.data() + from, row);
    }
    return 0;
}

void olsimReset(void) {
    resetRig(rig());
}

void olsimDefaultBoard(int index, OlSimBoard* board) {
    *board = OlSimBoard{};
    // The index counts from 0 and the visible numbers from 1, so index 0 becomes "SIMFG1".
    std::snprintf(board->alias, sizeof board->alias, "SIMFG%d", index + 1);
    copyText(board->text, sizeof board->text, "simulated 640x480 mono");
    std::snprintf(board->name, sizeof board->name, "SimFG #%d", index + 1);
    board->sourceCount = 4;
    board->currentSource = 0;
    board->frameTypeCaps = kOlFrameEven | kOlFrameOdd | kOlFrameNext | kOlFieldEven | kOlFieldOdd | kOlFieldNext;
    board->frameTypeSet = kOlFrameNext;
    board->pixelDepth = 1;
    board->frameWidth = 640;
    board->frameHeight = 480;
}

int olsimSetBoards(const OlSimBoard* boards, int count) {
    Rig& r = rig();
    // Open handles refer to boards by index, so swapping the list under them would make them point
    // at other boards or past its end.
    if (!r.open.empty() || !r.frames.empty() || count < 0) return 0;
    r.boards.assign(boards, boards + count);
    // Clearing the problem lets olImgCountBoards succeed again after a bad environment value.
    // Injected failures and counters are kept.
    r.setupProblem.clear();
    return 1;
}

void olsimFailCall(OlSimCall call, OlStatus status, uint32_t after) {
    // Replaces an earlier setting for this kind together with its remaining count. `call` indexes
    // the array directly, so it must be below kSimCallKinds.
    rig().failures[call] = Failure{status, after};
}

uint32_t olsimCallCount(OlSimCall call) {
    return rig().calls[call];
}

uint32_t olsimHeldBoards(void) {
    return static_cast<uint32_t>(rig().open.size());
}

// Includes frames whose board has been released in the meantime.
uint32_t olsimHeldFrames(void) {
    return static_cast<uint32_t>(rig().frames.size());
}

uint32_t olsimFramesAcquired(void) {
    return rig().framesAcquired;
}

uint8_t olsimPattern(uint32_t frame, uint32_t x, uint32_t y, uint32_t byte) {
    // In 32 bits x * x would already wrap at x = 65536 and change the remainder. Frame 1, x = 2, y
    // = 1, byte 0 gives 4 + 3 + 14 + 39 + 29 + 17 = 106. Results lie between 0 and 250.
    const uint64_t f = frame, X = x, Y = y, b = byte;
    return static_cast<uint8_t>((X * X + 3 * Y * Y + 7 * X * Y + 13 * f * (X + 1) + 29 * Y + 17 * f + 101 * b) % 251);
}

}  // extern "C"
