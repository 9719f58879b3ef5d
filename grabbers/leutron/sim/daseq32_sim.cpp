// The simulated sequencer module "Daseq32.dll": its numbered entries. Start arms an acquisition
// of the configured number of images; each test of whether the sequencer runs acquires the next
// image into the board's sequence memory, and the sequence ends when all are acquired.
#include <cstring>

#include "sim_library.h"

namespace lvsim {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Fills image k of the running sequence with the test pattern, if it fits the memory.
void acquire(Library& lib, AppState& state, uint32_t k) {
    std::vector<uint8_t>* memory = lib.buffer(state.bufferHandle);
    if (memory == nullptr) return;
    const Window& w = state.window;
    const uint64_t frameBytes = static_cast<uint64_t>(w.pitch) * w.height;
    const uint64_t offset = frameBytes * k;
    if (offset + frameBytes > memory->size()) return;
    uint8_t* image = memory->data() + offset;
    for (uint32_t line = 0; line < w.height; ++line) {
        uint8_t* row = image + static_cast<uint64_t>(line) * w.pitch;
        for (uint32_t col = 0; col < w.width; ++col) row[col] = patternPixel(k, w.y + line, w.x + col);
        std::memset(row + w.width, 0, w.pitch - w.width);
    }
}

int LV_CALL seqStart(LvDsyApplication* app) {
    Library& lib = library();
    Lock lock(lib.mutex);
    AppState* state = lib.app(app);
    if (state == nullptr) return kErrNotActivated;
    if (int32_t code = lib.failure(kStart)) return code;
    if (!state->activated) return kErrNotActivated;
    state->running = true;
    state->acquired = 0;
    ++lib.observed().starts;
    return 0;
}

int LV_CALL seqStop(LvDsyApplication* app) {
    Library& lib = library();
    Lock lock(lib.mutex);
    AppState* state = lib.app(app);
    if (state == nullptr) return kErrNotActivated;
    state->running = false;
    ++lib.observed().stops;
    return 0;
}

int LV_CALL seqIsRunning(LvDsyApplication* app) {
    Library& lib = library();
    Lock lock(lib.mutex);
    AppState* state = lib.app(app);
    if (state == nullptr || !state->running) return 0;
    if (state->acquired < state->record.imageCount) {
        acquire(lib, *state, state->acquired);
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

int LV_CALL seqContinue(LvDsyApplication* app) {
    Library& lib = library();
    Lock lock(lib.mutex);
    AppState* state = lib.app(app);
    if (state == nullptr || !state->activated) return kErrNotActivated;
    return 0;
}

int LV_CALL seqPrepare(LvDsyApplication* app) {
    Library& lib = library();
    Lock lock(lib.mutex);
    AppState* state = lib.app(app);
    if (state == nullptr) return kErrNotActivated;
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
    return 0;
}

int LV_CALL seqIntNothing(LvDsyApplication*, int) {
    return 0;
}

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
