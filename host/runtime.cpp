#include "runtime.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace mexhost::detail {

namespace {

// Returns a reference to the array's own pointer, so attachBlock and dropDanglingStorage can
// assign through it. Data is handled after the switch, which gives every path a return value.
void*& slotPointer(HostArray* array, BlockSlot slot) {
    switch (slot) {
        case BlockSlot::Ir: return reinterpret_cast<void*&>(array->ir);
        case BlockSlot::Jc: return reinterpret_cast<void*&>(array->jc);
        case BlockSlot::Data: break;
    }
    return array->data;
}

const char* slotName(BlockSlot slot) {
    switch (slot) {
        case BlockSlot::Ir: return "row-index (Ir)";
        case BlockSlot::Jc: return "column-start (Jc)";
        case BlockSlot::Data: break;
    }
    return "data";
}

// The outermost array: the one whose owner says who answers for the whole tree.
const HostArray* root(const HostArray* array) {
    while (array->owner == Owner::Parent && array->parent != nullptr) array = array->parent;
    return array;
}

}  // namespace

// The function-local static is constructed once even if several threads arrive together, which
// matters because foreign threads reach onCallThread through here.
Runtime& Runtime::instance() {
    static Runtime runtime;
    return runtime;
}

// Zero means the embedded host stores no elements of that class. A structure's element size is
// that of one field pointer.
std::size_t elementSize(mxClassID classId) {
    switch (classId) {
        case mxDOUBLE_CLASS: return sizeof(double);
        case mxINT32_CLASS: return sizeof(int32_t);
        case mxUINT8_CLASS: return sizeof(uint8_t);
        case mxLOGICAL_CLASS: return sizeof(bool);
        case mxCHAR_CLASS: return sizeof(mxChar);
        case mxSTRUCT_CLASS: return sizeof(HostArray*);
        default: return 0;
    }
}

// Divides before multiplying, so the product never wraps. Zero and negative extents both count as
// 0: {3, 0, 5} gives 3, then 0, then 0, and returns true.
bool elementCount(const std::vector<mwSize>& dims, std::size_t& count) {
    count = 1;
    for (mwSize d : dims) {
        std::size_t extent = d > 0 ? static_cast<std::size_t>(d) : 0;
        if (extent != 0 && count > std::numeric_limits<std::size_t>::max() / extent) return false;
        count *= extent;
    }
    return true;
}

