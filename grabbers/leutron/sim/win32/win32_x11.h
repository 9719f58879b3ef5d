// Inside the Win32 layer for Linux: the one X connection shared by windows, drawing and
// message boxes. Not for the plug-in.
#ifndef MEXPLUGINS_LEUTRON_SIM_WIN32_WIN32_X11_H
#define MEXPLUGINS_LEUTRON_SIM_WIN32_WIN32_X11_H

#include <X11/Xlib.h>

#include <mutex>

#include "windows.h"

namespace win32x {

// Every use of the X connection, the window table and the message queue happens under this
// lock: Xlib is used without its own thread support, and the drawing thread and the thread of
// the message loop share the connection. Ending a section wakes the message loop when Xlib
// read events meanwhile on another thread's behalf.
class DisplaySection {
public:
    DisplaySection();
    ~DisplaySection();
    DisplaySection(const DisplaySection&) = delete;
    DisplaySection& operator=(const DisplaySection&) = delete;
    // Lets the lock go while blocking, and takes it back.
    void unlock() { guard_.unlock(); }
    void lock() { guard_.lock(); }

private:
    std::unique_lock<std::mutex> guard_;
};

// In a section: the open connection, or null.
Display* display();
// In a section: the connection, opened on first use; null when the display cannot be reached.
Display* connect();
// In a section: whether the connection broke (the server went away); it is then unusable.
bool broken();
// In a section: like broken(), and also true once the server has closed the connection.
bool serverGone();
// In a section: drops the connection (closing it unless it broke).
void disconnect();
// The WM_DELETE_WINDOW protocol atoms of the connection.
Atom protocolsAtom();
Atom deleteWindowAtom();

// Wakes a message loop that waits for input; any thread.
void wakeLoop();
// Blocks (outside a section) until the connection's socket or a wake-up has something to read,
// or the time (milliseconds, -1 for none) has passed.
void waitForInput(int fd, int milliseconds);

// Windows (win32_windows.cpp), in a section.
::Window xWindow(HWND window);
bool windowsExist();
// Turns an event the message loop does not handle itself into queued messages; input for
// `disabled` (the owner of a message box) is dropped, as for a disabled window.
void queueEvent(const XEvent& event, HWND disabled);

// Stock brushes (win32_gdi.cpp): the grey level of a stock brush, or -1 for none.
int brushGrey(HBRUSH brush);
// The pixel value of an RGB colour on the connection's default visual.
unsigned long pixelOf(Display* display, BYTE red, BYTE green, BYTE blue);

// Message boxes (win32_msgbox.cpp), in a section: how many are open.
int openBoxes();

}  // namespace win32x

#endif
