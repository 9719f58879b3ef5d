// Windows, messages, drawing and message boxes of the Win32 layer for Linux, on a real X
// server (the test runs under its own Xvfb) with real input from xdotool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell_command.h"
#include "wait_until.h"
#include "win32_sim.h"
#include "win32_test_window.h"
#include "windows.h"

// Xlib's macros (None, Bool) clash with GoogleTest's names: it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace win32test;

using mextest::output;
using mextest::run;

// The test's own connection to the X server, as another client would have.
class XClient {
public:
    // Connects to the server that DISPLAY names at this moment. The connection is null if that
    // fails, hence the check in the destructor.
    XClient() : display_(XOpenDisplay(nullptr)) {}
    ~XClient() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Display* get() const { return display_; }

    // Sends the message by which a window manager asks a window to close: WM_PROTOCOLS with
    // WM_DELETE_WINDOW as its first value. The window is asked and not destroyed, so the layer has
    // to turn this into WM_CLOSE.
    void askToClose(unsigned long window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the X server delivers the event to the client that created the
        // window.
        XSendEvent(display_, window, False, NoEventMask, &event);
        // Waits until the server has processed the request, since Xlib may otherwise still hold it
        // in its buffer.
        XSync(display_, False);
    }

    // The pixels of a window's area, row by row, as 0xRRGGBB.
    std::vector<unsigned long> pixels(unsigned long window, int x, int y, unsigned width, unsigned height) {
        std::vector<unsigned long> values;
        // A null image gives an empty result, which matches no expected pixels, so pixelsOnceEqual
        // simply tries again.
        XImage* image = XGetImage(display_, window, x, y, width, height, AllPlanes, ZPixmap);
        if (image == nullptr) return values;
        for (unsigned row = 0; row < height; ++row)
            for (unsigned column = 0; column < width; ++column)
                values.push_back(XGetPixel(image, static_cast<int>(column), static_cast<int>(row)) & 0xFFFFFF);
        XDestroyImage(image);
        return values;
    }

    // Another client's view arrives after the layer's requests; ask until it matches.
    std::vector<unsigned long> pixelsOnceEqual(unsigned long window, int x, int y, unsigned width, unsigned height,
                                               const std::vector<unsigned long>& expected) {
        std::vector<unsigned long> values;
        mextest::waitUntil([&] {
            values = pixels(window, x, y, width, height);
            return values == expected;
        }, std::chrono::seconds(5));
        return values;
    }

private:
    Display* display_;
};

TEST(Win32Windows, WithoutADisplayWindowsFailAndBoxesGoToStandardError) {
    const char* saved = std::getenv("DISPLAY");
    // Copied, because the pointer from getenv need not stay valid once the environment is changed
    // below.
    std::string display = saved != nullptr ? saved : "";
    // The class has to exist already, so that the failures below come from the display and not
    // from an unknown class name.
    registerTestClass();
    unsetenv("DISPLAY");
    EXPECT_EQ(CreateWindowExA(0, "Win32LayerTest", "none", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100,
                              nullptr, nullptr, nullptr, nullptr),
              nullptr);
    // Names a display on which no server is expected, so here the connection attempt fails,
    // whereas above there was no name to connect to.
    setenv("DISPLAY", ":4711", 1);
    EXPECT_EQ(CreateWindowExA(0, "Win32LayerTest", "none", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100,
                              nullptr, nullptr, nullptr, nullptr),
              nullptr);
    testing::internal::CaptureStderr();
    // With no display there is nobody to ask, so the box returns the answer of its single button
    // after writing "caption: text" and a newline to standard error.
    EXPECT_EQ(MessageBoxA(nullptr, "Nothing to show it on.", "Warning", MB_OK | MB_ICONERROR), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: Nothing to show it on.\n");
    setenv("DISPLAY", display.c_str(), 1);
    // This test does not clear the recorder, so the count covers the process so far. It is 0 only
    // if no earlier test has created a window of the recording class.
    EXPECT_EQ(recorder.count(WM_CREATE), 0);
}

TEST(Win32Windows, UnknownClassGivesNoWindow) {
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "none", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100,
                              nullptr, nullptr, nullptr, nullptr),
              nullptr);
}

