// Windows, window classes and the message loop of the Win32 layer for Linux, on X.
//
// A window is an X window; its handle is a number of ours, so a handle kept after the window
// is gone fails instead of reaching a dead object. X events become queued input messages;
// PostMessageA, PostQuitMessage and TranslateMessage post ahead of input, as in Win32.
// Window procedures are always called outside the display lock, so that they may call the
// layer again and wait for threads that draw.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "win32_sim.h"
#include "win32_x11.h"
#include "windows.h"

namespace {

using win32x::DisplaySection;

// Keeps the tables of classes and windows and carries events from X to the window procedures.
// CreateWindowExA records a window before sending WM_CREATE; GetMessageA looks in the posted
// queue, then at the quit flag, then lets pump() and queueEvent fill the input queue from X.
// TranslateMessage turns the last key returned into posted characters, and DispatchMessageA calls
// the procedure through sendMessage. Tables and queues are used with a DisplaySection held, which
// some helpers expect of their caller. Windows leave through destroy(), which keeps both maps and
// both queues in step.
struct WindowClass {
    std::string name;
    WNDPROC procedure;
    HCURSOR cursor;
    HBRUSH background;
};

// The state behind one handle. A pointer to a record holds only while the section is held, since
// destroy() erases records; adding windows does not move them.
struct WindowRecord {
    ::Window x = 0;
    WNDPROC procedure = nullptr;
    HWND parent = nullptr;
    // What ShowWindow last asked for, set before X has mapped the window.
    bool visibleStyle = false;
    // Set from the map request until its MapNotify, so that one request yields one WM_SHOWWINDOW
    // and later maps by others yield none.
    bool showPending = false;
    // Set before WM_DESTROY goes out; it stops a second destroy() from inside the handler and
    // marks a DestroyNotify as expected.
    bool destroying = false;
};

// A message with the X key event it came from, which TranslateMessage needs to find the
// characters. The key is filled for WM_KEYDOWN made from X input and is zero otherwise.
struct QueuedMessage {
    MSG msg{};
    XKeyEvent key{};
    // The window went away outside our control (another client destroyed it).
    bool lost = false;
};

std::vector<WindowClass> classes;
std::map<HWND, WindowRecord> windows;
std::map<::Window, HWND> windowOfX;
std::deque<QueuedMessage> posted;
std::deque<QueuedMessage> input;
// A flag and not a queued message, so posted messages that pass the filter come out before
// WM_QUIT, and two requests before delivery give one WM_QUIT with the later code.
bool quitPending = false;
int quitCode = 0;
// Counts up and is not reset, so the handle of a destroyed window is not given to a new one.
uintptr_t nextWindowNumber = 0x10000;

// The key event behind the last WM_KEYDOWN GetMessageA returned, for TranslateMessage.
MSG lastKeyMessage{};
XKeyEvent lastKeyEvent{};
bool lastKeyValid = false;

// These two objects serve by address alone: CreateWindowExA compares a class's cursor with
// &arrowCursor.
HICON__ applicationIcon;
HICON__ arrowCursor;

// Milliseconds since the first call; the DWORD wraps to 0 after about 49.7 days.
DWORD messageTime() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

QueuedMessage message(HWND window, UINT id, WPARAM wParam, LPARAM lParam) {
    QueuedMessage queued;
    queued.msg.hwnd = window;
    queued.msg.message = id;
    queued.msg.wParam = wParam;
    queued.msg.lParam = lParam;
    queued.msg.time = messageTime();
    return queued;
}

// Names match without regard to case. The pointer goes into a vector that registering or
// unregistering may shift, so it must not be kept past the section.
const WindowClass* findClass(const char* name) {
    for (const WindowClass& windowClass : classes)
        if (strcasecmp(windowClass.name.c_str(), name) == 0) return &windowClass;
    return nullptr;
}

WindowRecord* findWindow(HWND window) {
    auto it = windows.find(window);
    return it == windows.end() ? nullptr : &it->second;
}

// Both limits 0 mean no message filter; otherwise both ends are included. A window filter wants
// that exact handle, so messages for its children or for no window stay queued.
bool matches(const MSG& msg, HWND window, UINT filterMin, UINT filterMax) {
    if (window != nullptr && msg.hwnd != window) return false;
    if (filterMin == 0 && filterMax == 0) return true;
    return msg.message >= filterMin && msg.message <= filterMax;
}

// Removes the first match and leaves the skipped entries in order. A lost entry ignores the
// filters, so that a dead window is cleaned up even when the caller waits for something else.
bool take(std::deque<QueuedMessage>& queue, HWND window, UINT filterMin, UINT filterMax, QueuedMessage& out) {
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (it->lost || matches(it->msg, window, filterMin, filterMax)) {
            out = *it;
            queue.erase(it);
            return true;
        }
    }
    return false;
}

