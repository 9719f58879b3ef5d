// Inner state of the simulated DSY_MS32 library and its sequencer module, shared by the two
// halves of the simulation. One lock guards it: the live window's display thread calls the
// module beside the host's thread.
#ifndef MEXPLUGINS_LEUTRON_SIM_SIM_LIBRARY_H
#define MEXPLUGINS_LEUTRON_SIM_SIM_LIBRARY_H

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dsy_ms32.h"
#include "lvsim.h"

namespace lvsim {

class SimNode final : public LvGrabberNode {
public:
    explicit SimNode(int index) : index_(index) {}
    ~SimNode() = default;
    int index() const { return index_; }
    uint32_t bufferHandle = 0;  // current sequence memory; 0: none

private:
    int index_;
};

// Acquisition window of an activated sequence, in camera coordinates.
struct Window {
    uint32_t x = 0, y = 0, width = 0, height = 0, pitch = 0;
};

struct LiveCycle;

// Sequence memory of a board: an address window of the size asked for, of which only the
// granted part is ever written. The rest is address space without pages behind it, so that a
// window far beyond the board's memory costs no memory and reading it stays in bounds.
class SequenceMemory {
public:
    // Null data when the address space cannot be had.
    SequenceMemory(std::size_t size, std::size_t granted);
    ~SequenceMemory();
    SequenceMemory(const SequenceMemory&) = delete;
    SequenceMemory& operator=(const SequenceMemory&) = delete;
    uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t granted() const { return granted_; }

private:
    uint8_t* data_;
    std::size_t size_;
    std::size_t granted_;
};

struct AppState {
    SequenceConfig record{};
    bool moduleLoaded = false;
    bool activated = false;
    bool running = false;
    uint32_t acquired = 0;  // images of the running sequence acquired so far
    Window window;
    uint32_t bufferHandle = 0;
    std::map<std::string, uint32_t> parameters;
    LiveCycle* live = nullptr;  // cycling for the live window, while started
#if defined(_WIN32)
    void* module = nullptr;  // "Daseq32.dll", loaded for this application
    LvSeqProc entries[kSeqEntryCount] = {};
#endif
};

// Live window sequencing: a started sequence whose record has a continue mode and a frame event
// acquires cycle after cycle on a thread of its own, signals the event after each cycle and
// pauses until continued. TakeLive (under the lock) asks the thread to end; EndLive (without
// the lock) waits for it.
LiveCycle* TakeLive(AppState& state);
void EndLive(LiveCycle* live);

class Library final : public Control {
public:
    Library();
    Rig& rig() override { return rig_; }
    Observed& observed() override { return observed_; }
    void reset() override;
    void change(const std::function<void(Rig&)>& edit) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        edit(rig_);
    }
    bool parameter(const std::string& name, uint32_t* value) override;
    uint32_t liveCycles() override;

    std::recursive_mutex mutex;

    // Tells the rig's onCall of a call asked for.
    void called(const std::string& call) const {
        if (rig_.onCall) rig_.onCall(call);
    }
    // Writes `bytes` to `file` as far as the rig's disk takes them; whether all were written.
    bool write(std::FILE* file, const void* data, std::size_t bytes) const;

    // Whether `step` fails now, and with which code.
    int32_t failure(Step step);
    // Grows the node list to the rig's; node objects live as long as the library.
    void syncNodes();
    SimNode* node(int index);
    SimNode* nodeOfHandle(WORD handle);
    const CameraType* cameraType(uint16_t id) const;
    // Full frame of the camera on the connectors: the rig's "Leutron_LV1000_Slave".
    void cameraFrame(uint32_t* width, uint32_t* height) const;

    // Sequence memory: the board's window spans what was asked for (reading any image of the
    // sequence stays in bounds), but only the first `granted` bytes are acquired into. 0 when
    // the window cannot be had.
    uint32_t newBuffer(uint32_t size, uint32_t granted);
    void freeBuffer(uint32_t handle);
    SequenceMemory* buffer(uint32_t handle);
    uint32_t grantedBytes(uint32_t handle) const;

    AppState* app(const LvDsyApplication* app);
    void addApp(const LvDsyApplication* app, AppState* state);
    void removeApp(const LvDsyApplication* app);

private:
    Rig rig_;
    Observed observed_;
    std::vector<std::unique_ptr<SimNode>> nodes_;
    std::map<uint32_t, std::unique_ptr<SequenceMemory>> buffers_;
    uint32_t nextBuffer_ = 1;
    std::vector<std::pair<const LvDsyApplication*, AppState*>> apps_;
};

Library& library();

// The sequencer module's entries (daseq32_sim.cpp), indexed by number. On Windows the module
// DLL exports them under their numbers (daseq32_module.cpp).
extern const LvSeqProc kSequencerEntries[kSeqEntryCount];

// The full-frame width of a camera type as the plug-in computes it.
uint32_t frameWidth(const CameraType& type);

}  // namespace lvsim

#endif
