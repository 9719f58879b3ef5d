#include "runtime.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace mexhost::detail {

namespace {

void*& slotPointer(HostArray* array, BlockSlot slot) {
    switch (slot) {
        case BlockSlot::Ir: return reinterpret_cast<void*&>(array->ir);
        case BlockSlot::Jc: return reinterpret_cast<void*&>(array->jc);
        case BlockSlot::Data: break;
    }
    return array->data;
}

}  // namespace

Runtime& Runtime::instance() {
    static Runtime runtime;
    return runtime;
}

std::size_t elementSize(mxClassID classId) {
    switch (classId) {
        case mxDOUBLE_CLASS: return sizeof(double);
        case mxINT32_CLASS: return sizeof(int32_t);
        case mxUINT8_CLASS: return sizeof(uint8_t);
        case mxCHAR_CLASS: return sizeof(mxChar);
        case mxSTRUCT_CLASS: return sizeof(HostArray*);
        default: return 0;
    }
}

bool elementCount(const std::vector<mwSize>& dims, std::size_t& count) {
    count = 1;
    for (mwSize d : dims) {
        std::size_t extent = d > 0 ? static_cast<std::size_t>(d) : 0;
        if (extent != 0 && count > std::numeric_limits<std::size_t>::max() / extent) return false;
        count *= extent;
    }
    return true;
}

HostArray* Runtime::newArray(mxClassID classId, std::vector<mwSize> dims) {
    while (dims.size() < 2) dims.push_back(1);
    for (auto& d : dims) d = d < 0 ? 0 : d;
    // Trailing singleton dimensions beyond the second are dropped, as hosts do.
    while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
    auto* array = new HostArray;
    array->classId = classId;
    array->dims = std::move(dims);
    live_.insert(array);
    if (frame_ != nullptr) {
        array->frameOwned = true;
        frame_->arrays.insert(array);
    }
    return array;
}

HostArray* Runtime::checked(const mxArray* array) {
    auto* host = const_cast<HostArray*>(array);
    if (array == nullptr || live_.count(host) == 0) raiseFault("Invalid array handle passed to the host.");
    return host;
}

void Runtime::release(HostArray* array) {
    if (array->frameOwned && frame_ != nullptr) frame_->arrays.erase(array);
    array->frameOwned = false;
}

void Runtime::destroy(HostArray* array) {
    for (HostArray* field : array->fields) {
        if (field != nullptr) destroy(field);
    }
    for (void* block : {array->data, static_cast<void*>(array->ir), static_cast<void*>(array->jc)}) {
        if (block == nullptr) continue;
        auto it = blocks_.find(block);
        if (it == blocks_.end() || it->second.owner != array) continue;
        allocated_ -= it->second.bytes;
        blocks_.erase(it);
        std::free(block);
    }
    if (frame_ != nullptr) frame_->arrays.erase(array);
    live_.erase(array);
    delete array;
}

void* Runtime::allocate(std::size_t bytes, bool zeroed, HostArray* owner, BlockSlot slot) {
    std::size_t size = bytes == 0 ? 1 : bytes;
    if (size > limit_ || allocated_ > limit_ - size) raise("Out of memory.");
    void* block = zeroed ? std::calloc(1, size) : std::malloc(size);
    if (block == nullptr) raise("Out of memory.");
    allocated_ += size;
    Block info;
    info.bytes = size;
    info.owner = owner;
    info.slot = slot;
    info.frameOwned = owner == nullptr && frame_ != nullptr;
    blocks_.emplace(block, info);
    if (info.frameOwned) frame_->blocks.insert(block);
    return block;
}

const Block* Runtime::findBlock(const void* block) const {
    auto it = blocks_.find(const_cast<void*>(block));
    return it == blocks_.end() ? nullptr : &it->second;
}

void* Runtime::reallocate(void* block, std::size_t bytes) {
    if (block == nullptr) return allocate(bytes, false, nullptr);
    auto it = blocks_.find(block);
    if (it == blocks_.end()) raiseFault("mxRealloc was given a block the host did not allocate.");
    Block info = it->second;
    std::size_t size = bytes == 0 ? 1 : bytes;
    if (size > info.bytes && (size - info.bytes > limit_ || allocated_ > limit_ - (size - info.bytes)))
        raise("Out of memory.");
    void* moved = std::realloc(block, size);
    if (moved == nullptr) raise("Out of memory.");
    blocks_.erase(it);
    allocated_ = allocated_ - info.bytes + size;
    info.bytes = size;
    blocks_.emplace(moved, info);
    if (info.frameOwned && frame_ != nullptr) {
        frame_->blocks.erase(block);
        frame_->blocks.insert(moved);
    }
    // An array keeps a reallocated block of its own, at the new address.
    if (info.owner != nullptr) slotPointer(info.owner, info.slot) = moved;
    return moved;
}

void Runtime::detach(void* block, Block& info) {
    if (info.owner != nullptr && slotPointer(info.owner, info.slot) == block)
        slotPointer(info.owner, info.slot) = nullptr;
    info.owner = nullptr;
}

void Runtime::free(void* block) {
    if (block == nullptr) return;
    auto it = blocks_.find(block);
    if (it == blocks_.end()) {
        fault("mxFree was given a block the host did not allocate.");
        return;
    }
    detach(block, it->second);
    if (it->second.frameOwned && frame_ != nullptr) frame_->blocks.erase(block);
    allocated_ -= it->second.bytes;
    blocks_.erase(it);
    std::free(block);
}

void Runtime::attach(HostArray* owner, BlockSlot slot, void* block) {
    void*& current = slotPointer(owner, slot);
    if (current == block) return;
    Block* info = nullptr;
    if (block != nullptr) {
        auto it = blocks_.find(block);
        if (it == blocks_.end()) raiseFault("An array was given memory the host did not allocate.");
        if (it->second.owner != nullptr) raiseFault("An array was given memory that another array owns.");
        info = &it->second;
    }
    if (current != nullptr) {
        // The replaced block is not freed (hosts do not); it falls back to the call frame.
        auto old = blocks_.find(current);
        if (old != blocks_.end()) {
            old->second.owner = nullptr;
            if (frame_ != nullptr) {
                old->second.frameOwned = true;
                frame_->blocks.insert(current);
            } else {
                allocated_ -= old->second.bytes;
                std::free(current);
                blocks_.erase(old);
            }
        }
    }
    current = block;
    if (info != nullptr) {
        info->owner = owner;
        info->slot = slot;
        if (info->frameOwned && frame_ != nullptr) frame_->blocks.erase(block);
        info->frameOwned = false;
    }
}

void Runtime::raise(const std::string& message) {
    throw HostError{message};
}

void Runtime::fault(const std::string& message) {
    if (frame_ != nullptr) frame_->faults.push_back(message);
}

void Runtime::raiseFault(const std::string& message) {
    fault(message);
    raise(message);
}

}  // namespace mexhost::detail
