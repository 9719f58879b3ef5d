// Message boxes of the Win32 layer for Linux: a small modal X window with the text and an OK
// button; the standard error stream when there is no display; a hook for tests.
//
// While a box is open its owner is disabled: input for the owner is dropped, everything else
// waits in the queue for the message loop.
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "win32_sim.h"
#include "win32_x11.h"
#include "windows.h"

namespace {

using win32x::DisplaySection;

// Answers a message box by the first route that works: a registered hook, a box on the X display,
// or a line on the error stream. Without a hook, MessageBoxA takes a DisplaySection and hands it
// to runBox, which measures the text once and then runs its own event loop, giving the section up
// while it waits. boxCount is guarded by that section, not by hookLock, and tells the window code
// that the shared connection is still in use.
std::mutex hookLock;
Win32SimMessageBoxHook boxHook = nullptr;
void* boxHookContext = nullptr;
int boxCount = 0;

constexpr int margin = 14;
constexpr int buttonWidth = 80;
constexpr int buttonHeight = 24;

// The last piece is pushed even when empty, so an empty text gives one empty line and "a\n" gives
// two; layout() therefore gets at least one line. The text must not be null.
std::vector<std::string> linesOf(const char* text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += *c;
        }
    }
    lines.push_back(line);
    return lines;
}

// Pixel measures relative to the box's own window. Drawing and the click test share the one button
// rectangle, so the two cannot drift apart.
struct BoxLayout {
    int width;
    int height;
    int lineHeight;
    int ascent;
    XRectangle button;
};

int textWidth(XFontStruct* font, const std::string& text) {
    if (font == nullptr) return static_cast<int>(text.size()) * 6;
    return XTextWidth(font, text.c_str(), static_cast<int>(text.size()));
}

// Without a font, "Hello" is 5 * 6 = 30 wide and 15 high: the width is max(58, 228) = 228, the
// height 14 + 15 + 14 + 24 + 14 = 81, and the button starts at x = 74, y = 43.
BoxLayout layout(XFontStruct* font, const std::vector<std::string>& lines) {
    BoxLayout box{};
    box.ascent = font != nullptr ? font->ascent : 10;
    box.lineHeight = font != nullptr ? font->ascent + font->descent + 2 : 15;
    int textWide = 0;
    for (const std::string& line : lines) textWide = std::max(textWide, textWidth(font, line));
    box.width = std::max(textWide + 2 * margin, 2 * margin + buttonWidth + 120);
    int textHigh = static_cast<int>(lines.size()) * box.lineHeight;
    box.height = margin + textHigh + margin + buttonHeight + margin;
    box.button = {static_cast<short>((box.width - buttonWidth) / 2), static_cast<short>(margin + textHigh + margin),
                  buttonWidth, buttonHeight};
    return box;
}

void draw(Display* display, ::Window window, XFontStruct* font, const BoxLayout& box,
          const std::vector<std::string>& lines) {
    GC gc = DefaultGC(display, DefaultScreen(display));
    XClearWindow(display, window);
    for (std::size_t i = 0; i < lines.size(); ++i)
        XDrawString(display, window, gc, margin, margin + box.ascent + static_cast<int>(i) * box.lineHeight,
                    lines[i].c_str(), static_cast<int>(lines[i].size()));
    XDrawRectangle(display, window, gc, box.button.x, box.button.y, box.button.width, box.button.height);
    const char* ok = "OK";
    XDrawString(display, window, gc, box.button.x + (buttonWidth - textWidth(font, ok)) / 2,
                box.button.y + (buttonHeight + box.ascent) / 2 - 1, ok, 2);
    XFlush(display);
}

// The right and bottom edges are outside: a button at x = 74 that is 80 wide takes 74 to 153.
bool inside(const XRectangle& area, int x, int y) {
    return x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height;
}