// The Win32 virtual-key code of a key, for the keys a user of these windows types.
WPARAM virtualKey(XKeyEvent& event) {
    // Index 0 is the unshifted symbol, so c and Shift+c both give 'A' + 2 = 'C'; the difference in
    // case appears later, in WM_CHAR.
    KeySym symbol = XLookupKeysym(&event, 0);
    if (symbol >= XK_a && symbol <= XK_z) return 'A' + (symbol - XK_a);
    if (symbol >= XK_0 && symbol <= XK_9) return '0' + (symbol - XK_0);
    switch (symbol) {
        case XK_space: return 0x20;
        case XK_Return: return 0x0D;
        case XK_Escape: return 0x1B;
        case XK_BackSpace: return 0x08;
        case XK_Tab: return 0x09;
        case XK_equal:
        case XK_plus: return 0xBB;
        case XK_minus: return 0xBD;
        case XK_KP_Add: return 0x6B;
        case XK_KP_Subtract: return 0x6D;
        // Other keys still become WM_KEYDOWN, with code 0, and TranslateMessage can still find
        // their characters.
        default: return 0;
    }
}

// X reports the state from just before the event, so the button now being pressed is missing here;
// queueEvent adds it.
WPARAM mouseKeys(unsigned int state) {
    WPARAM keys = 0;
    if (state & Button1Mask) keys |= MK_LBUTTON;
    if (state & Button3Mask) keys |= MK_RBUTTON;
    if (state & ShiftMask) keys |= MK_SHIFT;
    if (state & ControlMask) keys |= MK_CONTROL;
    return keys;
}

std::atomic<Win32SimMessageHook> messageHook{nullptr};
std::atomic<void*> messageHookContext{nullptr};

LRESULT sendMessage(HWND window, UINT id, WPARAM wParam, LPARAM lParam) {
    WNDPROC procedure = nullptr;
    {
        DisplaySection section;
        if (WindowRecord* record = findWindow(window)) procedure = record->procedure;
    }
    if (procedure == nullptr) return 0;
    if (Win32SimMessageHook hook = messageHook) hook(window, id, wParam, lParam, messageHookContext);
    return procedure(window, id, wParam, lParam);
}

void purge(std::deque<QueuedMessage>& queue, HWND window) {
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [window](const QueuedMessage& queued) { return queued.msg.hwnd == window; }),
                queue.end());
}

// Sends WM_DESTROY to the window and its descendants, then removes them; `xAlive` false when
// the X window is already gone.
BOOL destroy(HWND window, bool xAlive) {
    std::vector<HWND> family;
    {
        DisplaySection section;
        WindowRecord* record = findWindow(window);
        if (record == nullptr || record->destroying) return FALSE;
        family.push_back(window);
        // The list grows while it is walked, hence the index: with B in A and C in B, A adds B and
        // B adds C. WM_DESTROY then goes out in that order, parents first.
        for (std::size_t i = 0; i < family.size(); ++i)
            for (auto& [handle, other] : windows)
                if (other.parent == family[i]) family.push_back(handle);
        for (HWND member : family) windows[member].destroying = true;
    }
    // The records are still in place here, so handlers can go on using their handles.
    for (HWND member : family) sendMessage(member, WM_DESTROY, 0, 0);
    DisplaySection section;
    Display* display = win32x::display();
    if (xAlive && display != nullptr && !win32x::broken()) {
        // X destroys the subwindows along with their parent, so one call covers the whole family.
        XDestroyWindow(display, windows[window].x);
        XFlush(display);
    }
    for (HWND member : family) {
        windowOfX.erase(windows[member].x);
        windows.erase(member);
        // Also drops what the WM_DESTROY handlers posted to these windows. A PostQuitMessage from
        // there survives, because it sets a flag.
        purge(posted, member);
        purge(input, member);
    }
    if (lastKeyValid && windows.count(lastKeyMessage.hwnd) == 0) lastKeyValid = false;
    // An open message box still uses the connection; MessageBoxA then closes it when the last box
    // ends.
    if (windows.empty() && win32x::openBoxes() == 0) win32x::disconnect();
    return TRUE;
}

