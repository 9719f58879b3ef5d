// The Win32 services the Leutron plug-in uses, behind their Win32 names, for builds on Linux.
// Windows builds include the system's <windows.h> instead; this folder is on the include path
// only in Linux builds. Only the calls the plug-in makes are here, with Win32's documented
// meaning.
#ifndef MEXPLUGINS_LEUTRON_SIM_WIN32_WINDOWS_H
#define MEXPLUGINS_LEUTRON_SIM_WIN32_WINDOWS_H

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

// Gives up the rest of the time slice when `milliseconds` is 0; else sleeps that long.
void WINAPI Sleep(DWORD milliseconds);

// Milliseconds since an arbitrary start; wraps after about 49.7 days.
DWORD WINAPI GetTickCount(void);

// Device-independent bitmaps.
#define BI_RGB 0L

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // negative: top-down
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

#ifdef __cplusplus
}
#endif

#endif
