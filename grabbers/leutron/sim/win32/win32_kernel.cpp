// Kernel services of the Win32 layer for Linux: sleeping, events, threads, waits and the
// version query.
//
// Every kernel object shares one lock and one condition variable: a wait on several objects
// then needs no registration with each of them, and the few objects a plug-in makes never
// contend. A handle is a small number, as in Win32, so that a 32-bit field of a record can carry
// it; a closed or made-up handle is not in the table and fails instead of being used.
#include <cxxabi.h>
#include <pthread.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "win32_sim.h"
#include "windows.h"

namespace {

struct KernelObject {
    enum class Kind { event, thread };
    explicit KernelObject(Kind k) : kind(k) {}
    Kind kind;
    bool signalled = false;
    bool manualReset = true;
    // Threads: signalled once ended.
    pthread_t thread{};
    DWORD exitCode = STILL_ACTIVE;
    DWORD terminateCode = 0;
};

using ObjectPtr = std::shared_ptr<KernelObject>;

std::mutex kernelLock;
std::condition_variable kernelChanged;
std::unordered_map<HANDLE, ObjectPtr> openHandles;
int runningThreads = 0;
DWORD reportedPlatform = VER_PLATFORM_WIN32_NT;

ObjectPtr find(HANDLE handle) {
    auto it = openHandles.find(handle);
    return it == openHandles.end() ? nullptr : it->second;
}

HANDLE open(const ObjectPtr& object) {
    static uintptr_t nextHandle = 0x100;
    // Numbers are not reused until they wrap (after a billion handles).
    while (openHandles.count(reinterpret_cast<HANDLE>(nextHandle)) != 0 || nextHandle == 0) nextHandle += 4;
    HANDLE handle = reinterpret_cast<HANDLE>(nextHandle);
    nextHandle = (nextHandle + 4) & 0xFFFFFFFCu;
    openHandles.emplace(handle, object);
    return handle;
}

// Threads of this layer run with cancellation disabled, so that TerminateThread can end them
// only where it is safe: inside the layer's own waits and sleeps, which enable it meanwhile.
class CancellationPoint {
public:
    CancellationPoint() {
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous_);
        pthread_testcancel();
    }
    ~CancellationPoint() { pthread_setcancelstate(previous_, nullptr); }
    CancellationPoint(const CancellationPoint&) = delete;
    CancellationPoint& operator=(const CancellationPoint&) = delete;

private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

// Marks a thread ended; `terminated`: by TerminateThread, whose exit code it then takes.
void finish(KernelObject& thread, DWORD exitCode, bool terminated) {
    std::lock_guard<std::mutex> guard(kernelLock);
    thread.exitCode = terminated ? thread.terminateCode : exitCode;
    thread.signalled = true;
    --runningThreads;
    kernelChanged.notify_all();
}

struct ThreadStart {
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    ObjectPtr self;
};

void* threadMain(void* argument) {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    ObjectPtr self = start->self;
    DWORD exitCode = 0;
    try {
        exitCode = start->routine(start->parameter);
    } catch (abi::__forced_unwind&) {
        // TerminateThread: the cancellation unwinds the thread; it must go on unwinding.
        finish(*self, 0, true);
        throw;
    }
    finish(*self, exitCode, false);
    return nullptr;
}

// Whether the objects satisfy the wait; consumes the auto-reset events that satisfied it.
bool satisfied(const std::vector<ObjectPtr>& objects, bool waitAll, DWORD& index) {
    if (waitAll) {
        for (const ObjectPtr& object : objects)
            if (!object->signalled) return false;
        for (const ObjectPtr& object : objects)
            if (object->kind == KernelObject::Kind::event && !object->manualReset) object->signalled = false;
        index = 0;
        return true;
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->signalled) {
            if (objects[i]->kind == KernelObject::Kind::event && !objects[i]->manualReset)
                objects[i]->signalled = false;
            index = static_cast<DWORD>(i);
            return true;
        }
    }
    return false;
}

DWORD wait(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) return WAIT_FAILED;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    CancellationPoint cancellable;
    std::unique_lock<std::mutex> guard(kernelLock);
    std::vector<ObjectPtr> objects;
    for (DWORD i = 0; i < count; ++i) {
        ObjectPtr object = find(handles[i]);
        if (!object) return WAIT_FAILED;
        objects.push_back(object);
    }
    DWORD index = 0;
    while (!satisfied(objects, waitAll, index)) {
        if (milliseconds == INFINITE) {
            kernelChanged.wait(guard);
        } else if (kernelChanged.wait_until(guard, deadline) == std::cv_status::timeout) {
            if (satisfied(objects, waitAll, index)) break;
            return WAIT_TIMEOUT;
        }
    }
    return WAIT_OBJECT_0 + index;
}

