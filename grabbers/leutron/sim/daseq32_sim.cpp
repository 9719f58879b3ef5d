// The simulated sequencer module "Daseq32.dll": its numbered entries. Start arms an acquisition
// of the configured number of images; each test of whether the sequencer runs acquires the next
// image into the board's sequence memory, and the sequence ends when all are acquired. In the
// live window's mode (a continue mode and a frame event in the record) the sequence cycles on a
// thread of its own instead, until stopped.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "sim_library.h"

namespace lvsim {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Fills image k of the running sequence with the test pattern of image `pattern`, if it fits
// the granted memory.
void acquire(Library& lib, AppState& state, uint32_t k, uint32_t pattern) {
    SequenceMemory* memory = lib.buffer(state.bufferHandle);
    if (memory == nullptr) return;
    const Window& w = state.window;
    const uint64_t frameBytes = static_cast<uint64_t>(w.pitch) * w.height;
    const uint64_t offset = frameBytes * k;
    if (offset + frameBytes > lib.grantedBytes(state.bufferHandle)) return;
    uint8_t* image = memory->data() + offset;
    for (uint32_t line = 0; line < w.height; ++line) {
        uint8_t* row = image + static_cast<uint64_t>(line) * w.pitch;
        for (uint32_t col = 0; col < w.width; ++col) row[col] = patternPixel(pattern, w.y + line, w.x + col);
        std::memset(row + w.width, 0, w.pitch - w.width);
    }
}

void startLive(LvDsyApplication* app, AppState& state);

int LV_CALL seqStart(LvDsyApplication* app) {
    Library& lib = library();
    Lock lock(lib.mutex);
    AppState* state = lib.app(app);
    if (state == nullptr) return kErrNotActivated;
    lib.called("Start");
    if (int32_t code = lib.failure(kStart)) return code;
    if (!state->activated) return kErrNotActivated;
    state->running = true;
    state->acquired = 0;
    ++lib.observed().starts;
    if (state->record.continueMode != 0 && state->record.frameEvent != 0 && state->live == nullptr)
        startLive(app, *state);
    return 0;
}

int LV_CALL seqStop(LvDsyApplication* app) {
    Library& lib = library();
    LiveCycle* live;
    {
        Lock lock(lib.mutex);
        AppState* state = lib.app(app);
        if (state == nullptr) return kErrNotActivated;
        lib.called("Stop");
        state->running = false;
        ++lib.observed().stops;
        live = TakeLive(*state);
    }
    EndLive(live);
    return 0;
}

int LV_CALL seqIsRunning(LvDsyApplication* app) {
    Library& lib = library();
    Lock lock(lib.mutex);
    AppState* state = lib.app(app);
    if (state == nullptr || !state->running) return 0;
    if (state->live != nullptr) return 1;
    if (state->acquired < state->record.imageCount) {
        acquire(lib, *state, state->acquired, state->acquired);
        ++state->acquired;
        return 1;
    }
    if (lib.rig().neverStops) return 1;
    state->running = false;
    ++lib.observed().acquisitions;
    return 0;
}

// Images lie one after the other in the sequence memory, each `height` lines of `pitch` bytes.
int LV_CALL seqImagePosition(LvDsyApplication* app, WORD index, DWORD* x, DWORD* y) {
    Library& lib = library();
    Lock lock(lib.mutex);
    AppState* state = lib.app(app);
    if (state == nullptr || !state->activated) return kErrNotActivated;
    if (index >= state->record.imageCount) return kErrBadImage;
    if (x != nullptr) *x = 0;
    if (y != nullptr) *y = static_cast<DWORD>(index) * state->window.height;
    return 0;
}

int LV_CALL seqNothing(LvDsyApplication*) {
    return 0;
}

bool resume(AppState& state);
void seen(AppState& state);

int LV_CALL seqContinue(LvDsyApplication* app) {
    Library& lib = library();
    Lock lock(lib.mutex);
    AppState* state = lib.app(app);
    if (state == nullptr || !state->activated) return kErrNotActivated;
    lib.called("Continue");
    resume(*state);
    return 0;
}

int LV_CALL seqPrepare(LvDsyApplication* app) {
    Library& lib = library();
    Lock lock(lib.mutex);
    AppState* state = lib.app(app);
    if (state == nullptr) return kErrNotActivated;
    lib.called("Prepare");
    if (int32_t code = lib.failure(kPrepare)) return code;
    if (!state->activated) return kErrNotActivated;
    ++lib.observed().prepares;
    return 0;
}

int LV_CALL seqSetParameter(LvDsyApplication* app, const char* name, DWORD value, int) {
    Library& lib = library();
    Lock lock(lib.mutex);
    AppState* state = lib.app(app);
    if (state == nullptr || name == nullptr) return kErrNotActivated;
    lib.called(std::string(name) + "=" + std::to_string(value));
    auto it = state->parameters.find(name);
    if (it == state->parameters.end()) return kErrUnknownParameter;
    it->second = value;
    lib.observed().parametersSet.emplace_back(name, value);
    return 0;
}

int LV_CALL seqGetParameter(LvDsyApplication* app, const char* name, DWORD* value, int) {
    Library& lib = library();
    Lock lock(lib.mutex);
    AppState* state = lib.app(app);
    if (state == nullptr || name == nullptr) return kErrNotActivated;
    auto it = state->parameters.find(name);
    if (it == state->parameters.end()) return kErrUnknownParameter;
    if (value != nullptr) *value = it->second;
    if (it->first == "SeqPaused") seen(*state);
    return 0;
}

int LV_CALL seqIntNothing(LvDsyApplication*, int) {
    return 0;
}

}  // namespace

