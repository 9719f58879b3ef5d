// mxMalloc and friends: blocks the call owns until attached to an array or made persistent.
#include <cstring>
#include <limits>

#include "runtime.h"

using mexhost::detail::Runtime;

extern "C" {

void* mxMalloc(size_t bytes) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    return Runtime::instance().allocate(bytes, false);
}

void* mxCalloc(size_t count, size_t size) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    if (size != 0 && count > std::numeric_limits<size_t>::max() / size)
        Runtime::instance().raise("Out of memory.", "mexhost:outOfMemory");
    return Runtime::instance().allocate(count * size, true);
}

void* mxRealloc(void* block, size_t bytes) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    return Runtime::instance().reallocate(block, bytes);
}

void mxFree(void* block) {
    MEXHOST_ON_CALL_THREAD();
    Runtime::instance().free(block);
}

void mexMakeMemoryPersistent(void* block) {
    MEXHOST_ON_CALL_THREAD();
    Runtime::instance().makeBlockPersistent(block);
}

}  // extern "C"
