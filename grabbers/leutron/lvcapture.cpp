// lvcapture: Leutron PicPort Mono H4 acquisition through the vendor's sequencer.
//
//   status = lvcapture("open", 0)
//   [status, images] = lvcapture("grab" [, region [, frames [, shutter]]])
//   status = lvcapture("close")
//   status = lvcapture("live" [, prefix])
//
// One grabber object lives from "open" to "close"; the frame count, shutter time and region
// given to "grab" are remembered from call to call. Every status other than 1 becomes a host
// error with the status's fixed message.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "leutron_grabber.h"
#include "live_window.h"
#include "lvcapture_status.h"
#include "mex.h"

// An open grabber is not closed when the host unloads the plug-in: it outlives the unload on
// purpose, which leak checkers are told.
#if defined(__SANITIZE_ADDRESS__)
#define LVCAPTURE_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LVCAPTURE_LEAK_CHECKED 1
#endif
#endif
#if defined(LVCAPTURE_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#define KEEP_ACROSS_UNLOAD(object) __lsan_ignore_object(object)
#else
#define KEEP_ACROSS_UNLOAD(object) ((void)(object))
#endif

namespace {

LeutronGrabber* grabber = nullptr;
uint16_t frameCount = 1;
int32_t shutterTime = 100000;
int32_t regionVector[4] = {0, 0, 0, 0};

// A zeroed host copy of a text input; null when its length cannot be a buffer size.
char* readText(const mxArray* text) {
    const double chars = static_cast<double>(mxGetM(text)) * static_cast<double>(mxGetN(text));
    if (2.0 * chars + 1.0 > static_cast<double>(std::numeric_limits<int32_t>::max())) return nullptr;
    const std::size_t length = 2 * mxGetM(text) * mxGetN(text) + 1;
    auto* buffer = static_cast<char*>(mxCalloc(length, 1));
    mxGetString(text, buffer, static_cast<mwSize>(length));
    return buffer;
}

// Whether the copy of `text` ends early at a NUL the text holds: such a text would be read as
// less than was given, so it is refused rather than cut.
bool cutShort(const char* copy, const mxArray* text) {
    return std::strlen(copy) < static_cast<std::size_t>(mxGetM(text)) * static_cast<std::size_t>(mxGetN(text));
}

// A real numeric scalar with a finite value.
bool isFiniteScalar(const mxArray* a) {
    return mxIsNumeric(a) && !mxIsComplex(a) && mxGetNumberOfElements(a) == 1 && std::isfinite(mxGetScalar(a));
}

int32_t saturatedInt32(double v) {
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// A frame count that reaches the grabber as given: a whole number its 16-bit parameter holds.
// Which counts a sequence can take is the grabber's to say (LeutronGrabber::kMaxFramePairs).
bool fitsFrameParameter(double v) {
    return v == std::trunc(v) && v >= 0 && v <= 0xFFFF;
}

int openCommand(int nrhs, const mxArray* prhs[]) {
    if (nrhs != 2) return kStatusWrongArguments;
    if (grabber != nullptr) return kStatusAlreadyOpen;
    const mxArray* id = prhs[1];
    if (mxIsEmpty(id) || !(mxIsNumeric(id) || mxIsChar(id) || mxIsLogical(id))) return kStatusWrongArguments;
    if (std::trunc(mxGetScalar(id)) != 0.0) return kStatusNoSuchGrabber;
    grabber = new (std::nothrow) LeutronGrabber;
    if (grabber == nullptr) return kStatusOutOfMemory;
    KEEP_ACROSS_UNLOAD(grabber);
    return grabber->Open();
}

int liveCommand(int nrhs, const mxArray* prhs[]) {
    if (grabber != nullptr) return kStatusAlreadyOpen;
    if (nrhs > 2) return kStatusWrongArguments;
    char* prefix;
    if (nrhs == 2) {
        if (!mxIsChar(prhs[1])) return kStatusWrongArguments;
        prefix = readText(prhs[1]);
        if (prefix == nullptr) return kStatusWrongArguments;
        if (cutShort(prefix, prhs[1])) {
            mxFree(prefix);
            return kStatusWrongArguments;
        }
    } else {
        prefix = static_cast<char*>(mxCalloc(sizeof "image", 1));
        std::memcpy(prefix, "image", sizeof "image");
    }
    int result = RunLiveWindow(prefix);
    mxFree(prefix);
    if (result == kLiveWindowUnavailable) return kStatusLiveWindowNotBuilt;
    return result == kLiveWindowFailed ? kStatusNoLiveWindow : kStatusOk;
}

int closeCommand() {
    if (grabber == nullptr) return kStatusNotOpen;
    int status = grabber->Close();
    delete grabber;
    grabber = nullptr;
    return status;
}

// Copies every image of the sequence just acquired into a width x height x images uint8 array.
int copyImages(mxArray** out) {
    unsigned char* address = nullptr;
    DWORD pitch = 0;
    BITMAPINFO* header = nullptr;
    grabber->GetFrame(0, &address, &pitch, &header);
    if (header == nullptr) return kStatusStepRefused;
    const int32_t W = header->bmiHeader.biWidth;
    const int32_t H = -header->bmiHeader.biHeight;
    // The images the sequence holds: after a re-open it holds 2 whatever frame count was given
    // before, and reading more would run past its memory.
    const int32_t K = grabber->SequenceImages();
    if (W <= 0 || H <= 0 || pitch < static_cast<DWORD>(W)) return kStatusStepRefused;
    mwSize dims[3] = {static_cast<mwSize>(W), static_cast<mwSize>(H), static_cast<mwSize>(K)};
    *out = mxCreateNumericArray(3, dims, mxUINT8_CLASS, mxREAL);
    auto* pixels = static_cast<unsigned char*>(mxGetData(*out));
    for (int32_t k = 0; k < K; ++k) {
        grabber->GetFrame(static_cast<WORD>(k), &address, &pitch, &header);
        if (address == nullptr) return kStatusStepRefused;
        for (int32_t y = 0; y < H; ++y) {
            std::memcpy(pixels, address + static_cast<std::size_t>(y) * pitch, static_cast<std::size_t>(W));
            pixels += W;
        }
    }
    return kStatusOk;
}

int grabCommand(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (grabber == nullptr) return kStatusNotOpen;
    // Refuse any unusable input before anything is remembered or reconfigured.
    if (nrhs >= 2) {
        const mxArray* r = prhs[1];
        if (!mxIsDouble(r) || mxIsComplex(r) || mxIsSparse(r) || mxGetNumberOfElements(r) < 4)
            return kStatusWrongArguments;
        const double* v = mxGetPr(r);
        for (int i = 0; i < 4; ++i)
            if (!std::isfinite(v[i])) return kStatusWrongArguments;
    }
    if (nrhs >= 3 && !(isFiniteScalar(prhs[2]) && fitsFrameParameter(mxGetScalar(prhs[2])))) return kStatusWrongArguments;
    if (nrhs >= 4 && !(isFiniteScalar(prhs[3]) && mxGetScalar(prhs[3]) >= 0)) return kStatusWrongArguments;

    // What this call asks for; remembered only once the grabber has taken it, so that a refused
    // call leaves every later one as it would have been.
    int32_t shutter = shutterTime;
    uint16_t frames = frameCount;
    if (nrhs >= 4) shutter = saturatedInt32(std::trunc(mxGetScalar(prhs[3])));
    if (nrhs >= 3) frames = static_cast<uint16_t>(mxGetScalar(prhs[2]));
    int status = kStatusOk;
    if (nrhs >= 2) {
        const double* v = mxGetPr(prhs[1]);
        int32_t region[4] = {saturatedInt32(std::trunc(v[0] - 1)), saturatedInt32(std::trunc(v[1] - 1)),
                             saturatedInt32(std::trunc(v[2] + 1)), saturatedInt32(std::trunc(v[3] + 1))};
        status = grabber->Configure(region, frames, shutter);
        if (status == kStatusOk) {
            shutterTime = shutter;
            frameCount = frames;
            std::memcpy(regionVector, region, sizeof regionVector);
        }
    }
    if (status == kStatusOk) status = grabber->Grab();
    if (status == kStatusOk && nlhs >= 2) status = copyImages(&plhs[1]);
    return status;
}

int dispatch(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 1 || !mxIsChar(prhs[0])) return kStatusWrongArguments;
    char* command = readText(prhs[0]);
    // A text too long for a buffer is no command word: no branch runs.
    if (command == nullptr) return kStatusOk;
    int status = kStatusOk;
    if (cutShort(command, prhs[0]))
        status = kStatusWrongArguments;
    else if (std::strcmp(command, "open") == 0)
        status = openCommand(nrhs, prhs);
    else if (std::strcmp(command, "live") == 0)
        status = liveCommand(nrhs, prhs);
    else if (std::strcmp(command, "close") == 0)
        status = closeCommand();
    else if (std::strcmp(command, "grab") == 0)
        status = grabCommand(nlhs, plhs, nrhs, prhs);
    mxFree(command);
    return status;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
    double* statusOut = mxGetPr(plhs[0]);
    *statusOut = 1;
    int status;
    // No C++ exception may reach the host: an allocation that fails is the out-of-memory status.
    try {
        status = dispatch(nlhs, plhs, nrhs, prhs);
    } catch (const std::bad_alloc&) {
        status = kStatusOutOfMemory;
    }
    *statusOut = status;
    if (status != kStatusOk) {
        char message[1024];
        FormatStatusMessage(status, message, sizeof message);
        mexErrMsgIdAndTxt(StatusIdentifier(status), "%s", message);
    }
}