// Records nothing and posts no quit message, so a window using it leaves neither entries in the
// recorder nor a quit message in the queue for the next test.
LRESULT CALLBACK plainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// A class goes only while no window of it exists; then its name may be registered again with
// another procedure (the live window does so on every load of the plug-in).
TEST(Win32Windows, UnregisteringAClassFreesItsName) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = plainProcedure;
    windowClass.lpszClassName = "Win32LayerGoes";
    auto create = [] {
        return CreateWindowExA(0, "Win32LayerGoes", "goes", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 100,
                               100, nullptr, nullptr, nullptr, nullptr);
    };
    // The name has not been registered yet, so there is nothing to remove.
    EXPECT_FALSE(UnregisterClassA("Win32LayerGoes", nullptr));
    ASSERT_NE(RegisterClassExA(&windowClass), 0);
    HWND window = create();
    ASSERT_NE(window, nullptr);
    // The name is found whatever its case, so this refusal comes from the open window and not from
    // the spelling; the same kind of call succeeds once the window is destroyed.
    EXPECT_FALSE(UnregisterClassA("WIN32LAYERGOES", nullptr));
    DestroyWindow(window);
    EXPECT_TRUE(UnregisterClassA("win32layergoes", nullptr));
    EXPECT_EQ(create(), nullptr);
    windowClass.lpfnWndProc = recordingProcedure;
    // Succeeds only if the name has really been freed, as registering an existing name fails.
    EXPECT_NE(RegisterClassExA(&windowClass), 0);
    EXPECT_TRUE(UnregisterClassA("Win32LayerGoes", nullptr));
}

