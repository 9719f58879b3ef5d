// Control of the Win32 layer for Linux, for tests: what the real system decides for itself
// (the system family, how a message box is answered) and what a test needs to see.
#ifndef MEXPLUGINS_LEUTRON_SIM_WIN32_WIN32_SIM_H
#define MEXPLUGINS_LEUTRON_SIM_WIN32_WIN32_SIM_H

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

// Answers message boxes in place of the user: called with the owner, text, caption and type;
// its result is the box's result. Null restores the real box.
typedef int (*Win32SimMessageBoxHook)(HWND owner, const char* text, const char* caption, UINT type, void* context);
void Win32SimSetMessageBoxHook(Win32SimMessageBoxHook hook, void* context);

// Told of every message a window procedure is about to get (sent, or dispatched from the
// queue), on the thread that runs the procedure, as a system's window hook is. Null: none.
typedef void (*Win32SimMessageHook)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, void* context);
void Win32SimSetMessageHook(Win32SimMessageHook hook, void* context);

// The platform identifier GetVersionExA reports (VER_PLATFORM_WIN32_NT unless set).
void Win32SimSetPlatformId(DWORD platformId);

// Threads started with CreateThread that have not ended yet.
int Win32SimRunningThreads(void);

// The X window behind a window handle (0 when there is none), so a test can aim input at it.
unsigned long Win32SimXWindow(HWND window);

#ifdef __cplusplus
}
#endif

#endif
