// Drawing of the Win32 layer for Linux: stock brushes, device contexts of windows and
// device-independent bitmaps put on them, on X.
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "win32_x11.h"
#include "windows.h"

namespace {

using win32x::DisplaySection;

HBRUSH__ stockBrushes[NULL_BRUSH + 1];
const int stockGreys[NULL_BRUSH + 1] = {255, 192, 128, 64, 0, -1};

// A device context draws on its window for as long as the window exists.
std::map<HDC, HWND> contexts;
uintptr_t nextContextNumber = 0x20000;

int maskShift(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

unsigned long scaled(BYTE value, unsigned long mask) {
    int shift = maskShift(mask);
    unsigned long full = mask >> shift;
    return ((value * full + 127) / 255) << shift;
}

}  // namespace

namespace win32x {

int brushGrey(HBRUSH brush) {
    for (int i = 0; i <= NULL_BRUSH; ++i)
        if (brush == &stockBrushes[i]) return stockGreys[i];
    return -1;
}

unsigned long pixelOf(Display* display, BYTE red, BYTE green, BYTE blue) {
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    if (visual->c_class == TrueColor || visual->c_class == DirectColor)
        return scaled(red, visual->red_mask) | scaled(green, visual->green_mask) | scaled(blue, visual->blue_mask);
    // Colour-mapped screens get black or white; X servers today are true-colour.
    int screen = DefaultScreen(display);
    return red * 30 + green * 59 + blue * 11 >= 12800 ? WhitePixel(display, screen) : BlackPixel(display, screen);
}

}  // namespace win32x

extern "C" {

HGDIOBJ WINAPI GetStockObject(int object) {
    return object >= WHITE_BRUSH && object <= NULL_BRUSH ? &stockBrushes[object] : nullptr;
}

HDC WINAPI GetDC(HWND window) {
    DisplaySection section;
    if (win32x::xWindow(window) == 0) return nullptr;
    HDC context = reinterpret_cast<HDC>(nextContextNumber++);
    contexts[context] = window;
    return context;
}

int WINAPI ReleaseDC(HWND window, HDC context) {
    DisplaySection section;
    auto it = contexts.find(context);
    if (it == contexts.end() || it->second != window) return 0;
    contexts.erase(it);
    return 1;
}

int WINAPI SetDIBitsToDevice(HDC context, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                             UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT colorUse) {
    if (bits == nullptr || info == nullptr || colorUse != DIB_RGB_COLORS) return 0;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    int bitCount = header.biBitCount;
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 || header.biCompression != BI_RGB ||
        (bitCount != 8 && bitCount != 24 && bitCount != 32) || header.biWidth <= 0 || header.biHeight == 0)
        return 0;
    const long dibWidth = header.biWidth;
    const bool topDown = header.biHeight < 0;
    const long dibHeight = topDown ? -static_cast<long>(header.biHeight) : header.biHeight;
    const std::size_t stride = ((static_cast<std::size_t>(dibWidth) * bitCount + 31) / 32) * 4;
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(info) + header.biSize);
    // Only 8-bit bitmaps carry a colour table (biClrUsed entries, all 256 when 0).
    const std::size_t tableSize = bitCount != 8           ? 0
                                  : header.biClrUsed != 0 ? std::min<DWORD>(header.biClrUsed, 256)
                                                          : 256;

    // Storage row of each destination line: top-down bitmaps count from the top, bottom-up ones
    // from the bottom, and only the rows startScan .. startScan + lines - 1 were handed over.
    auto storageRow = [&](long line) {
        return topDown ? static_cast<long>(ySrc) + line
                       : static_cast<long>(ySrc) + static_cast<long>(height) - 1 - line;
    };
    auto present = [&](long row) {
        return row >= 0 && row < dibHeight && row >= static_cast<long>(startScan) &&
               row < static_cast<long>(startScan) + static_cast<long>(lines);
    };
    long firstLine = -1, lastLine = -1;
    for (long line = 0; line < static_cast<long>(height); ++line) {
        if (!present(storageRow(line))) continue;
        if (firstLine < 0) firstLine = line;
        lastLine = line;
    }
    long firstColumn = std::max(0L, -static_cast<long>(xSrc));
    long endColumn = std::min(static_cast<long>(width), dibWidth - xSrc);
    if (firstLine < 0 || firstColumn >= endColumn) return 0;
    const unsigned imageWidth = static_cast<unsigned>(endColumn - firstColumn);
    const unsigned imageHeight = static_cast<unsigned>(lastLine - firstLine + 1);

    DisplaySection section;
    auto it = contexts.find(context);
    Display* display = win32x::display();
    if (it == contexts.end() || display == nullptr || win32x::broken()) return 0;
    ::Window target = win32x::xWindow(it->second);
    if (target == 0) return 0;

    int screen = DefaultScreen(display);
    XImage* image =
        XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                     ZPixmap, 0, nullptr, imageWidth, imageHeight, 32, 0);
    if (image == nullptr) return 0;
    std::vector<char> data(static_cast<std::size_t>(image->bytes_per_line) * imageHeight);
    image->data = data.data();
    unsigned long palette[256];
    for (std::size_t i = 0; i < 256; ++i)
        palette[i] = i < tableSize ? win32x::pixelOf(display, table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue)
                                   : win32x::pixelOf(display, 0, 0, 0);
    for (unsigned y = 0; y < imageHeight; ++y) {
        long row = storageRow(firstLine + y);
        const BYTE* source = static_cast<const BYTE*>(bits) + static_cast<std::size_t>(row - startScan) * stride;
        for (unsigned x = 0; x < imageWidth; ++x) {
            std::size_t column = static_cast<std::size_t>(xSrc + firstColumn + x);
            unsigned long pixel;
            if (bitCount == 8) {
                pixel = palette[source[column]];
            } else {
                const BYTE* bgr = source + column * static_cast<std::size_t>(bitCount / 8);
                pixel = win32x::pixelOf(display, bgr[2], bgr[1], bgr[0]);
            }
            XPutPixel(image, static_cast<int>(x), static_cast<int>(y), pixel);
        }
    }
    // A drawing thread that meets a lost server inside Xlib leaves the connection locked for
    // itself, and the thread of the message loop could then not close it: the loss is looked
    // for here first, right before the request.
    int drawn = 0;
    if (!win32x::serverGone()) {
        XPutImage(display, target, DefaultGC(display, screen), image, 0, 0, xDest + static_cast<int>(firstColumn),
                  yDest + static_cast<int>(firstLine), imageWidth, imageHeight);
        XFlush(display);
        drawn = static_cast<int>(imageHeight);
    }
    image->data = nullptr;
    XDestroyImage(image);
    return drawn;
}

}  // extern "C"
