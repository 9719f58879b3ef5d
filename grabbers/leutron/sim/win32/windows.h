// The Win32 services the Leutron plug-in uses, behind their Win32 names, for builds on Linux.
// Windows builds include the system's <windows.h> instead; this folder is on the include path
// only in Linux builds. Only the calls the plug-in makes are here, with Win32's documented
// meaning; where Linux differs, the comment beside the declaration says how.
//
// Kernel objects (events, threads) live in win32_kernel.cpp, windows and the message loop in
// win32_windows.cpp (backed by Xlib), drawing in win32_gdi.cpp, message boxes in
// win32_msgbox.cpp. Windows and their messages belong to one thread of the process: the one that
// runs the message loop.
#ifndef MEXPLUGINS_LEUTRON_SIM_WIN32_WINDOWS_H
#define MEXPLUGINS_LEUTRON_SIM_WIN32_WINDOWS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WINAPI
#define CALLBACK
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef void* HANDLE;
typedef void* LPVOID;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef char CHAR;
typedef WORD ATOM;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t ULONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef DWORD* LPDWORD;
typedef size_t SIZE_T;

#define DECLARE_HANDLE(name) \
    struct name##__ {        \
        int unused;          \
    };                       \
    typedef struct name##__* name
DECLARE_HANDLE(HWND);
DECLARE_HANDLE(HINSTANCE);
DECLARE_HANDLE(HICON);
DECLARE_HANDLE(HBRUSH);
DECLARE_HANDLE(HMENU);
DECLARE_HANDLE(HDC);
typedef HICON HCURSOR;
typedef void* HGDIOBJ;
typedef HINSTANCE HMODULE;

#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)(WORD)(i))
#define LOWORD(l) ((WORD)((ULONG_PTR)(l)&0xffff))
#define HIWORD(l) ((WORD)(((ULONG_PTR)(l) >> 16) & 0xffff))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)((WORD)(l) | ((DWORD)(WORD)(h)) << 16))
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))

// ---- Kernel: sleeping, events, threads, waits, the version query ----

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
#define STILL_ACTIVE 259u

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);

// Gives up the rest of the time slice when `milliseconds` is 0; else sleeps that long.
void WINAPI Sleep(DWORD milliseconds);

// Milliseconds since an arbitrary start; wraps after about 49.7 days.
DWORD WINAPI GetTickCount(void);

// Events: security attributes and names are not supported (names must be null).
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);

// Events and threads (signalled once ended) can be waited on; a satisfied wait resets an
// auto-reset event.
DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);

// Threads. Stack size and security are accepted and ignored; creation flags must be 0.
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// On Linux a thread cannot be killed safely at any instruction: the thread ends at its next
// wait or sleep in this layer (or at once when it is in one), with the given exit code. The
// call waits up to a second for that; a thread that reaches no wait or sleep runs on.
BOOL WINAPI TerminateThread(HANDLE thread, DWORD exitCode);
BOOL WINAPI CloseHandle(HANDLE object);

// Files: a name is a path of the file system as it is.
#define MOVEFILE_REPLACE_EXISTING 0x00000001
// Removes the name; a symbolic link is removed itself, never what it points to.
BOOL WINAPI DeleteFileA(LPCSTR name);
// Renames `from` to `to` within one file system. With MOVEFILE_REPLACE_EXISTING a file at `to`
// (or a symbolic link, not what it points to) is replaced in one step; other flags fail.
BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);

typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

// Linux reports the NT family (its kernel's version as the version numbers).
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info);

// ---- Windows, classes and messages ----

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagWNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXA;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA;

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002

#define WS_OVERLAPPED 0x00000000L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_CLIPCHILDREN 0x02000000L
#define WS_VISIBLE 0x10000000L
#define WS_CHILD 0x40000000L
#define CW_USEDEFAULT ((int)0x80000000)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_SHOWWINDOW 0x0018
#define WM_KEYDOWN 0x0100
#define WM_CHAR 0x0102
#define WM_LBUTTONDOWN 0x0201
#define WM_RBUTTONDOWN 0x0204
#define WM_USER 0x0400

#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008

#define MDITILE_VERTICAL 0x0000
#define MDITILE_HORIZONTAL 0x0001

#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDC_ARROW MAKEINTRESOURCEA(32512)

// Class names compare without regard to case; registering a name twice fails (returns 0) and
// leaves the first registration in force. Class and window extra bytes, menus and module
// handles are not supported.
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass);
// Fails (FALSE) when no such class is registered or a window with its procedure still exists.
BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance);
// The system's icons and cursors only (instance null).
HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name);

// Opens the window system on first use. Returns null when it cannot be reached (DISPLAY unset
// or unreachable) or the class is unknown. On X the size given is that of the window's drawing
// area; the window manager adds its frame around it.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Showing a hidden window sends WM_SHOWWINDOW once the window system has shown it, through the
// message loop. Returns whether the window was visible before.
BOOL WINAPI ShowWindow(HWND window, int command);
BOOL WINAPI UpdateWindow(HWND window);
// Sends WM_DESTROY to the window, then to its children, and removes them.
BOOL WINAPI DestroyWindow(HWND window);
// The title of a top-level window.
BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text);
WORD WINAPI TileWindows(HWND parent, UINT how, const RECT* rect, UINT count, const HWND* kids);

// The message loop. X input becomes WM_KEYDOWN (TranslateMessage adds WM_CHAR),
// WM_LBUTTONDOWN and WM_RBUTTONDOWN; the window manager's request to close
// (WM_DELETE_WINDOW) becomes WM_CLOSE. When the window system goes away, every window is
// destroyed. Returns 0 for WM_QUIT, -1 on an invalid message pointer, else non-zero.
BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
BOOL WINAPI TranslateMessage(const MSG* msg);
LRESULT WINAPI DispatchMessageA(const MSG* msg);
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void WINAPI PostQuitMessage(int exitCode);
// WM_CLOSE destroys the window; everything else returns 0.
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Message boxes ----

#define MB_OK 0x00000000L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONWARNING 0x00000030L
#define MB_ICONINFORMATION 0x00000040L
#define MB_TYPEMASK 0x0000000FL
#define IDOK 1

// Only the OK button set is supported (other sets fail with 0). On Linux the box is a small
// window on the X display, owned by `owner`, answered with the OK button, Return, space,
// Escape or the window manager's close; without a display the text goes to the standard error
// stream and the box answers IDOK at once. Tests may answer boxes themselves (win32_sim.h).
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// ---- Drawing ----

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5

#define BI_RGB 0L
#define DIB_RGB_COLORS 0

#pragma pack(push, 1)
typedef struct tagBITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
} BITMAPFILEHEADER;
#pragma pack(pop)

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO;

// Stock brushes (WHITE_BRUSH to NULL_BRUSH) only.
HGDIOBJ WINAPI GetStockObject(int object);
HDC WINAPI GetDC(HWND window);
int WINAPI ReleaseDC(HWND window, HDC dc);
// Uncompressed 8-bit (with its colour table: biClrUsed entries, 256 when 0), 24-bit and
// 32-bit bitmaps, top-down (negative height) or bottom-up, DIB_RGB_COLORS. Returns the number
// of scan lines drawn, 0 on failure.
int WINAPI SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                             UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT colorUse);

#ifdef __cplusplus
}
#endif

#endif