// Reads what the X server sent into the input queue.
void pump() {
    // The caller holds the section. XPending guards XNextEvent, which would otherwise block with
    // the section held.
    Display* display = win32x::display();
    while (display != nullptr && !win32x::serverGone() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        win32x::queueEvent(event, nullptr);
    }
}

}  // namespace

namespace win32x {

::Window xWindow(HWND window) {
    // Takes no section itself; callers such as runBox and TileWindows hold it.
    WindowRecord* record = findWindow(window);
    return record != nullptr ? record->x : 0;
}

bool windowsExist() {
    return !windows.empty();
}

// The caller holds the section. Keys, clicks and close requests for `disabled` are dropped, while
// maps and destruction still count. Events for X windows outside the map, such as late ones for a
// destroyed window, are ignored.
void queueEvent(const XEvent& event, HWND disabled) {
    auto found = windowOfX.find(event.xany.window);
    if (found == windowOfX.end()) return;
    HWND window = found->second;
    WindowRecord& record = windows[window];
    bool enabled = window != disabled;
    switch (event.type) {
        case MapNotify:
            if (record.showPending) {
                record.showPending = false;
                input.push_back(message(window, WM_SHOWWINDOW, TRUE, 0));
                // Win32 activates a window it shows; X needs the focus asked for.
                if (record.parent == nullptr) XSetInputFocus(display(), record.x, RevertToParent, CurrentTime);
            }
            break;
        case KeyPress:
            if (enabled) {
                XKeyEvent key = event.xkey;
                // lParam has a repeat count of 1 in the low word and the X keycode in bits 16 to
                // 23: keycode 38 gives 0x00260001.
                QueuedMessage queued =
                    message(window, WM_KEYDOWN, virtualKey(key), static_cast<LPARAM>(1 | (key.keycode & 0xFF) << 16));
                queued.key = key;
                queued.msg.pt = {key.x_root, key.y_root};
                input.push_back(queued);
            }
            break;
        case ButtonPress:
            // X reports wheel steps as buttons too, usually 4 and 5; they and the middle button
            // are dropped.
            if (enabled && (event.xbutton.button == Button1 || event.xbutton.button == Button3)) {
                bool left = event.xbutton.button == Button1;
                QueuedMessage queued = message(window, left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN,
                                               mouseKeys(event.xbutton.state) | (left ? MK_LBUTTON : MK_RBUTTON),
                                               MAKELPARAM(event.xbutton.x, event.xbutton.y));
                queued.msg.pt = {event.xbutton.x_root, event.xbutton.y_root};
                input.push_back(queued);
            }
            break;
        case ClientMessage:
            // A close request does not close anything by itself: the procedure gets WM_CLOSE and
            // decides, and DefWindowProcA destroys the window.
            if (enabled && event.xclient.message_type == protocolsAtom() &&
                static_cast<Atom>(event.xclient.data.l[0]) == deleteWindowAtom())
                input.push_back(message(window, WM_CLOSE, 0, 0));
            break;
        case DestroyNotify:
            // Our own XDestroyWindow is reported as well; by then the window is marked or already
            // out of the map.
            if (!record.destroying && event.xdestroywindow.window == record.x) {
                QueuedMessage queued = message(window, 0, 0, 0);
                // The handlers cannot be called under the section, so this marker lets GetMessageA
                // run destroy() later.
                queued.lost = true;
                input.push_back(queued);
            }
            break;
        default: break;
    }
}

}  // namespace win32x

extern "C" {

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass) {
    // Extra class or window bytes have no storage here, so a class that asks for them is refused.
    if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXA) || windowClass->lpfnWndProc == nullptr ||
        windowClass->lpszClassName == nullptr || windowClass->cbClsExtra != 0 || windowClass->cbWndExtra != 0)
        return 0;
    DisplaySection section;
    if (findClass(windowClass->lpszClassName) != nullptr) return 0;
    classes.push_back(WindowClass{windowClass->lpszClassName, windowClass->lpfnWndProc, windowClass->hCursor,
                                  windowClass->hbrBackground});
    // The first class gets 0xC000, the second 0xC001; 0 is left to mean failure.
    return static_cast<ATOM>(0xC000 + classes.size() - 1);
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE) {
    if (className == nullptr) return FALSE;
    DisplaySection section;
    for (auto it = classes.begin(); it != classes.end(); ++it) {
        if (strcasecmp(it->name.c_str(), className) != 0) continue;
        // A window record keeps the procedure and not the class, so use is judged by procedure,
        // and classes that share one count as in use together.
        for (const auto& [handle, record] : windows)
            if (record.procedure == it->procedure) return FALSE;
        classes.erase(it);
        return TRUE;
    }
    return FALSE;
}

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name) {
    return instance == nullptr && name == IDI_APPLICATION ? &applicationIcon : nullptr;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name) {
    return instance == nullptr && name == IDC_ARROW ? &arrowCursor : nullptr;
}

