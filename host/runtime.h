// Inner working of the embedded host: the registry of live arrays and memory blocks, each with
// exactly one owner, and the call frame during which the running call owns what it creates.
// Only the runtime changes an owner; the API files ask it for the transitions by name.
#ifndef MEXHOST_RUNTIME_H
#define MEXHOST_RUNTIME_H

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "embedded_host.h"

namespace mexhost::detail {

// Who answers for an array or a block.
enum class Owner {
    Test,        // made outside any call, or handed back to the caller: the test side frees it
    Call,        // made during the running call: reclaimed when it ends
    Parent,      // a structure's field value, or the data, Ir or Jc of an array
    Persistent,  // kept across calls by a plug-in (mexMakeArrayPersistent/mexMakeMemoryPersistent)
};

enum class BlockSlot { Data, Ir, Jc };

struct Module;

}  // namespace mexhost::detail

struct HostArray {
    mxClassID classId = mxDOUBLE_CLASS;
    std::vector<mwSize> dims{0, 0};
    bool sparse = false;
    // Full arrays: the elements. Sparse: the values (nzmax doubles). The pointers are what the
    // plug-in set last; the block they name may have been freed or moved since.
    void* data = nullptr;
    mwIndex* ir = nullptr;
    mwIndex* jc = nullptr;
    mwSize nzmax = 0;
    // Structures: one value per (element, field), element-major.
    std::vector<std::string> fieldNames;
    std::vector<HostArray*> fields;

    mexhost::detail::Owner owner = mexhost::detail::Owner::Test;
    // With Owner::Parent: the structure that holds this array.
    HostArray* parent = nullptr;
    // With Owner::Persistent: the plug-in that keeps it.
    mexhost::detail::Module* keeper = nullptr;
};

namespace mexhost::detail {

// Output slots past those asked for, in every slot table the host hands out: a write there is
// reported as a fault instead of landing outside the table.
constexpr int kGuardSlots = 8;

// What fresh, uninitialised memory holds here: never zero, so a plug-in that reads it before
// writing sees nonsense, as it would in a real host.
constexpr unsigned char kGarbageByte = 0xA5;
// What mxGetString leaves in a buffer it cannot fill.
constexpr char kNonsenseChar = '#';

struct Block {
    std::size_t bytes = 0;
    Owner owner = Owner::Call;
    // With Owner::Parent: the array whose data, Ir or Jc this block is.
    HostArray* array = nullptr;
    BlockSlot slot = BlockSlot::Data;
    // With Owner::Persistent: the plug-in that keeps it.
    Module* keeper = nullptr;
};

// A loaded plug-in as the runtime sees it: what it asked the host to remember.
struct Module {
    std::string name;
    void (*atExit)() = nullptr;
    int locks = 0;
};

// One call of an entry (or of a plug-in's exit function).
struct Frame {
    Module* module = nullptr;
    // The function called, for mexFunctionName.
    std::string name;
    std::vector<std::string> faults;
    // The last host error raised in this frame; a plug-in that returns normally after one has
    // caught it.
    std::optional<std::string> raised;
    // mexSetTrapFlag: mexCallMATLAB returns 1 on an error instead of ending the call.
    bool trapErrors = false;
};

class Runtime {
public:
    static Runtime& instance();

    // Every host operation starts here: false (and a fault reported) when it runs on a thread
    // other than the one running the call.
    bool onCallThread();

    // Arrays.
    HostArray* newArray(mxClassID classId, std::vector<mwSize> dims);
    HostArray* checked(const mxArray* array);
    bool isLive(const HostArray* array) const { return live_.count(const_cast<HostArray*>(array)) != 0; }
    // The array a plug-in may change: made by this call or kept by this plug-in (directly or as
    // a field of one); otherwise a fault ends the call.
    HostArray* changeable(const mxArray* array, const char* operation);
    // The array whose data `operation` reads: every non-null data pointer still names the block
    // the array owns; otherwise (freed or moved) a fault ends the call.
    HostArray* readable(const mxArray* array, const char* operation);
    // What is wrong with the array's storage pointers, or nothing.
    std::string danglingStorage(const HostArray* array) const;
    // Forgets storage pointers that name no block of the array's (once reported).
    void dropDanglingStorage(HostArray* array);
    void destroy(HostArray* array);

