// The X connection of the Win32 layer for Linux: opened on first use, shared under one lock,
// with a wake-up pipe for the message loop and error handlers that keep a broken or refusing
// server from ending the process (Xlib's default handlers exit).
#include "win32_x11.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace win32x {

namespace {

std::mutex displayLock;
Display* connection = nullptr;
bool connectionBroken = false;
Atom protocols = None;
Atom deleteWindow = None;
int wakePipe[2] = {-1, -1};
XErrorHandler previousErrorHandler = nullptr;
XIOErrorHandler previousIOErrorHandler = nullptr;
// The thread on which Xlib met the broken connection, if it has.
bool ioErrorSeen = false;
pthread_t ioErrorThread;

// Requests that fail on our connection (a window already gone, focus on a window not yet
// viewable) are of no consequence; Xlib's default would end the process.
int onError(Display* display, XErrorEvent* event) {
    if (display == connection) return 0;
    return previousErrorHandler != nullptr ? previousErrorHandler(display, event) : 0;
}

int onIOError(Display* display) {
    if (display == connection) {
        connectionBroken = true;
        return 0;
    }
    return previousIOErrorHandler != nullptr ? previousIOErrorHandler(display) : 0;
}

// Called instead of exit() when our connection breaks: the windows are then destroyed by the
// message loop.
void onIOErrorExit(Display*, void*) {
    connectionBroken = true;
    if (!ioErrorSeen) {
        ioErrorSeen = true;
        ioErrorThread = pthread_self();
    }
}

// Closes a connection whose server went away. Xlib's lost-connection path leaves the display
// locked for the thread that met it (so that others wait while it exits); XCloseDisplay works
// on that thread, or on any before Xlib has met the loss, and waits forever on any other. There
// only the socket is closed, so that no descriptor stays behind; the connection's memory does.
// Xlib may still write to the dead socket: the host must not get a SIGPIPE for that, so the
// signal is held back on this thread meanwhile and one it raised is taken.
void closeBroken(Display* display) {
    if (ioErrorSeen && !pthread_equal(ioErrorThread, pthread_self())) {
        const int fd = ConnectionNumber(display);
        shutdown(fd, SHUT_RDWR);
        close(fd);
        return;
    }
    sigset_t pipeOnly, previous, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    XCloseDisplay(display);
    if (!pendingBefore) {
        const timespec none = {0, 0};
        sigtimedwait(&pipeOnly, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void closePipe() {
    for (int& end : wakePipe) {
        if (end >= 0) close(end);
        end = -1;
    }
}

// What the layer made lives as long as the plug-in: unloading releases the connection and the
// wake-up pipe.
struct ReleasedAtUnload {
    ~ReleasedAtUnload() {
        std::lock_guard<std::mutex> guard(displayLock);
        disconnect();
        closePipe();
    }
} releasedAtUnload;

}  // namespace

DisplaySection::DisplaySection() : guard_(displayLock) {
    if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
}

DisplaySection::~DisplaySection() {
    if (guard_.owns_lock() && connection != nullptr && !connectionBroken &&
        XEventsQueued(connection, QueuedAfterReading) > 0)
        wakeLoop();
}

Display* display() {
    return connection;
}

Display* connect() {
    if (connection != nullptr) return connectionBroken ? nullptr : connection;
    connection = XOpenDisplay(nullptr);
    if (connection == nullptr) return nullptr;
    // The handlers are process-wide: ours stand only while we are connected, so that none
    // points into a plug-in that was unloaded.
    previousErrorHandler = XSetErrorHandler(onError);
    previousIOErrorHandler = XSetIOErrorHandler(onIOError);
    XSetIOErrorExitHandler(connection, onIOErrorExit, nullptr);
    connectionBroken = false;
    ioErrorSeen = false;
    protocols = XInternAtom(connection, "WM_PROTOCOLS", False);
    deleteWindow = XInternAtom(connection, "WM_DELETE_WINDOW", False);
    return connection;
}

bool broken() {
    return connectionBroken;
}

bool serverGone() {
    if (connection == nullptr || connectionBroken) return connectionBroken;
    // A server that closed the connection is seen here, before Xlib's own error path, which
    // tears the connection down on any thread that happens to use it.
    char byte;
    if (recv(ConnectionNumber(connection), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) connectionBroken = true;
    return connectionBroken;
}

void disconnect() {
    if (connection == nullptr) return;
    if (connectionBroken)
        closeBroken(connection);
    else
        XCloseDisplay(connection);
    XSetErrorHandler(previousErrorHandler);
    XSetIOErrorHandler(previousIOErrorHandler);
    connection = nullptr;
    connectionBroken = false;
}

Atom protocolsAtom() {
    return protocols;
}

Atom deleteWindowAtom() {
    return deleteWindow;
}

void wakeLoop() {
    if (wakePipe[1] < 0) return;
    char byte = 1;
    // A full pipe already wakes the loop.
    ssize_t written = write(wakePipe[1], &byte, 1);
    (void)written;
}

void waitForInput(int fd, int milliseconds) {
    pollfd sources[2] = {{wakePipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
    poll(sources, fd >= 0 ? 2 : 1, milliseconds);
    if (sources[0].revents & POLLIN) {
        char bytes[64];
        while (read(wakePipe[0], bytes, sizeof bytes) > 0) {
        }
    }
}

}  // namespace win32x