HWND WINAPI CreateWindowExA(DWORD, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    if (className == nullptr) return nullptr;
    HWND window;
    {
        DisplaySection section;
        const WindowClass* windowClass = findClass(className);
        if (windowClass == nullptr) return nullptr;
        ::Window parentX = 0;
        if (parent != nullptr) {
            // The parent must be a live handle of this layer; its X window becomes the X parent,
            // so child positions are relative to it.
            parentX = win32x::xWindow(parent);
            if (parentX == 0) return nullptr;
        }
        // destroy() disconnects after the last window, so the connection may have to be opened
        // again here.
        Display* display = win32x::connect();
        if (display == nullptr) return nullptr;
        if (parentX == 0) parentX = DefaultRootWindow(display);
        // A default x discards y too, and a default width discards height. The size then becomes 1
        // by 1 below, as X refuses a zero size.
        if (x == CW_USEDEFAULT) x = y = 0;
        if (width == CW_USEDEFAULT) width = height = 0;
        XSetWindowAttributes attributes{};
        unsigned long mask = CWEventMask;
        attributes.event_mask = StructureNotifyMask | KeyPressMask | ButtonPressMask;
        // A negative grey means no background: the pixel stays unset and X does not fill exposed
        // areas.
        int grey = win32x::brushGrey(windowClass->background);
        if (grey >= 0) {
            attributes.background_pixel =
                win32x::pixelOf(display, static_cast<BYTE>(grey), static_cast<BYTE>(grey), static_cast<BYTE>(grey));
            mask |= CWBackPixel;
        }
        ::Window xwindow = XCreateWindow(display, parentX, x, y, static_cast<unsigned>(std::max(width, 1)),
                                         static_cast<unsigned>(std::max(height, 1)), 0, CopyFromParent, InputOutput,
                                         CopyFromParent, mask, &attributes);
        if (windowClass->cursor == &arrowCursor) {
            Cursor cursor = XCreateFontCursor(display, XC_left_ptr);
            XDefineCursor(display, xwindow, cursor);
            // The server keeps the cursor for as long as a window uses it, so our reference can go
            // at once.
            XFreeCursor(display, cursor);
        }
        // Title, close protocol and class hint speak to the window manager, which handles
        // top-level windows.
        if (parent == nullptr) {
            XStoreName(display, xwindow, windowName != nullptr ? windowName : "");
            Atom deleteWindow = win32x::deleteWindowAtom();
            XSetWMProtocols(display, xwindow, &deleteWindow, 1);
            XClassHint hint{const_cast<char*>(windowClass->name.c_str()), const_cast<char*>(windowClass->name.c_str())};
            XSetClassHint(display, xwindow, &hint);
        }
        window = reinterpret_cast<HWND>(nextWindowNumber++);
        // The record must exist before WM_CREATE, because sendMessage finds the procedure through
        // it.
        WindowRecord& record = windows[window];
        record.x = xwindow;
        record.procedure = windowClass->procedure;
        record.parent = parent;
        windowOfX[xwindow] = window;
        XFlush(display);
    }
    // Filled by position: height comes before width and y before x. The strings are the caller's
    // own pointers.
    CREATESTRUCTA create{param,      instance,  menu, parent, height, width, y, x, static_cast<LONG>(style),
                         windowName, className, 0};
    // A handler that returns -1 vetoes the window, which still gets WM_DESTROY on its way out.
    if (sendMessage(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        destroy(window, true);
        return nullptr;
    }
    if (style & WS_VISIBLE) ShowWindow(window, SW_SHOW);
    return window;
}

BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text) {
    DisplaySection section;
    WindowRecord* record = findWindow(window);
    Display* display = win32x::display();
    if (record == nullptr || display == nullptr || win32x::broken()) return FALSE;
    XStoreName(display, record->x, text != nullptr ? text : "");
    XFlush(display);
    return TRUE;
}