TEST(Win32Windows, RealInputBecomesTheWindowMessages) {
    recorder.clear();
    HWND window = showTestWindow("Layer input", 320, 240);
    ASSERT_NE(window, nullptr);
    unsigned long xwindow = Win32SimXWindow(window);
    ASSERT_NE(xwindow, 0u);
    // The input comes from a second thread because the message loop occupies this one until the
    // window is gone.
    std::thread user([xwindow] {
        std::string id = std::to_string(xwindow);
        EXPECT_EQ(run("xdotool mousemove --window " + id + " 30 40 click 1"), 0);
        // The names stand for the characters + - and space, and the capital S needs Shift. The
        // test expects one WM_CHAR for each of the five and none for Shift itself.
        EXPECT_EQ(run("xdotool key plus minus space s S"), 0);
        EXPECT_EQ(run("xdotool click 3"), 0);
        // The close request travels over another connection, so its order against the input is not
        // given. Waiting for the last click puts WM_CLOSE behind it in the expected list.
        recorder.waitFor(WM_RBUTTONDOWN);
        XClient client;
        client.askToClose(xwindow);
    });
    MSG last = runLoop();
    // The thread uses the recorder and makes checks of its own, so it has to finish before the
    // results are compared.
    user.join();
    EXPECT_EQ(last.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(last.wParam, 7u);

    std::vector<Seen> seen = recorder.all();
    // The full sequence in order, each message with its wParam. WM_CREATE is left out below, since
    // its wParam is not part of what is compared.
    std::vector<std::pair<UINT, WPARAM>> expected = {{WM_SHOWWINDOW, TRUE}, {WM_LBUTTONDOWN, MK_LBUTTON},
                                                     {WM_CHAR, '+'},        {WM_CHAR, '-'},
                                                     {WM_CHAR, ' '},        {WM_CHAR, 's'},
                                                     {WM_CHAR, 'S'},        {WM_RBUTTONDOWN, MK_RBUTTON},
                                                     {WM_CLOSE, 0},         {WM_DESTROY, 0}};
    std::vector<std::pair<UINT, WPARAM>> actual;
    for (const Seen& s : seen) {
        EXPECT_EQ(s.window, window);
        if (s.message != WM_CREATE) actual.emplace_back(s.message, s.wParam);
    }
    EXPECT_EQ(actual, expected);
    for (const Seen& s : seen) {
        if (s.message == WM_LBUTTONDOWN) {
            // lParam packs the position in the client area, x in the low half and y in the high
            // half: the 30 and 40 given to xdotool.
            EXPECT_EQ(GET_X_LPARAM(s.lParam), 30);
            EXPECT_EQ(GET_Y_LPARAM(s.lParam), 40);
        }
    }
    // The handle of a destroyed window is no longer valid.
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_FALSE(ShowWindow(window, SW_SHOWNORMAL));
    EXPECT_EQ(GetDC(window), nullptr);
}

TEST(Win32Windows, WindowDestroyedByAnotherClientIsDestroyed) {
    recorder.clear();
    HWND window = showTestWindow("Layer destroyed", 100, 80);
    ASSERT_NE(window, nullptr);
    XClient client;
    // The window goes without the layer having asked for it, so the layer learns of it from the
    // server's notification and has to clean up as if it had destroyed the window itself.
    XDestroyWindow(client.get(), Win32SimXWindow(window));
    XSync(client.get(), False);
    MSG last = runLoop();
    EXPECT_EQ(last.wParam, 7u);
    EXPECT_EQ(recorder.count(WM_DESTROY), 1);
    EXPECT_FALSE(DestroyWindow(window));
}

// A header with a table of four colours directly behind it. BITMAPINFO declares room for one
// colour, so this type provides the memory and is cast to BITMAPINFO for the call.
struct Bitmap8 {
    BITMAPINFOHEADER header;
    RGBQUAD colors[4];
};

TEST(Win32Windows, DeviceIndependentBitmapsAreDrawnWithTheirPalette) {
    recorder.clear();
    HWND window = showTestWindow("Layer drawing", 200, 100);
    ASSERT_NE(window, nullptr);
    unsigned long xwindow = Win32SimXWindow(window);
    const unsigned long white = 0xFFFFFF;
    // The fourth colour has three different bytes, so a mix-up of the channels shows up in the
    // comparison.
    const unsigned long rgb[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0x0A141E};

    Bitmap8 info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = 5;  // rows padded to 8 bytes
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    info.header.biCompression = BI_RGB;
    info.header.biClrUsed = 4;
    // RGBQUAD stores blue, green, red and a reserved byte, so 0x0A141E becomes {0x1E, 0x14, 0x0A,
    // 0}.
    for (int i = 0; i < 4; ++i)
        info.colors[i] = {static_cast<BYTE>(rgb[i] & 0xFF), static_cast<BYTE>(rgb[i] >> 8 & 0xFF),
                          static_cast<BYTE>(rgb[i] >> 16), 0};
    // Three stored rows; an index beyond the colour table draws black.
    const BYTE bits[3 * 8] = {0, 1, 2, 3, 0, 9, 9, 9, 1, 1, 1, 1, 1, 9, 9, 9, 2, 3, 2, 200, 2, 9, 9, 9};
    // Works out the expected colour of a stored pixel independently of the layer. Rows are 8 bytes
    // apart, of which the last three are padding. Row 2, column 3 holds the index 200, which is
    // outside the table and gives 0.
    auto stored = [&](int row, int column) {
        BYTE index = bits[row * 8 + column];
        return index < 4 ? rgb[index] : 0UL;
    };

    struct Case {
        const char* name;
        LONG height;  // negative: top-down
        // Number of the first scan line handed over; the bits passed to the call begin with that
        // line.
        UINT startScan;
        UINT lines;
        int shownRow[3];  // row of the handed-over bits shown on each window line, -1 for none
    };
    const Case cases[] = {
        {"top-down", -3, 0, 3, {0, 1, 2}},
        {"bottom-up", 3, 0, 3, {2, 1, 0}},
        {"top-down, second row only", -3, 1, 1, {-1, 0, -1}},
        {"bottom-up, lowest two rows", 3, 0, 2, {-1, 1, 0}},
    };
    HDC dc = GetDC(window);
    ASSERT_NE(dc, nullptr);
    XClient client;
    // Each case draws in its own area, at 10, 30, 50 and 70, so the lines it must leave alone are
    // still the white of the window's background.
    int xDest = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        info.header.biHeight = c.height;
        int drawn = SetDIBitsToDevice(dc, xDest, 20, 5, 3, 0, 0, c.startScan, c.lines, bits,
                                      reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS);
        int expectedLines = 0;
        std::vector<unsigned long> expected;
        for (int line = 0; line < 3; ++line) {
            // Adds one for each line that is shown, which is the number of scan lines the call has
            // to return.
            expectedLines += c.shownRow[line] >= 0;
            for (int column = 0; column < 5; ++column)
                expected.push_back(c.shownRow[line] < 0 ? white : stored(c.shownRow[line], column));
        }
        EXPECT_EQ(drawn, expectedLines);
        // The first use of expected tells the polling when to stop, the second is the actual
        // check.
        EXPECT_EQ(client.pixelsOnceEqual(xwindow, xDest, 20, 5, 3, expected), expected);
        xDest += 20;
    }

    // 24-bit bottom-up, blue-green-red bytes, rows padded to four bytes.
    BITMAPINFO info24{};
    // Takes over the plane count and the uncompressed format from the 8-bit header; size, depth
    // and colour count are replaced below.
    info24.bmiHeader = info.header;
    info24.bmiHeader.biWidth = 2;
    info24.bmiHeader.biHeight = 2;
    info24.bmiHeader.biBitCount = 24;
    info24.bmiHeader.biClrUsed = 0;
    // Two pixels take 6 bytes, padded to 8. The row stored first is the lower one, and its bytes
    // 0x30, 0x20, 0x10 are blue, green and red, giving 0x102030.
    const BYTE bits24[2 * 8] = {0x30, 0x20, 0x10, 0x60, 0x50, 0x40, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0};
    EXPECT_EQ(SetDIBitsToDevice(dc, 150, 20, 2, 2, 0, 0, 0, 2, bits24, &info24, DIB_RGB_COLORS), 2);
    // Listed from the top as the window shows them, so the row stored second comes first.
    std::vector<unsigned long> expected24 = {0x0000FF, 0x00FF00, 0x102030, 0x405060};
    EXPECT_EQ(client.pixelsOnceEqual(xwindow, 150, 20, 2, 2, expected24), expected24);

    // Formats the layer does not draw are refused.
    info.header.biCompression = 1;
    EXPECT_EQ(
        SetDIBitsToDevice(dc, 0, 0, 5, 3, 0, 0, 0, 3, bits, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS),
        0);
    EXPECT_EQ(ReleaseDC(window, dc), 1);
    // The context has already been given back, so the second release finds nothing and returns 0.
    EXPECT_EQ(ReleaseDC(window, dc), 0);
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_EQ(runLoop().wParam, 7u);
}