BOOL setSignal(HANDLE handle, bool signalled) {
    std::lock_guard<std::mutex> guard(kernelLock);
    ObjectPtr object = find(handle);
    if (!object || object->kind != KernelObject::Kind::event) return FALSE;
    object->signalled = signalled;
    if (signalled) kernelChanged.notify_all();
    return TRUE;
}

}  // namespace

extern "C" {

void WINAPI Sleep(DWORD milliseconds) {
    CancellationPoint cancellable;
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD WINAPI GetTickCount(void) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<DWORD>(static_cast<uint64_t>(ms));
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (name != nullptr) return nullptr;
    auto event = std::make_shared<KernelObject>(KernelObject::Kind::event);
    event->manualReset = manualReset != FALSE;
    event->signalled = initialState != FALSE;
    std::lock_guard<std::mutex> guard(kernelLock);
    return open(event);
}

BOOL WINAPI SetEvent(HANDLE event) {
    return setSignal(event, true);
}

BOOL WINAPI ResetEvent(HANDLE event) {
    return setSignal(event, false);
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return wait(1, &object, false, milliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds) {
    return wait(count, objects, waitAll != FALSE, milliseconds);
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD creationFlags, LPDWORD threadId) {
    if (start == nullptr || creationFlags != 0) return nullptr;
    auto thread = std::make_shared<KernelObject>(KernelObject::Kind::thread);
    std::unique_ptr<ThreadStart> startInfo(new ThreadStart{start, parameter, thread});
    std::lock_guard<std::mutex> guard(kernelLock);
    if (pthread_create(&thread->thread, nullptr, threadMain, startInfo.get()) != 0) return nullptr;
    startInfo.release();
    ++runningThreads;
    static DWORD nextThreadId = 1;
    if (threadId != nullptr) *threadId = nextThreadId;
    ++nextThreadId;
    return open(thread);
}

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    std::lock_guard<std::mutex> guard(kernelLock);
    ObjectPtr object = find(thread);
    if (!object || object->kind != KernelObject::Kind::thread || exitCode == nullptr) return FALSE;
    *exitCode = object->exitCode;
    return TRUE;
}

BOOL WINAPI TerminateThread(HANDLE thread, DWORD exitCode) {
    std::unique_lock<std::mutex> guard(kernelLock);
    ObjectPtr object = find(thread);
    if (!object || object->kind != KernelObject::Kind::thread) return FALSE;
    if (object->signalled) return TRUE;
    object->terminateCode = exitCode;
    pthread_cancel(object->thread);
    kernelChanged.wait_for(guard, std::chrono::seconds(1), [&] { return object->signalled; });
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    ObjectPtr object;
    bool ended = false;
    {
        std::lock_guard<std::mutex> guard(kernelLock);
        auto it = openHandles.find(handle);
        if (it == openHandles.end()) return FALSE;
        object = it->second;
        openHandles.erase(it);
        ended = object->signalled;
    }
    if (object->kind == KernelObject::Kind::thread) {
        // An ended thread is only returning from its start function: join it, so that no code
        // of this library still runs when the library is unloaded. A running one goes on alone.
        if (ended)
            pthread_join(object->thread, nullptr);
        else
            pthread_detach(object->thread);
    }
    return TRUE;
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return FALSE;
    unsigned major = 0, minor = 0, build = 0;
    utsname names{};
    if (uname(&names) == 0) std::sscanf(names.release, "%u.%u.%u", &major, &minor, &build);
    info->dwMajorVersion = major;
    info->dwMinorVersion = minor;
    info->dwBuildNumber = build;
    {
        std::lock_guard<std::mutex> guard(kernelLock);
        info->dwPlatformId = reportedPlatform;
    }
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return TRUE;
}

void Win32SimSetPlatformId(DWORD platformId) {
    std::lock_guard<std::mutex> guard(kernelLock);
    reportedPlatform = platformId;
}

int Win32SimRunningThreads(void) {
    std::lock_guard<std::mutex> guard(kernelLock);
    return runningThreads;
}

}  // extern "C"

BOOL WINAPI DeleteFileA(LPCSTR name) {
    return name != nullptr && unlink(name) == 0;
}

BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
    if (from == nullptr || to == nullptr || (flags & ~static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING)) != 0) return FALSE;
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
        // link() fails when `to` exists, which rename() would replace.
        if (link(from, to) != 0) return FALSE;
        return unlink(from) == 0;
    }
    return std::rename(from, to) == 0;
}