// The result is whether the window was visible before, not success: a first SW_SHOW returns FALSE,
// a second TRUE without a new request to X.
BOOL WINAPI ShowWindow(HWND window, int command) {
    bool wasVisible;
    {
        DisplaySection section;
        WindowRecord* record = findWindow(window);
        Display* display = win32x::display();
        if (record == nullptr || display == nullptr || win32x::broken()) return FALSE;
        wasVisible = record->visibleStyle;
        if (command != SW_HIDE) {
            if (!wasVisible) {
                record->visibleStyle = true;
                // WM_SHOWWINDOW is not sent here; queueEvent queues it once X reports the window
                // mapped.
                record->showPending = true;
                XMapRaised(display, record->x);
                XFlush(display);
            }
            return wasVisible ? TRUE : FALSE;
        }
        if (!wasVisible) return FALSE;
    }
    // Win32 tells a window it is about to be hidden before it goes.
    sendMessage(window, WM_SHOWWINDOW, FALSE, 0);
    // The handler ran without the section and may have destroyed the window, so everything is
    // looked up again.
    DisplaySection section;
    WindowRecord* record = findWindow(window);
    Display* display = win32x::display();
    if (record != nullptr && display != nullptr && !win32x::broken()) {
        record->visibleStyle = false;
        // Hiding before the MapNotify arrives cancels the announcement that the window is shown.
        record->showPending = false;
        XUnmapWindow(display, record->x);
        XFlush(display);
    }
    return TRUE;
}

BOOL WINAPI UpdateWindow(HWND window) {
    DisplaySection section;
    if (findWindow(window) == nullptr) return FALSE;
    if (Display* display = win32x::display(); display != nullptr && !win32x::broken()) XFlush(display);
    return TRUE;
}

BOOL WINAPI DestroyWindow(HWND window) {
    return destroy(window, true);
}