// Runs the box on an open connection until it is answered.
void runBox(DisplaySection& section, Display* display, HWND owner, const char* text, const char* caption) {
    int screen = DefaultScreen(display);
    GC gc = DefaultGC(display, screen);
    // Metrics of the font the default GC draws with; null is allowed and leads to the fixed sizes
    // in layout() and textWidth().
    XFontStruct* font = XQueryFont(display, XGContextFromGC(gc));
    std::vector<std::string> lines = linesOf(text);
    BoxLayout box = layout(font, lines);

    XSetWindowAttributes attributes{};
    attributes.background_pixel = WhitePixel(display, screen);
    attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask;
    ::Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(box.width),
                                    static_cast<unsigned>(box.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                    CWBackPixel | CWEventMask, &attributes);
    XStoreName(display, window, caption);
    Atom deleteWindow = win32x::deleteWindowAtom();
    XSetWMProtocols(display, window, &deleteWindow, 1);
    if (::Window ownerX = win32x::xWindow(owner); ownerX != 0) XSetTransientForHint(display, window, ownerX);
    XMapRaised(display, window);
    XFlush(display);

    bool answered = false;
    while (!answered && !win32x::broken()) {
        while (!answered && !win32x::serverGone() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // The connection is shared with the other windows, so their events turn up here and
            // must be passed on or they would be lost. Naming the owner makes queueEvent drop its
            // keys, clicks and close requests.
            if (event.xany.window != window) {
                win32x::queueEvent(event, owner);
                continue;
            }
            switch (event.type) {
                case Expose:
                    if (event.xexpose.count == 0) draw(display, window, font, box, lines);
                    break;
                // X refuses the focus to a window that is not viewable, so it is asked for after
                // the map.
                case MapNotify: XSetInputFocus(display, window, RevertToParent, CurrentTime); break;
                case KeyPress: {
                    KeySym symbol = XLookupKeysym(&event.xkey, 0);
                    answered =
                        symbol == XK_Return || symbol == XK_KP_Enter || symbol == XK_space || symbol == XK_Escape;
                    break;
                }
                case ButtonPress:
                    answered = event.xbutton.button == Button1 && inside(box.button, event.xbutton.x, event.xbutton.y);
                    break;
                case ClientMessage:
                    answered = event.xclient.message_type == win32x::protocolsAtom() &&
                               static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow;
                    break;
                default: break;
            }
        }
        if (answered || win32x::broken()) break;
        int fd = ConnectionNumber(display);
        // Other threads need the section to draw or post while the box stands open.
        section.unlock();
        win32x::waitForInput(fd, 100);
        section.lock();
    }
    if (!win32x::broken()) {
        XDestroyWindow(display, window);
        XFlush(display);
    }
    if (font != nullptr) XFreeFontInfo(nullptr, font, 1);
}

}  // namespace

namespace win32x {

// Takes no lock: the caller must hold the DisplaySection, as destroy() does.
int openBoxes() {
    return boxCount;
}

}  // namespace win32x

extern "C" {

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if ((type & MB_TYPEMASK) != MB_OK) return 0;
    if (text == nullptr) text = "";
    if (caption == nullptr) caption = "Error";
    Win32SimMessageBoxHook hook;
    void* context;
    {
        // The pair is copied and the lock released before the call, so a hook may open another box
        // or replace itself without deadlock.
        std::lock_guard<std::mutex> guard(hookLock);
        hook = boxHook;
        context = boxHookContext;
    }
    if (hook != nullptr) return hook(owner, text, caption, type, context);

    {
        DisplaySection section;
        if (Display* display = win32x::connect(); display != nullptr) {
            ++boxCount;
            runBox(section, display, owner, text, caption);
            --boxCount;
            // destroy() leaves the connection open while a box is up, so the last box closes it
            // when no window remains. The count must drop first.
            if (!win32x::windowsExist() && boxCount == 0) win32x::disconnect();
            return IDOK;
        }
    }
    std::fprintf(stderr, "%s: %s\n", caption, text);
    return IDOK;
}

// A MessageBoxA that has already copied the old pair may still call it after this returns, so the
// old context must outlive such calls.
void Win32SimSetMessageBoxHook(Win32SimMessageBoxHook hook, void* context) {
    std::lock_guard<std::mutex> guard(hookLock);
    boxHook = hook;
    boxHookContext = context;
}

}  // extern "C"