// ---- live window cycling ----

struct LiveCycle {
    std::thread thread;
    std::condition_variable_any wake;
    bool stop = false;
    bool paused = false;
    // The last cycle's pause was seen (SeqPaused read), as the live window does once it has
    // drawn the cycle. A real sequencer overwrites the images regardless; the simulation waits,
    // so that its writes never overlap the drawing of the images they replace.
    bool seen = true;
    uint32_t cycle = 0;
};

namespace {

void runLive(LvDsyApplication* app, LiveCycle* live) {
    Library& lib = library();
    std::unique_lock<std::recursive_mutex> lock(lib.mutex);
    for (;;) {
        live->wake.wait(lock, [live] { return live->stop || (!live->paused && live->seen); });
        if (live->stop) return;
        // A cycle takes the camera's time.
        auto cycleTime = std::chrono::milliseconds(lib.rig().cycleMs);
        if (live->wake.wait_for(lock, cycleTime, [live] { return live->stop; })) return;
        AppState* state = lib.app(app);
        if (state == nullptr) return;
        const uint32_t images = state->record.imageCount;
        for (uint32_t k = 0; k < images; ++k) acquire(lib, *state, k, live->cycle * images + k);
        ++live->cycle;
        live->paused = true;
        live->seen = false;
        state->parameters["SeqPaused"] = 1;
        HANDLE frameEvent = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(state->record.frameEvent));
        lock.unlock();
        SetEvent(frameEvent);
        lock.lock();
    }
}

void startLive(LvDsyApplication* app, AppState& state) {
    state.live = new LiveCycle;
    state.parameters["SeqPaused"] = 0;
    state.live->thread = std::thread(runLive, app, state.live);
}

void seen(AppState& state) {
    if (state.live == nullptr) return;
    state.live->seen = true;
    state.live->wake.notify_all();
}

bool resume(AppState& state) {
    if (state.live == nullptr || !state.live->paused) return false;
    state.live->paused = false;
    state.parameters["SeqPaused"] = 0;
    state.live->wake.notify_all();
    return true;
}

}  // namespace

uint32_t Library::liveCycles() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (apps_.empty() || apps_.back().second->live == nullptr) return 0;
    return apps_.back().second->live->cycle;
}

LiveCycle* TakeLive(AppState& state) {
    LiveCycle* live = state.live;
    state.live = nullptr;
    if (live != nullptr) {
        live->stop = true;
        live->wake.notify_all();
    }
    state.parameters["SeqPaused"] = 0;
    return live;
}

void EndLive(LiveCycle* live) {
    if (live == nullptr) return;
    live->thread.join();
    delete live;
}

namespace {

template <typename F>
LvSeqProc entry(F f) {
    return reinterpret_cast<LvSeqProc>(f);
}

}  // namespace

const LvSeqProc kSequencerEntries[kSeqEntryCount] = {
    nullptr,
    nullptr,
    entry(seqStart),
    entry(seqStop),
    nullptr,
    entry(seqIsRunning),
    entry(seqImagePosition),
    nullptr,
    nullptr,
    entry(seqNothing),
    entry(seqContinue),
    entry(seqPrepare),
    entry(seqSetParameter),
    entry(seqGetParameter),
    entry(seqIntNothing),
    entry(seqIntNothing),
};

}  // namespace lvsim