WORD WINAPI TileWindows(HWND parent, UINT how, const RECT* rect, UINT count, const HWND* kids) {
    DisplaySection section;
    Display* display = win32x::display();
    if (display == nullptr || win32x::broken()) return 0;
    // The pointers stay good because the section is held to the end of the function.
    std::vector<WindowRecord*> tiled;
    // A given list replaces the search by parent, and unknown or hidden windows in it are skipped.
    // Without a list, a null parent selects the top-level windows.
    if (kids != nullptr) {
        for (UINT i = 0; i < count; ++i)
            if (WindowRecord* record = findWindow(kids[i]); record != nullptr && record->visibleStyle)
                tiled.push_back(record);
    } else {
        for (auto& [handle, record] : windows)
            if (record.parent == parent && record.visibleStyle && !record.destroying) tiled.push_back(&record);
    }
    if (tiled.empty()) return 0;
    // The area is the whole screen unless a rectangle or, failing that, a parent is given; with a
    // parent it starts at 0, 0 of that window.
    int left = 0, top = 0, width = DisplayWidth(display, DefaultScreen(display)),
        height = DisplayHeight(display, DefaultScreen(display));
    if (rect != nullptr) {
        left = rect->left;
        top = rect->top;
        width = rect->right - rect->left;
        height = rect->bottom - rect->top;
    } else if (parent != nullptr) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, win32x::xWindow(parent), &attributes) == 0) return 0;
        width = attributes.width;
        height = attributes.height;
    }
    int n = static_cast<int>(tiled.size());
    for (int i = 0; i < n; ++i) {
        // Horizontal tiling stacks the windows one above the other.
        bool stacked = (how & MDITILE_HORIZONTAL) != 0;
        // Division drops the remainder: three windows side by side in 800 by 600 are 266 wide at x
        // = 0, 266 and 532, leaving 2 pixels free. Stacked, they are 200 high at y = 0, 200 and
        // 400.
        int cellWidth = stacked ? width : width / n;
        int cellHeight = stacked ? height / n : height;
        XMoveResizeWindow(display, tiled[static_cast<std::size_t>(i)]->x, left + (stacked ? 0 : i * cellWidth),
                          top + (stacked ? i * cellHeight : 0), static_cast<unsigned>(std::max(cellWidth, 1)),
                          static_cast<unsigned>(std::max(cellHeight, 1)));
    }
    XFlush(display);
    return static_cast<WORD>(n);
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    if (msg == nullptr) return -1;
    for (;;) {
        // Windows found dead are gathered here and destroyed after the section ends, because
        // destroy() calls their procedures.
        std::vector<HWND> gone;
        int fd = -1;
        {
            DisplaySection section;
            QueuedMessage queued;
            if (take(posted, window, filterMin, filterMax, queued)) {
                *msg = queued.msg;
                return TRUE;
            }
            // WM_QUIT ignores the filters. Clearing the flag lets a later message loop run
            // normally.
            if (quitPending) {
                quitPending = false;
                *msg = message(nullptr, WM_QUIT, static_cast<WPARAM>(quitCode), 0).msg;
                return FALSE;
            }
            pump();
            if (win32x::broken()) {
                // The server went away: every window is gone with it.
                for (auto& [handle, record] : windows)
                    if (record.parent == nullptr) gone.push_back(handle);
            } else if (take(input, window, filterMin, filterMax, queued)) {
                if (queued.lost) {
                    gone.push_back(queued.msg.hwnd);
                } else {
                    *msg = queued.msg;
                    // TranslateMessage receives just the MSG, so the X event behind it is kept
                    // aside here.
                    if (msg->message == WM_KEYDOWN) {
                        lastKeyMessage = *msg;
                        lastKeyEvent = queued.key;
                        lastKeyValid = true;
                    }
                    return TRUE;
                }
            }
            // The descriptor is read under the section, as another thread could disconnect once it
            // is released.
            if (gone.empty() && win32x::display() != nullptr) fd = ConnectionNumber(win32x::display());
        }
        for (HWND lost : gone) destroy(lost, false);
        if (!gone.empty()) {
            DisplaySection section;
            if (win32x::broken()) win32x::disconnect();
            continue;
        }
        // Xlib may read events while another thread draws; the section's end then wakes us,
        // and the time limit covers a wake-up that came between the check and the wait.
        win32x::waitForInput(fd, 100);
    }
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
    if (msg == nullptr || msg->message != WM_KEYDOWN) return FALSE;
    DisplaySection section;
    // Characters come from the saved event, so the message must be the key last returned: window,
    // time and lParam all have to agree. Any WM_KEYDOWN gives TRUE, with or without characters.
    if (!lastKeyValid || msg->hwnd != lastKeyMessage.hwnd || msg->time != lastKeyMessage.time ||
        msg->lParam != lastKeyMessage.lParam || win32x::display() == nullptr || win32x::broken())
        return TRUE;
    char text[16];
    KeySym symbol;
    // This applies Shift and Control, unlike virtualKey(). A key without text, such as Shift
    // alone, gives length 0 and posts nothing.
    int length = XLookupString(&lastKeyEvent, text, sizeof text, &symbol, nullptr);
    for (int i = 0; i < length; ++i)
        posted.push_back(message(msg->hwnd, WM_CHAR, static_cast<unsigned char>(text[i]), msg->lParam));
    return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
    // A message posted to no window has no procedure to go to; the loop itself has to act on it.
    if (msg == nullptr || msg->hwnd == nullptr) return 0;
    return sendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// A null window is allowed and reaches a GetMessageA call without a window filter; a handle that
// is gone fails.
BOOL WINAPI PostMessageA(HWND window, UINT id, WPARAM wParam, LPARAM lParam) {
    DisplaySection section;
    if (window != nullptr && findWindow(window) == nullptr) return FALSE;
    posted.push_back(message(window, id, wParam, lParam));
    // Meant for a GetMessageA waiting in another thread, which would otherwise notice at its 100
    // ms limit.
    win32x::wakeLoop();
    return TRUE;
}

void WINAPI PostQuitMessage(int exitCode) {
    DisplaySection section;
    quitPending = true;
    quitCode = exitCode;
    win32x::wakeLoop();
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT id, WPARAM, LPARAM) {
    // Destroying the window does not end the message loop; that takes a PostQuitMessage, usually
    // from the WM_DESTROY handler.
    if (id == WM_CLOSE) DestroyWindow(window);
    return 0;
}

void Win32SimSetMessageHook(Win32SimMessageHook hook, void* context) {
    messageHookContext = context;
    messageHook = hook;
}

unsigned long Win32SimXWindow(HWND window) {
    DisplaySection section;
    return win32x::xWindow(window);
}

}  // extern "C"