// The acquire load pairs with the release store in beginFrame, so a thread that sees callRunning_
// true also sees the matching thread id. The fault goes to a separate list under its own mutex,
// because frame_ and its faults are used without a lock by the call's thread.
bool Runtime::onCallThread() {
    if (!callRunning_.load(std::memory_order_acquire)) return true;
    if (callThread_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return true;
    std::lock_guard<std::mutex> lock(foreignMutex_);
    foreignFaults_.push_back("A host operation was called from a thread other than the one running the call.");
    return false;
}

std::vector<std::string> Runtime::takeForeignFaults() {
    std::lock_guard<std::mutex> lock(foreignMutex_);
    std::vector<std::string> taken;
    taken.swap(foreignFaults_);
    return taken;
}

// Registers an array without elements; storage is attached separately. Dimensions are normalised
// to at least two: {5} becomes {5, 1}, {3, 1, 1} becomes {3, 1}, and {2, 3, 1, 4} stays as it is
// because its last extent is not 1.
HostArray* Runtime::newArray(mxClassID classId, std::vector<mwSize> dims) {
    while (dims.size() < 2) dims.push_back(1);
    // Runs before the allocation, so a raised fault leaves no half-registered array behind.
    for (mwSize d : dims) {
        if (d < 0) raiseFault("An array was created with a negative dimension.");
    }
    // Trailing singleton dimensions beyond the second are dropped, as hosts do.
    while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
    auto* array = new HostArray;
    array->classId = classId;
    array->dims = std::move(dims);
    array->owner = frame_ != nullptr ? Owner::Call : Owner::Test;
    live_.insert(array);
    return array;
}

// Compares the address with live_ and does not dereference it first, so a handle to a destroyed
// array can be tested without reading freed memory.
HostArray* Runtime::checked(const mxArray* array) {
    auto* host = const_cast<HostArray*>(array);
    if (array == nullptr || live_.count(host) == 0) raiseFault("Invalid array handle passed to the host.");
    return host;
}

HostArray* Runtime::changeable(const mxArray* array, const char* operation) {
    HostArray* host = checked(array);
    if (frame_ != nullptr) {
        // The root's owner counts, not the array's own: a field of an input structure is tagged
        // Parent, but its root is tagged Test, so the change is refused. Outside a call this test
        // is skipped.
        Owner owner = root(host)->owner;
        if (owner != Owner::Call && owner != Owner::Persistent)
            raiseFault(std::string(operation) + " was given an array the call does not own (an input?).");
    }
    return host;
}

std::string Runtime::danglingStorage(const HostArray* array) const {
    for (BlockSlot slot : {BlockSlot::Data, BlockSlot::Ir, BlockSlot::Jc}) {
        void* pointer = slotPointer(const_cast<HostArray*>(array), slot);
        if (pointer == nullptr) continue;
        auto it = blocks_.find(pointer);
        // Finding the address is not enough. After a free, the allocator may give the same address
        // to a new block, so owner, array and slot must match too.
        if (it == blocks_.end() || it->second.owner != Owner::Parent || it->second.array != array ||
            it->second.slot != slot)
            return std::string("its ") + slotName(slot) +
                   " pointer names a block that was freed or moved (after mxRealloc, set it again)";
    }
    return {};
}

void Runtime::dropDanglingStorage(HostArray* array) {
    for (HostArray* field : array->fields) {
        if (field != nullptr) dropDanglingStorage(field);
    }
    // Pointers are only set to null here; no memory is released, since the blocks they name are
    // gone or belong to something else.
    for (BlockSlot slot : {BlockSlot::Data, BlockSlot::Ir, BlockSlot::Jc}) {
        void*& pointer = slotPointer(array, slot);
        if (pointer == nullptr) continue;
        auto it = blocks_.find(pointer);
        if (it == blocks_.end() || it->second.owner != Owner::Parent || it->second.array != array ||
            it->second.slot != slot)
            pointer = nullptr;
    }
}

HostArray* Runtime::readable(const mxArray* array, const char* operation) {
    HostArray* host = checked(array);
    std::string problem = danglingStorage(host);
    if (!problem.empty()) {
        // Reported once: reclaiming the array later must not report it again.
        dropDanglingStorage(host);
        // danglingStorage begins its text with "its ", four characters that substr(4) drops to fit
        // this sentence. Change both together.
        raiseFault(std::string(operation) + " was given an array whose " + problem.substr(4) + ".");
    }
    return host;
}

// Works depth first: field values, then the array's own blocks, then the array. It does not clear
// the entry in a parent's fields, so a caller destroying a single field value must do that itself.
// Dangling pointers are reported but do not stop the destruction.
void Runtime::destroy(HostArray* array) {
    for (HostArray* field : array->fields) {
        if (field != nullptr) destroy(field);
    }
    std::string problem = danglingStorage(array);
    if (!problem.empty()) fault("An array was destroyed while " + problem + ".");
    for (BlockSlot slot : {BlockSlot::Data, BlockSlot::Ir, BlockSlot::Jc}) {
        void* pointer = slotPointer(array, slot);
        if (pointer == nullptr) continue;
        auto it = blocks_.find(pointer);
        // The ownership test keeps a dangling pointer from freeing a block that now belongs to
        // another array or to the call.
        if (it != blocks_.end() && it->second.owner == Owner::Parent && it->second.array == array) freeBlock(it);
    }
    live_.erase(array);
    delete array;
}

// Changes only the child's side; placing the pointer in parent->fields is up to the caller. Once
// tagged Parent, the child is no longer collected by endFrame on its own but goes when its parent
// is destroyed.
void Runtime::attachToParent(HostArray* child, HostArray* parent) {
    child->owner = Owner::Parent;
    child->parent = parent;
    child->keeper = nullptr;
}

void Runtime::detachFromParent(HostArray* child) {
    // The replaced value goes back to whoever made the call, as hosts leave it to its maker.
    child->parent = nullptr;
    child->owner = frame_ != nullptr ? Owner::Call : Owner::Test;
}

// Must run before endFrame, which would otherwise destroy the array as one of the call's. Field
// values and storage keep their Parent tag and follow the array.
void Runtime::handToCaller(HostArray* array) {
    array->owner = Owner::Test;
    array->keeper = nullptr;
}

// Only the top array is retagged. Its fields and blocks stay Parent, and root() finds the
// persistent owner through them. A field value itself is refused, as its owner is Parent.
void Runtime::makePersistent(HostArray* array) {
    if (frame_ == nullptr || frame_->module == nullptr)
        raiseFault("mexMakeArrayPersistent needs a call of a loaded plug-in.");
    if (array->owner != Owner::Call && array->owner != Owner::Persistent)
        raiseFault("mexMakeArrayPersistent was given an array the call does not own.");
    array->owner = Owner::Persistent;
    array->keeper = frame_->module;
}

void Runtime::makeBlockPersistent(void* block) {
    if (frame_ == nullptr || frame_->module == nullptr)
        raiseFault("mexMakeMemoryPersistent needs a call of a loaded plug-in.");
    auto it = blocks_.find(block);
    if (it == blocks_.end() || (it->second.owner != Owner::Call && it->second.owner != Owner::Persistent))
        raiseFault("mexMakeMemoryPersistent was given memory the call did not allocate.");
    it->second.owner = Owner::Persistent;
    it->second.keeper = frame_->module;
}

// Written as a subtraction so that allocated_ + more cannot overflow. With a limit of 100 and 70
// allocated, 30 more passes (70 <= 70) and 31 fails (70 <= 69).
bool Runtime::withinLimit(std::size_t more) const {
    return more <= limit_ && allocated_ <= limit_ - more;
}

void* Runtime::allocate(std::size_t bytes, bool zeroed, HostArray* array, BlockSlot slot) {
    std::size_t size = bytes == 0 ? 1 : bytes;
    if (!withinLimit(size)) raise("Out of memory.", "mexhost:outOfMemory");
    void* block = zeroed ? std::calloc(1, size) : std::malloc(size);
    if (block == nullptr) raise("Out of memory.", "mexhost:outOfMemory");
    if (!zeroed) std::memset(block, kGarbageByte, size);
    allocated_ += size;
    Block info;
    info.bytes = size;
    if (array != nullptr) {
        info.owner = Owner::Parent;
        info.array = array;
        info.slot = slot;
    } else {
        info.owner = frame_ != nullptr ? Owner::Call : Owner::Test;
    }
    blocks_.emplace(block, info);
    return block;
}

// The result points into the table and stays valid until that block is erased; later insertions do
// not move it.
const Block* Runtime::findBlock(const void* block) const {
    auto it = blocks_.find(const_cast<void*>(block));
    return it == blocks_.end() ? nullptr : &it->second;
}

void* Runtime::reallocate(void* block, std::size_t bytes) {
    if (block == nullptr) {
        std::size_t size = bytes == 0 ? 1 : bytes;
        return withinLimit(size) ? allocate(bytes, false) : nullptr;
    }
    auto it = blocks_.find(block);
    if (it == blocks_.end()) raiseFault("mxRealloc was given a block the host did not allocate (freed or moved?).");
    if (frame_ != nullptr) {
        const Block& info = it->second;
        // Storage of an array is judged by the array's root, so data of an input, or of a field
        // inside one, cannot be resized during a call.
        Owner owner = info.owner == Owner::Parent ? root(info.array)->owner : info.owner;
        if (owner != Owner::Call && owner != Owner::Persistent)
            raiseFault("mxRealloc was given memory the call does not own (an input's?).");
    }
    std::size_t size = bytes == 0 ? 1 : bytes;
    // Always a new block: the old one is freed, so a pointer kept to it shows up as freed here
    // and under the sanitizers, as it would crash a real host.
    if (size > it->second.bytes && !withinLimit(size - it->second.bytes)) return nullptr;
    void* moved = std::malloc(size);
    if (moved == nullptr) return nullptr;
    // A copy is needed because freeBlock erases the entry, while the owner and keeper are still
    // read below.
    Block info = it->second;
    std::size_t kept = info.bytes < size ? info.bytes : size;
    std::memcpy(moved, block, kept);
    if (size > kept) std::memset(static_cast<unsigned char*>(moved) + kept, kGarbageByte, size - kept);
    // Adding the new size before freeBlock subtracts the old one leaves the difference: going from
    // 100 to 150 bytes adds 50, the amount checked against the limit above.
    allocated_ += size;
    freeBlock(it);
    // The array that held the old block keeps pointing at it; the new block is free-standing.
    Block fresh;
    fresh.bytes = size;
    if (info.owner == Owner::Persistent) {
        fresh.owner = Owner::Persistent;
        fresh.keeper = info.keeper;
    } else {
        // Storage taken from an array also ends up here, even if that array is persistent. Unless
        // it is attached again, endFrame reclaims it with the call's other blocks.
        fresh.owner = frame_ != nullptr ? Owner::Call : Owner::Test;
    }
    blocks_.emplace(moved, fresh);
    return moved;
}

// The address is copied out first, because erase invalidates the iterator. Pointers in arrays are
// not touched.
void Runtime::freeBlock(std::unordered_map<void*, Block>::iterator it) {
    void* block = it->first;
    allocated_ -= it->second.bytes;
    blocks_.erase(it);
    std::free(block);
}

void Runtime::free(void* block) {
    if (block == nullptr) return;
    auto it = blocks_.find(block);
    if (it == blocks_.end()) {
        // Uses fault, not raiseFault: the bad free is recorded and ignored, and the plug-in runs
        // on.
        fault("mxFree was given a block the host did not allocate.");
        return;
    }
    if (frame_ != nullptr) {
        const Block& info = it->second;
        Owner owner = info.owner == Owner::Parent ? root(info.array)->owner : info.owner;
        if (owner != Owner::Call && owner != Owner::Persistent) {
            fault("mxFree was given memory the call does not own (an input's?).");
            return;
        }
    }
    // An array that held the block keeps its pointer, now dangling, as in real hosts.
    freeBlock(it);
}

void Runtime::attachBlock(HostArray* array, BlockSlot slot, void* block) {
    void*& current = slotPointer(array, slot);
    // Setting the pointer an array already owns changes nothing. Ownership is checked as well as
    // the address, since a freed address may have come back as a new block that still has to be
    // attached.
    if (current == block && block != nullptr) {
        auto same = blocks_.find(block);
        if (same != blocks_.end() && same->second.owner == Owner::Parent && same->second.array == array) return;
    }
    auto it = blocks_.end();
    if (block != nullptr) {
        it = blocks_.find(block);
        // These refusals come before any change, so a raised fault leaves the array and both
        // blocks as they were.
        if (it == blocks_.end()) raiseFault("An array was given memory the host did not allocate (freed or moved?).");
        if (it->second.owner == Owner::Parent) raiseFault("An array was given memory that another array owns.");
        if (it->second.owner == Owner::Test && frame_ != nullptr)
            raiseFault("An array was given memory the call does not own.");
    }
    if (current != nullptr) {
        // The replaced block is not freed (hosts do not): it falls back to the call, or to the
        // test side outside a call. A dangling pointer is simply forgotten.
        auto old = blocks_.find(current);
        if (old != blocks_.end() && old->second.owner == Owner::Parent && old->second.array == array) {
            old->second.owner = frame_ != nullptr ? Owner::Call : Owner::Test;
            old->second.array = nullptr;
            // With no call running, no endFrame would collect the replaced block, so it is
            // released here.
            if (frame_ == nullptr) freeBlock(old);
        }
    }
    current = block;
    if (it != blocks_.end()) {
        it->second.owner = Owner::Parent;
        it->second.array = array;
        it->second.slot = slot;
        it->second.keeper = nullptr;
    }
}

// The frame is held by address and must stay alive until endFrame. The thread id is stored before
// the release store of callRunning_, so another thread cannot see the flag with an outdated id.
void Runtime::beginFrame(Frame& frame) {
    frame_ = &frame;
    callThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    callRunning_.store(true, std::memory_order_release);
}

void Runtime::endFrame() {
    std::vector<HostArray*> arrays;
    // Collects first and destroys afterwards, because destroy erases from live_ and would
    // invalidate this loop's iterator.
    for (HostArray* array : live_) {
        if (array->owner == Owner::Call) arrays.push_back(array);
    }
    for (HostArray* array : arrays) destroy(array);
    std::vector<void*> blocks;
    for (const auto& [block, info] : blocks_) {
        if (info.owner == Owner::Call) blocks.push_back(block);
    }
    for (void* block : blocks) freeBlock(blocks_.find(block));
    callRunning_.store(false, std::memory_order_release);
    // Cleared last: destroy may report dangling storage, and fault needs the frame to record it.
    frame_ = nullptr;
}

// Counts top-level items only: a persistent structure with two field values adds 1, though destroy
// removes all three arrays.
std::size_t Runtime::reclaimPersistent(Module* module) {
    std::vector<HostArray*> arrays;
    for (HostArray* array : live_) {
        if (array->owner == Owner::Persistent && array->keeper == module) arrays.push_back(array);
    }
    for (HostArray* array : arrays) destroy(array);
    std::vector<void*> blocks;
    for (const auto& [block, info] : blocks_) {
        if (info.owner == Owner::Persistent && info.keeper == module) blocks.push_back(block);
    }
    for (void* block : blocks) freeBlock(blocks_.find(block));
    return arrays.size() + blocks.size();
}

// The message is noted in the frame before the throw, so it remains visible even if the plug-in
// catches the exception and returns normally.
void Runtime::raise(const std::string& message, const std::string& identifier) {
    if (frame_ != nullptr) frame_->raised = message;
    throw HostError(message, identifier);
}

// Without a frame there is nowhere to record the message, and it is dropped.
void Runtime::fault(const std::string& message) {
    if (frame_ != nullptr) frame_->faults.push_back(message);
}

void Runtime::raiseFault(const std::string& message) {
    fault(message);
    raise(message);
}

}  // namespace mexhost::detail
