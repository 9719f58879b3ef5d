// mxMalloc and friends: blocks owned by the call frame until attached to an array.
#include <cstring>
#include <limits>

#include "runtime.h"

using mexhost::detail::Runtime;

extern "C" {

void* mxMalloc(size_t bytes) {
    return Runtime::instance().allocate(bytes, false, nullptr);
}

void* mxCalloc(size_t count, size_t size) {
    if (size != 0 && count > std::numeric_limits<size_t>::max() / size) Runtime::instance().raise("Out of memory.");
    return Runtime::instance().allocate(count * size, true, nullptr);
}

void* mxRealloc(void* block, size_t bytes) {
    return Runtime::instance().reallocate(block, bytes);
}

void mxFree(void* block) {
    Runtime::instance().free(block);
}

}  // extern "C"
