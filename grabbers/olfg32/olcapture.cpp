// olcapture: one frame-grabber board through the vendor's OLIMG32 and OLFG32 libraries.
//
//   [status, isOpen] = olcapture("open")    open a board (asks which when there are several)
//   [status, isOpen] = olcapture("print")   print the board's settings
//   [status, isOpen, image, region] = olcapture("grab"[, region])
//   [status, isOpen] = olcapture("close")
//
// The open board, its frame buffer and settings live from "open" to "close" in process-wide
// state. Commands work with integer statuses; the entry turns a failure into a host error.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mex.h"
#include "olfg32_api.h"

namespace {

// Internal statuses of a command.
constexpr int32_t kDone = 1;
constexpr int32_t kNotOpen = 0;
constexpr int32_t kLibraryFailed = -1;
constexpr int32_t kNoBoard = -3;
constexpr int32_t kNoMemory = -1001;
// A refused call; the text is in `refusal`.
constexpr int32_t kRefused = -2000;
// "grab" with no board open: the library's failure, and what to do.
constexpr int32_t kGrabNotOpen = -2001;

// Process-wide state: all zero at load, kept until the plug-in is unloaded.
OlBoard boardHandle;
char boardName[kOlBoardNameSize];
uint32_t sourceCount;
uint16_t currentSource;
uint32_t frameTypeCaps;
uint32_t frameTypeSet;
uint32_t pixelDepth;
uint32_t frameWidth;
uint32_t frameHeight;
OlFrame frameBuffer;
int32_t boardOpen;
// Status of the last library call, for the error text.
OlStatus libraryStatus;

char refusal[256];

// True while a call runs. The board-choice prompt lets the user type anything, olcapture
// itself included; such a call must not touch the board the waiting "open" is replacing.
bool running;

const char* const kPrompt = "Select framegrabber among the above devices : ";
// Questions that fail in a row (the host's "input" raising an error each time, as it does
// without a console) before "open" gives up instead of asking forever.
constexpr int kQuestionFailuresAllowed = 10;

bool succeeded(OlStatus status) {
    libraryStatus = status;
    return status == 0;
}

int32_t closeBoard() {
    if (!succeeded(olFgReleaseFrame(boardHandle, frameBuffer))) return kLibraryFailed;
    if (boardOpen == 0) return kNotOpen;
    if (!succeeded(olImgReleaseBoard(boardHandle))) return kLibraryFailed;
    boardOpen = 0;
    return kDone;
}

// The board number an answer names: one real whole number (a logical counts as its value)
// from 1 to `count`; 0 for anything else.
uint32_t boardNumber(const mxArray* answer, uint32_t count) {
    if (answer == nullptr || !(mxIsNumeric(answer) || mxIsLogical(answer)) || mxIsComplex(answer) ||
        mxGetNumberOfElements(answer) != 1)
        return 0;
    const double v = mxGetScalar(answer);
    if (!(v >= 1 && v <= static_cast<double>(count)) || v != std::floor(v)) return 0;
    return static_cast<uint32_t>(v);
}

// Lists the boards and asks until the answer names one; gives its record index, or -1 when
// the question keeps failing. An error while the answer is read (a typo the host cannot
// evaluate) asks again; an interrupt ends the call, which has changed nothing by then.
int64_t askForBoard(const OlBoardRecord* records, uint32_t count) {
    mxArray* prompt = mxCreateString(kPrompt);
    uint32_t chosen = 0;
    int failures = 0;
    while (chosen == 0 && failures < kQuestionFailuresAllowed) {
        for (uint32_t k = 0; k < count; ++k) {
            mexPrintf("%3d: %.*s %.*s\n", static_cast<int>(k + 1), static_cast<int>(sizeof records[k].alias),
                      records[k].alias, static_cast<int>(sizeof records[k].text), records[k].text);
        }
        mxArray* answer = nullptr;
        mxArray* input[1] = {prompt};
        mexSetTrapFlag(1);
        const int failed = mexCallMATLAB(1, &answer, 1, input, "input");
        mexSetTrapFlag(0);
        failures = failed != 0 ? failures + 1 : 0;
        if (failed == 0) chosen = boardNumber(answer, count);
        if (failed == 0 && answer != nullptr) mxDestroyArray(answer);
    }
    mxDestroyArray(prompt);
    return static_cast<int64_t>(chosen) - 1;
}

// Reads the board's settings in a fixed order; the first failure stops.
int32_t readSettings() {
    if (!succeeded(olImgBoardInfo(boardHandle, kOlInfoBoardName, boardName, kOlBoardNameSize))) return kLibraryFailed;
    boardName[kOlBoardNameSize - 1] = '\0';
    if (!succeeded(olFgCapability(boardHandle, kOlCapVideoSources, &sourceCount, 4))) return kLibraryFailed;
    if (!succeeded(olFgCurrentSource(boardHandle, &currentSource))) return kLibraryFailed;
    if (!succeeded(olFgCapability(boardHandle, kOlCapFrameTypes, &frameTypeCaps, 4))) return kLibraryFailed;
    if (!succeeded(olFgSourceSetting(boardHandle, currentSource, kOlSetFrameType, &frameTypeSet)))
        return kLibraryFailed;
    if (!succeeded(olFgCapability(boardHandle, kOlCapPixelDepth, &pixelDepth, 4))) return kLibraryFailed;
    if (!succeeded(olFgSourceSetting(boardHandle, currentSource, kOlSetFrameHeight, &frameHeight)))
        return kLibraryFailed;
    if (!succeeded(olFgSourceSetting(boardHandle, currentSource, kOlSetFrameWidth, &frameWidth))) return kLibraryFailed;
    return kDone;
}

int32_t openBoard() {
    uint32_t count = 0;
    if (!succeeded(olImgCountBoards(&count))) return kLibraryFailed;
    if (count == 0) return kNoBoard;
    if (count > UINT32_MAX / kOlBoardRecordSize) return kNoMemory;
    const uint32_t bytes = count * kOlBoardRecordSize;
    auto* records = static_cast<OlBoardRecord*>(mxMalloc(bytes));
    if (records == nullptr) return kNoMemory;
    for (uint32_t k = 0; k < count; ++k) records[k].recordSize = kOlBoardRecordSize;
    if (!succeeded(olImgListBoards(records, bytes))) {
        mxFree(records);
        return kLibraryFailed;
    }

    const int64_t chosen = count == 1 ? 0 : askForBoard(records, count);
    if (chosen < 0) {
        mxFree(records);
        std::snprintf(refusal, sizeof refusal,
                      "No board was chosen: the question failed %d times in a row (is there a console to answer "
                      "it?). Nothing was changed.",
                      kQuestionFailuresAllowed);
        return kRefused;
    }
    char alias[sizeof records[chosen].alias + 1];
    std::memcpy(alias, records[chosen].alias, sizeof records[chosen].alias);
    alias[sizeof alias - 1] = '\0';
    mxFree(records);

    // Only now that a board is chosen does the one still open go, so that a question cancelled
    // leaves it as it was, and no open leaves a board or buffer behind that "close" could not
    // release.
    if (boardOpen != 0) {
        int32_t status = closeBoard();
        if (status != kDone) return status;
    }
    if (!succeeded(olImgOpenBoard(alias, &boardHandle))) {
        boardOpen = 0;
        return kLibraryFailed;
    }
    boardOpen = 1;

    if (readSettings() != kDone) return kLibraryFailed;
    if (!succeeded(olFgAllocateFrame(boardHandle, kOlOneFrame, kOlSourceFrameSize, &frameBuffer)))
        return kLibraryFailed;
    return kDone;
}

int bit(uint32_t set, uint32_t mask) {
    return (set & mask) != 0 ? 1 : 0;
}

int32_t printSettings() {
    static const struct {
        uint32_t mask;
        const char* line;
    } kFrameTypes[] = {
        {kOlFrameEven, "Frame Type Caps (set):  FRAME EVEN %1d (%1d)\n"},
        {kOlFrameOdd, "                        FRAME ODD  %1d (%1d)\n"},
        {kOlFrameNext, "                        FRAME NEXT %1d (%1d)\n"},
        {kOlFieldEven, "                        FIELD EVEN %1d (%1d)\n"},
        {kOlFieldOdd, "                        FIELD ODD  %1d (%1d)\n"},
        {kOlFieldNext, "                        FIELD NEXT %1d (%1d)\n"},
        {kOlNonInterlaced, "                        NON INTERL %1d (%1d)\n"},
    };
    mexPrintf("-------------------------------------\n");
    mexPrintf("Name (open):  %s (%d)\n", boardName, boardOpen);
    mexPrintf("Nof Video Sources (current): %3d(%d)\n", static_cast<int>(sourceCount), currentSource);
    for (const auto& type : kFrameTypes) {
        mexPrintf(type.line, bit(frameTypeCaps, type.mask), bit(frameTypeSet, type.mask));
    }
    mexPrintf("Pixel Depth [bytes]: %3d\n", static_cast<int>(pixelDepth));
    mexPrintf("Frame Width x Height: %3d x %3d\n", static_cast<int>(frameWidth), static_cast<int>(frameHeight));
    mexPrintf("-------------------------------------\n");
    return kDone;
}

struct Region {
    int64_t x, y, w, h;
};

// The region of "grab" from a region vector [first column, first row, width - 1, height - 1]:
// 1-based start rounded to the nearest pixel, clamped into the frame. False, with the text in
// `refusal`, for a vector that is not four real doubles or a region left without a pixel.
bool regionFrom(const mxArray* vector, Region& region) {
    if (!mxIsDouble(vector) || mxIsComplex(vector) || mxIsSparse(vector) || mxGetNumberOfDimensions(vector) != 2 ||
        (mxGetM(vector) != 1 && mxGetN(vector) != 1) || mxGetNumberOfElements(vector) != 4) {
        std::snprintf(refusal, sizeof refusal,
                      "The region must be a real double vector of 4 elements: [column row width-1 height-1].");
        return false;
    }
    const double* r = mxGetPr(vector);
    for (int k = 0; k < 4; ++k) {
        if (!std::isfinite(r[k])) {
            std::snprintf(refusal, sizeof refusal, "The region [%g %g %g %g] must hold finite values.", r[0], r[1],
                          r[2], r[3]);
            return false;
        }
    }
    // In doubles, so that no value overflows before the clamping; exact for every region that
    // holds a pixel.
    double x = std::floor((r[0] - 1) + 0.5);
    double y = std::floor((r[1] - 1) + 0.5);
    double w = std::floor(r[2] + 1.5);
    double h = std::floor(r[3] + 1.5);
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    const double width = frameWidth;
    const double height = frameHeight;
    if (x + w > width) w = width - x;
    if (y + h > height) h = height - y;
    if (w < 1 || h < 1) {
        std::snprintf(refusal, sizeof refusal,
                      "The region [%g %g %g %g] holds no pixel of the %u-by-%u frame: its first column and row "
                      "must lie in the frame, its width and height be at least 1.",
                      r[0], r[1], r[2], r[3], static_cast<unsigned>(frameWidth), static_cast<unsigned>(frameHeight));
        return false;
    }
    region = {static_cast<int64_t>(x), static_cast<int64_t>(y), static_cast<int64_t>(w), static_cast<int64_t>(h)};
    return true;
}

// Stores an output in its slot when the caller has one for it, else drops it.
void place(mxArray* plhs[], int slots, int index, mxArray* array) {
    if (index < slots) {
        plhs[index] = array;
    } else {
        mxDestroyArray(array);
    }
}

int32_t grab(int slots, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (boardOpen == 0) {
        // No frame to take a region from: the library refuses the handle, and the message adds
        // what to do.
        if (!succeeded(olFgAcquireFrame(boardHandle, frameBuffer))) return kGrabNotOpen;
    }
    Region region{0, 0, frameWidth, frameHeight};
    if (nrhs == 2 && !regionFrom(prhs[1], region)) return kRefused;

    const uint64_t bytes =
        static_cast<uint64_t>(pixelDepth) * static_cast<uint64_t>(region.w) * static_cast<uint64_t>(region.h);
    if (pixelDepth > INT32_MAX || region.w > INT32_MAX || region.h > INT32_MAX || bytes > UINT32_MAX) return kNoMemory;
    auto* dims = static_cast<mwSize*>(mxMalloc(3 * sizeof(mwSize)));
    if (dims == nullptr) return kNoMemory;
    dims[0] = static_cast<mwSize>(pixelDepth);
    dims[1] = static_cast<mwSize>(region.w);
    dims[2] = static_cast<mwSize>(region.h);
    mxArray* image = mxCreateNumericArray(3, dims, mxUINT8_CLASS, mxREAL);
    mxFree(dims);
    mxArray* used = mxCreateDoubleMatrix(4, 1, mxREAL);
    if (image == nullptr || used == nullptr) return kNoMemory;

    const auto x = static_cast<int32_t>(region.x);
    const auto y = static_cast<int32_t>(region.y);
    const auto w = static_cast<int32_t>(region.w);
    const auto h = static_cast<int32_t>(region.h);
    int32_t status = kDone;
    if (!succeeded(olFgAcquireFrame(boardHandle, frameBuffer)) ||
        !succeeded(olFgCopyRect(boardHandle, frameBuffer, x, y, w, h, mxGetData(image),
                                static_cast<uint32_t>(bytes * mxGetElementSize(image))))) {
        status = kLibraryFailed;
    }
    double* r = mxGetPr(used);
    r[0] = x + 1.0;
    r[1] = y + 1.0;
    r[2] = w - 1.0;
    r[3] = h - 1.0;
    place(plhs, slots, 2, image);
    place(plhs, slots, 3, used);
    return status;
}

// Ends the call with `text` and the identifier "mexplugins:olcapture:REASON". The flag is cleared
// here too, for hosts that end a call without unwinding the stack.
[[noreturn]] void fail(const char* identifier, const char* text) {
    running = false;
    mexErrMsgIdAndTxt(identifier, "%s", text);
    // mexErrMsgTxt does not return; some hosts' headers do not say so.
    std::abort();
}

// Clears `running` however the call ends: returning, or unwound by a host error or interrupt.
struct RunningCall {
    RunningCall() { running = true; }
    ~RunningCall() { running = false; }
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;
};

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (running) {
        mexErrMsgIdAndTxt(
            "mexplugins:olcapture:busy", "%s",
            "Another olcapture call is still running (its board choice waits for an answer): this call was refused "
            "and changed nothing.");
    }
    const RunningCall call;
    // Outputs the caller did not ask for are not written (slot 0 always exists).
    const int slots = nlhs > 1 ? nlhs : 1;
    mxArray* status = mxCreateDoubleMatrix(1, 1, mxREAL);
    mxArray* isOpen = mxCreateDoubleMatrix(1, 1, mxREAL);
    place(plhs, slots, 0, status);
    place(plhs, slots, 1, isOpen);
    if (slots < 2) isOpen = nullptr;
    // No command at all is treated like a command that is not text: nothing is done.
    if (nrhs < 1 || !mxIsChar(prhs[0])) return;

