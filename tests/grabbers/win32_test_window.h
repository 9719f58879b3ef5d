// Test windows of the Win32 layer for Linux: a class whose procedure records the messages it
// sees (other threads wait on the record), the message loop, and a window shown and pumped
// until it has seen its show notification. Shared by the layer's window tests.
#ifndef MEXPLUGINS_TESTS_WIN32_TEST_WINDOW_H
#define MEXPLUGINS_TESTS_WIN32_TEST_WINDOW_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "windows.h"

namespace win32test {

struct Seen {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// What the window procedures saw, in order; other threads wait on it.
class Recorder {
public:
    void add(const Seen& seen) {
        std::lock_guard<std::mutex> guard(lock_);
        seen_.push_back(seen);
        changed_.notify_all();
    }
    bool waitFor(UINT message, int count = 1) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return countLocked(message) >= count; });
    }
    int count(UINT message) {
        std::lock_guard<std::mutex> guard(lock_);
        return countLocked(message);
    }
    std::vector<Seen> all() {
        std::lock_guard<std::mutex> guard(lock_);
        return seen_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        seen_.clear();
    }

private:
    int countLocked(UINT message) const {
        int n = 0;
        for (const Seen& seen : seen_) n += seen.message == message;
        return n;
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
};

inline Recorder recorder;

inline LRESULT CALLBACK recordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
        case WM_SHOWWINDOW:
        case WM_CHAR:
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_CLOSE: recorder.add({window, message, wParam, lParam}); break;
        case WM_DESTROY:
            recorder.add({window, message, wParam, lParam});
            PostQuitMessage(7);
            return 0;
        default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

inline void registerTestClass() {
    static bool registered = false;
    if (registered) return;
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = recordingProcedure;
    windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = "Win32LayerTest";
    windowClass.hIconSm = windowClass.hIcon;
    ASSERT_NE(RegisterClassExA(&windowClass), 0);
    // A second registration of the name, in any case, fails and the first stays.
    windowClass.lpszClassName = "WIN32LAYERTEST";
    EXPECT_EQ(RegisterClassExA(&windowClass), 0);
    registered = true;
}

// Runs the message loop until the quit message, as a Win32 program does.
inline MSG runLoop() {
    MSG msg{};
    BOOL result;
    while ((result = GetMessageA(&msg, nullptr, 0, 0)) != 0) {
        if (result == -1) break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return msg;
}

// Dispatches messages until the procedure has seen `count` of `message`.
inline void pumpUntil(UINT message, int count = 1) {
    MSG msg{};
    while (recorder.count(message) < count && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

inline HWND showTestWindow(const char* title, int width, int height) {
    registerTestClass();
    HWND window = CreateWindowExA(0, "win32layertest", title, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                                  CW_USEDEFAULT, width, height, nullptr, nullptr, nullptr, nullptr);
    if (window == nullptr) return nullptr;
    EXPECT_FALSE(ShowWindow(window, SW_SHOWNORMAL));
    EXPECT_TRUE(UpdateWindow(window));
    pumpUntil(WM_SHOWWINDOW);
    return window;
}

}  // namespace win32test

#endif