TEST(Win32Windows, TileWindowsStacksTheChildrenOfAWindow) {
    recorder.clear();
    HWND parent = showTestWindow("Layer tiles", 300, 200);
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(TileWindows(parent, MDITILE_HORIZONTAL, nullptr, 0, nullptr), 0);
    HWND kids[2];
    for (HWND& kid : kids) {
        kid = CreateWindowExA(0, "Win32LayerTest", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent, nullptr, nullptr,
                              nullptr);
        ASSERT_NE(kid, nullptr);
    }
    EXPECT_EQ(TileWindows(parent, MDITILE_HORIZONTAL, nullptr, 0, nullptr), 2);
    XClient client;
    for (int i = 0; i < 2; ++i) {
        ::Window root;
        int x = -1, y = -1;
        unsigned width = 0, height = 0, border, depth;
        mextest::waitUntil([&] {
            XGetGeometry(client.get(), Win32SimXWindow(kids[i]), &root, &x, &y, &width, &height, &border, &depth);
            return height == 100;
        }, std::chrono::seconds(5));
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 100 * i);
        EXPECT_EQ(width, 300u);
        EXPECT_EQ(height, 100u);
    }
    // Destroying the parent destroys its children after it.
    EXPECT_TRUE(DestroyWindow(parent));
    std::vector<HWND> destroyed;
    for (const Seen& s : recorder.all())
        if (s.message == WM_DESTROY) destroyed.push_back(s.window);
    EXPECT_EQ(destroyed, (std::vector<HWND>{parent, kids[0], kids[1]}));
    EXPECT_EQ(Win32SimXWindow(kids[0]), 0u);
    runLoop();
}