    const size_t length = 2 * mxGetM(prhs[0]) * mxGetN(prhs[0]) + 1;
    auto* command = static_cast<char*>(mxCalloc(length, 1));
    mxGetString(prhs[0], command, static_cast<mwSize>(length));

    int32_t result = kDone;
    if (std::strcmp(command, "grab") == 0) {
        result = grab(slots, plhs, nrhs, prhs);
    } else if (std::strcmp(command, "open") == 0) {
        result = openBoard();
    } else if (std::strcmp(command, "close") == 0) {
        result = closeBoard();
    } else if (std::strcmp(command, "print") == 0) {
        result = printSettings();
    }
    if (isOpen != nullptr) *mxGetPr(isOpen) = boardOpen;
    mxFree(command);

    if (result == kRefused) fail("mexplugins:olcapture:badInput", refusal);
    if (result == kLibraryFailed || result == kGrabNotOpen) {
        mexPrintf("DT SPECIAL error occurred:\n");
        char text[kOlStatusTextSize + 64] = {};
        olImgStatusText(libraryStatus, text, kOlStatusTextSize);
        text[kOlStatusTextSize - 1] = '\0';
        if (result == kGrabNotOpen) {
            std::strncat(text, " No board is open: call olcapture('open') first.", sizeof text - std::strlen(text) - 1);
        }
        fail(result == kGrabNotOpen ? "mexplugins:olcapture:notOpen" : "mexplugins:olcapture:libraryError", text);
    }
    if (result < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "DT error occurred: %d", static_cast<int>(result));
        fail(result == kNoBoard ? "mexplugins:olcapture:noBoard" : "mexplugins:olcapture:outOfMemory", text);
    }
    *mxGetPr(status) = 1;
}
