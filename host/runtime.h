// Inner working of the embedded host: the registry of live arrays and memory blocks, and the
// call frame that owns everything a call creates.
#ifndef MEXHOST_RUNTIME_H
#define MEXHOST_RUNTIME_H

#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "embedded_host.h"

struct HostArray {
    mxClassID classId = mxDOUBLE_CLASS;
    std::vector<mwSize> dims{0, 0};
    bool sparse = false;
    // Full arrays: the elements. Sparse: the values (nzmax doubles).
    void* data = nullptr;
    mwIndex* ir = nullptr;
    mwIndex* jc = nullptr;
    mwSize nzmax = 0;
    // Structures: one value per (element, field), element-major.
    std::vector<std::string> fieldNames;
    std::vector<HostArray*> fields;
    // The structure that holds this array as a field value.
    HostArray* parent = nullptr;
    // Created during the running call and not yet handed to the caller.
    bool frameOwned = false;
};

namespace mexhost::detail {

// Output slots past those asked for, in every slot table the host hands out: a write there is
// reported as a fault instead of landing outside the table.
constexpr int kGuardSlots = 8;

enum class BlockSlot { Data, Ir, Jc };

struct Block {
    std::size_t bytes = 0;
    // The array whose data, Ir or Jc this block is; null for a free-standing block.
    HostArray* owner = nullptr;
    BlockSlot slot = BlockSlot::Data;
    // Allocated during the running call: reclaimed at its end unless attached to an array.
    bool frameOwned = false;
};

struct Frame {
    std::unordered_set<HostArray*> arrays;
    std::unordered_set<void*> blocks;
    std::vector<std::string> faults;
};

class Runtime {
public:
    static Runtime& instance();

    // Arrays.
    HostArray* newArray(mxClassID classId, std::vector<mwSize> dims);
    HostArray* checked(const mxArray* array);
    void destroy(HostArray* array);
    bool isLive(const HostArray* array) const { return live_.count(const_cast<HostArray*>(array)) != 0; }
    // Takes an array out of the frame's ownership (attached to a structure or returned).
    void release(HostArray* array);

    // Memory blocks.
    void* allocate(std::size_t bytes, bool zeroed, HostArray* owner, BlockSlot slot = BlockSlot::Data);
    void* reallocate(void* block, std::size_t bytes);
    void free(void* block);
    // Makes `block` the owner's data, Ir or Jc; the block it replaces returns to the frame.
    void attach(HostArray* owner, BlockSlot slot, void* block);
    const Block* findBlock(const void* block) const;

    // Errors and faults.
    [[noreturn]] void raise(const std::string& message);
    void fault(const std::string& message);
    [[noreturn]] void raiseFault(const std::string& message);

    Frame* frame() { return frame_; }
    void setFrame(Frame* frame) { frame_ = frame; }

    std::unordered_map<std::string, HostFunction>& functions() { return functions_; }
    std::string& console() { return console_; }
    std::size_t& allocationLimit() { return limit_; }
    std::size_t liveArrays() const { return live_.size(); }
    std::size_t liveBlocks() const { return blocks_.size(); }

private:
    void detach(void* block, Block& info);

    std::unordered_set<HostArray*> live_;
    std::unordered_map<void*, Block> blocks_;
    std::size_t allocated_ = 0;
    std::size_t limit_ = static_cast<std::size_t>(-1);
    Frame* frame_ = nullptr;
    std::unordered_map<std::string, HostFunction> functions_;
    std::string console_;
};

// Element size in bytes of a class stored by the embedded host.
std::size_t elementSize(mxClassID classId);
// Number of elements from dimensions, or false when the product overflows.
bool elementCount(const std::vector<mwSize>& dims, std::size_t& count);

}  // namespace mexhost::detail

#endif