    // Ownership transitions.
    void attachToParent(HostArray* child, HostArray* parent);
    void detachFromParent(HostArray* child);
    void handToCaller(HostArray* array);
    void makePersistent(HostArray* array);
    void makeBlockPersistent(void* block);

    // Memory blocks. Fresh memory holds garbage unless `zeroed`.
    void* allocate(std::size_t bytes, bool zeroed, HostArray* array = nullptr, BlockSlot slot = BlockSlot::Data);
    // Null when the limit is reached; the old block then stays as it was.
    void* reallocate(void* block, std::size_t bytes);
    void free(void* block);
    // Makes `block` the array's data, Ir or Jc. A block it replaces that the array still owns
    // becomes the call's (hosts do not free it).
    void attachBlock(HostArray* array, BlockSlot slot, void* block);
    const Block* findBlock(const void* block) const;

    // Calls.
    void beginFrame(Frame& frame);
    // Reclaims what the frame owns and closes it.
    void endFrame();
    Frame* frame() { return frame_; }
    // Reclaims what a plug-in kept; returns how many arrays and blocks it left.
    std::size_t reclaimPersistent(Module* module);

    // Errors and faults.
    // An error the host raises itself carries an identifier "mexhost:reason", as a real host's
    // own errors do ("Octave:undefined-function", "MATLAB:nomem").
    [[noreturn]] void raise(const std::string& message, const std::string& identifier = "mexhost:error");
    void fault(const std::string& message);
    [[noreturn]] void raiseFault(const std::string& message);
    // Faults reported from other threads since the last take.
    std::vector<std::string> takeForeignFaults();

    std::unordered_map<std::string, HostFunction>& functions() { return functions_; }
    std::string& console() { return console_; }
    std::vector<Warning>& warnings() { return warnings_; }
    std::size_t& allocationLimit() { return limit_; }
    std::size_t liveArrays() const { return live_.size(); }
    std::size_t liveBlocks() const { return blocks_.size(); }

private:
    void freeBlock(std::unordered_map<void*, Block>::iterator it);
    bool withinLimit(std::size_t more) const;

    std::unordered_set<HostArray*> live_;
    std::unordered_map<void*, Block> blocks_;
    std::size_t allocated_ = 0;
    std::size_t limit_ = static_cast<std::size_t>(-1);
    Frame* frame_ = nullptr;
    // The thread that may call the host: the one running the call, or any while none runs.
    std::atomic<bool> callRunning_{false};
    std::atomic<std::thread::id> callThread_{};
    std::mutex foreignMutex_;
    std::vector<std::string> foreignFaults_;
    std::unordered_map<std::string, HostFunction> functions_;
    std::string console_;
    std::vector<Warning> warnings_;
};

// First line of every host operation: on a thread other than the call's, report a fault and
// return `fallback` without touching the host's state.
#define MEXHOST_ON_CALL_THREAD(...) \
    if (!::mexhost::detail::Runtime::instance().onCallThread()) return __VA_ARGS__

// What is wrong with an array handed back by an entry or a host function, or nothing. Never
// reads a block the array does not own, nor past one.
std::string malformed(const Runtime& rt, const HostArray* array);

// Runs one call of an entry of `module` (null: no loaded plug-in) in a fresh frame.
CallResult callIn(Module* module, const std::string& name, MexEntry entry, int nlhs,
                  const std::vector<const mxArray*>& inputs);

// Element size in bytes of a class stored by the embedded host.
std::size_t elementSize(mxClassID classId);
// Number of elements from dimensions, or false when the product overflows.
bool elementCount(const std::vector<mwSize>& dims, std::size_t& count);

}  // namespace mexhost::detail

#endif