// Stands in for the user: it writes what it was given into the vector behind context and answers
// 5. As that is not IDOK, the test can tell the hook's answer from the default one.
int CALLBACK answerBox(HWND owner, const char* text, const char* caption, UINT type, void* context) {
    auto* seen = static_cast<std::vector<std::string>*>(context);
    seen->push_back(owner == nullptr ? "no owner" : "owner");
    seen->push_back(text);
    seen->push_back(caption);
    seen->push_back(std::to_string(type));
    return 5;
}

TEST(Win32Windows, MessageBoxHookAnswersInPlaceOfTheUser) {
    std::vector<std::string> seen;
    Win32SimSetMessageBoxHook(answerBox, &seen);
    EXPECT_EQ(MessageBoxA(nullptr, "Text", "Caption", MB_OK | MB_ICONERROR), 5);
    // The hook is not asked for a refused type, which is why seen holds the four entries of the
    // first call and no more.
    EXPECT_EQ(MessageBoxA(nullptr, "Text", "Caption", 1), 0);  // OK and Cancel: not offered
    // The hook keeps a pointer to the local vector, so it has to be removed before the test
    // returns; the next test also needs the real box.
    Win32SimSetMessageBoxHook(nullptr, nullptr);
    // The type arrives unchanged: MB_OK is 0 and MB_ICONERROR is 0x10, hence "16".
    EXPECT_EQ(seen, (std::vector<std::string>{"no owner", "Text", "Caption", "16"}));
}

TEST(Win32Windows, MessageBoxIsARealWindowThatDisablesItsOwner) {
    recorder.clear();
    HWND owner = showTestWindow("Layer owner", 200, 100);
    ASSERT_NE(owner, nullptr);
    std::string ownerId = std::to_string(Win32SimXWindow(owner));
    int darkPixels = 0;
    std::thread user([&] {
        std::string box = output("xdotool search --sync --onlyvisible --name '^Layer box$' | head -n 1");
        ASSERT_FALSE(box.empty());
        unsigned long boxWindow = std::stoul(box);
        XClient client;
        mextest::waitUntil([&] {
            for (unsigned long pixel : client.pixels(boxWindow, 0, 0, 100, 40)) darkPixels += pixel == 0;
            return darkPixels > 0;
        }, std::chrono::seconds(5));
        // A click on the owner while the box is open is dropped.
        EXPECT_EQ(run("xdotool mousemove --window " + ownerId + " 5 5 click 1"), 0);
        EXPECT_EQ(run("xdotool windowfocus --sync " + std::to_string(boxWindow) + " key Return"), 0);
    });
    EXPECT_EQ(MessageBoxA(owner, "First line of the text.\nSecond line.", "Layer box", MB_OK | MB_ICONERROR), IDOK);
    user.join();
    EXPECT_GT(darkPixels, 0);  // the text is drawn
    // Input queued after the box comes after any that got through during it.
    EXPECT_EQ(run("xdotool mousemove --window " + ownerId + " 6 6 click 3"), 0);
    pumpUntil(WM_RBUTTONDOWN);
    EXPECT_EQ(recorder.count(WM_LBUTTONDOWN), 0);
    EXPECT_TRUE(DestroyWindow(owner));
    runLoop();
}

}  // namespace
