// Kernel services of the Win32 layer for Linux.
#include <sched.h>

#include <chrono>
#include <thread>

#include "windows.h"

extern "C" void WINAPI Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
