// The kernel services of the Win32 layer for Linux: events order work across threads, waits
// on several objects pick the right one or time out, threads report their end and exit code,
// and the version query reports the family the tests ask for.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "win32_sim.h"
#include "windows.h"

namespace {

using Clock = std::chrono::steady_clock;

// duration_cast drops the fraction, so 59.9 ms reads as 59. A wait that returns slightly early
// therefore fails a check against 60 instead of being rounded up to it.
long elapsedMs(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Shared between the test and the worker only through the events: a race detector sees an
// unordered access if the events fail to order them.
struct PingPong {
    // Manual-reset. The test sets it after writing counter, and the worker resets it before
    // touching counter.
    HANDLE ready;
    // Manual-reset the other way round: the worker sets it after its increment, and the test
    // resets it before starting the next round.
    HANDLE done;
    HANDLE stop;
    int counter;
    // Written by the worker once the thread runs; the test learns the total through the exit code.
    int rounds;
};

// Serves one round per ready signal until stop is set. The exit code carries the number of rounds,
// so 200 rounds end with 40 + 200 = 240, while 1 stands for a wait that ended in any other way.
DWORD WINAPI pingPongWorker(LPVOID parameter) {
    auto* shared = static_cast<PingPong*>(parameter);
    // The wait reports the lowest signalled index, so with stop in front a request to end wins
    // over a round that is ready at the same time.
    HANDLE events[2] = {shared->stop, shared->ready};
    for (;;) {
        DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0) return 40 + static_cast<DWORD>(shared->rounds);
        if (which != WAIT_OBJECT_0 + 1) return 1;
        // The reset has to come before done is set. The test sets ready again only after seeing
        // done, so a later reset could wipe out the signal for the next round and leave both
        // threads waiting.
        ResetEvent(shared->ready);
        ++shared->counter;
        ++shared->rounds;
        SetEvent(shared->done);
    }
}

TEST(Win32Kernel, EventsOrderWorkAcrossThreads) {
    PingPong shared{CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr),
                    CreateEventA(nullptr, TRUE, FALSE, nullptr), 0, 0};
    ASSERT_NE(shared.ready, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, pingPongWorker, &shared, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    for (int i = 0; i < 200; ++i) {
        shared.counter = i * 10;  // the worker adds one
        SetEvent(shared.ready);
        ASSERT_EQ(WaitForSingleObject(shared.done, INFINITE), WAIT_OBJECT_0);
        // Left signalled, done would satisfy the next wait at once, and the test could read
        // counter before the worker had added one.
        ResetEvent(shared.done);
        ASSERT_EQ(shared.counter, i * 10 + 1);
    }
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    // Stop is not set yet, so the worker is still in its loop and the query has to succeed with
    // the placeholder code.
    EXPECT_EQ(code, STILL_ACTIVE);
    SetEvent(shared.stop);
    // A thread handle becomes signalled when the thread ends, so the exit code read below is
    // final.
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 240u);
    EXPECT_EQ(Win32SimRunningThreads(), 0);
    // The worker waits on these events, so they may be closed only after it has ended.
    for (HANDLE handle : {thread, shared.ready, shared.done, shared.stop}) EXPECT_TRUE(CloseHandle(handle));
}

TEST(Win32Kernel, WaitOnSeveralEventsPicksTheFirstSignalledInOrder) {
    struct Case {
        // One entry per event, in the order in which the handles are passed to the wait.
        std::vector<bool> signalled;
        BOOL waitAll;
        DWORD expected;
    };
    // With waitAll FALSE the result is the lowest signalled index: {false, true, true} gives
    // WAIT_OBJECT_0 + 1, not + 2. With waitAll TRUE one unsignalled event is enough for a timeout,
    // and success is reported as WAIT_OBJECT_0.
    const std::vector<Case> cases = {
        {{false, true, true}, FALSE, WAIT_OBJECT_0 + 1},  {{true, false, true}, FALSE, WAIT_OBJECT_0},
        {{false, false, true}, FALSE, WAIT_OBJECT_0 + 2}, {{false, false, false}, FALSE, WAIT_TIMEOUT},
        {{true, true, true}, TRUE, WAIT_OBJECT_0},        {{true, false, true}, TRUE, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        std::vector<HANDLE> events;
        for (bool on : c.signalled) events.push_back(CreateEventA(nullptr, TRUE, on ? TRUE : FALSE, nullptr));
        // A timeout of 0 only polls, so the unsatisfied cases return at once.
        EXPECT_EQ(WaitForMultipleObjects(3, events.data(), c.waitAll, 0), c.expected);
        // Manual-reset events stay signalled after a satisfied wait.
        EXPECT_EQ(WaitForMultipleObjects(3, events.data(), c.waitAll, 0), c.expected);
        for (HANDLE event : events) CloseHandle(event);
    }
}

// A satisfied wait takes the signal of an auto-reset event with it, whether the wait was on that
// event alone or on several objects.
TEST(Win32Kernel, AutoResetEventReleasesOneWait) {
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    SetEvent(event);
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The manual event is never set, so the auto-reset event at index 1 has to end the first wait.
    // That wait uses up its signal, and the second one finds nothing.
    HANDLE both[2] = {manual, event};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    CloseHandle(event);
    CloseHandle(manual);
}

// Checks lower bounds only: a busy machine may return late, but an early return is an error in
// each of the three calls.
TEST(Win32Kernel, WaitsTimeOutNoEarlierThanAsked) {
    HANDLE events[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(events[0], 60), WAIT_TIMEOUT);
    EXPECT_GE(elapsedMs(start), 60);
    start = Clock::now();
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 40), WAIT_TIMEOUT);
    EXPECT_GE(elapsedMs(start), 40);
    start = Clock::now();
    Sleep(30);
    EXPECT_GE(elapsedMs(start), 30);
    for (HANDLE event : events) CloseHandle(event);
}

// The delay gives the test time to enter its wait before the signal comes. Should the signal come
// first, the manual-reset event keeps it and the wait still succeeds.
DWORD WINAPI setAfterDelay(LPVOID parameter) {
    Sleep(30);
    SetEvent(static_cast<HANDLE>(parameter));
    return 0;
}

TEST(Win32Kernel, TimedWaitEndsWhenAnotherThreadSignals) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, setAfterDelay, event, 0, nullptr);
    // The wait should end after about 30 ms. The limit of 10 s makes a lost signal fail the test
    // rather than hang it.
    EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(event);
}

TEST(Win32Kernel, BadHandlesAndArgumentsFail) {
    // Created signalled, so a failing wait that includes this handle cannot be put down to an
    // event that was not set.
    HANDLE live = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    // No handle is created between the close and the checks on the stale value, so that value
    // cannot meanwhile belong to a new object.
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_FALSE(SetEvent(event));
    EXPECT_FALSE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    HANDLE mixed[2] = {live, event};
    // One bad handle fails the whole wait, even though the live event before it would have
    // satisfied it.
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, mixed, FALSE, 0), WAIT_FAILED);
    // The array holds two handles, so the count has to be refused before the entries are read.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, mixed, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "named"), nullptr);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    DWORD code;
    // A valid handle of the wrong kind: an event has no exit code and cannot be terminated.
    EXPECT_FALSE(GetExitCodeThread(live, &code));
    EXPECT_FALSE(TerminateThread(live, 0));
    CloseHandle(live);
}

// Returns 1 only if the wait ends. An exit code of 7 in the test therefore shows that the thread
// was terminated and did not return by itself.
DWORD WINAPI waitForever(LPVOID parameter) {
    WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
    return 1;
}

// Signals that it is running, then calls Sleep(0) without end. The parameter points to the test's
// own handle variable, which must stay alive until the signal has been given.
DWORD WINAPI spinYielding(LPVOID parameter) {
    auto* spinning = static_cast<HANDLE*>(parameter);
    SetEvent(*spinning);
    for (;;) Sleep(0);
}

TEST(Win32Kernel, TerminateThreadEndsThreadsInWaitsAndSleeps) {
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE spinning = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE waiting = CreateThread(nullptr, 0, waitForever, never, 0, nullptr);
    HANDLE spinner = CreateThread(nullptr, 0, spinYielding, &spinning, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(spinning, 10000), WAIT_OBJECT_0);
    // The timeout shows that the thread has not ended, and the 20 ms give it time to reach its
    // wait.
    EXPECT_EQ(WaitForSingleObject(waiting, 20), WAIT_TIMEOUT);
    EXPECT_EQ(Win32SimRunningThreads(), 2);

    EXPECT_TRUE(TerminateThread(waiting, 7));
    EXPECT_TRUE(TerminateThread(spinner, 9));
    // A timeout of 0 demands that the thread has already ended when TerminateThread returns.
    EXPECT_EQ(WaitForSingleObject(waiting, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(spinner, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(waiting, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(GetExitCodeThread(spinner, &code));
    EXPECT_EQ(code, 9u);
    EXPECT_EQ(Win32SimRunningThreads(), 0);
    for (HANDLE handle : {waiting, spinner, never, spinning}) CloseHandle(handle);
}

// Callers may store a handle in a 32-bit field, so its value must survive the cut to 32 bits and
// the widening back, and still name the same object.
TEST(Win32Kernel, HandlesTravelInThirtyTwoBitFields) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    uint32_t field = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event));
    HANDLE back = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(field));
    EXPECT_EQ(back, event);
    EXPECT_TRUE(SetEvent(back));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

TEST(Win32Kernel, VersionQueryReportsTheChosenFamily) {
    OSVERSIONINFOA info{};
    static_assert(sizeof(OSVERSIONINFOA) == 148, "the size Win32 callers pass");
    // One byte less than the 148 asserted above, so the call has to refuse the structure.
    info.dwOSVersionInfoSize = 147;
    EXPECT_FALSE(GetVersionExA(&info));
    EXPECT_FALSE(GetVersionExA(nullptr));
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_GT(info.dwMajorVersion, 0u);
    Win32SimSetPlatformId(VER_PLATFORM_WIN32_WINDOWS);
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_WINDOWS));
    // Puts the NT family back, so that later tests do not see the choice made here.
    Win32SimSetPlatformId(VER_PLATFORM_WIN32_NT);
}

// Renaming replaces a file or a symbolic link at the new name, never what a link points to;
// without the replace flag an existing name is kept. Deleting a link leaves its target.
TEST(Win32Files, MoveReplacesNamesAndDeleteRemovesLinksOnly) {
    namespace fs = std::filesystem;
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/win32_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next step reads or moves it.
    auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
    auto read = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string from = (dir / "new").string(), to = (dir / "old").string(), target = (dir / "target").string();
    struct Case {
        const char* name;
        bool link;  // a link to the target lies at `to`, else a file
        DWORD flags;
        BOOL moved;
    };
    const Case cases[] = {
        {"file replaced", false, MOVEFILE_REPLACE_EXISTING, TRUE},
        {"link replaced", true, MOVEFILE_REPLACE_EXISTING, TRUE},
        {"file kept", false, 0, FALSE},
        {"link kept", true, 0, FALSE},
        {"unknown flag", false, 0x2, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass sets up its names anew, because the pass before it has moved or deleted them.
        write(target, "target");
        write(from, "new");
        if (c.link)
            fs::create_symlink(target, to);
        else
            write(to, "old");
        EXPECT_EQ(MoveFileExA(from.c_str(), to.c_str(), c.flags), c.moved);
        // A refused move has to leave the source where it was.
        EXPECT_EQ(fs::exists(from), !c.moved);
        // Had the move written through the link, the target would now read "new".
        EXPECT_EQ(read(target), "target");
        if (c.moved) {
            EXPECT_FALSE(fs::is_symlink(to));
            EXPECT_EQ(read(to), "new");
        }
        EXPECT_TRUE(DeleteFileA(to.c_str()));
        // symlink_status looks at the name itself. A plain exists(to) would follow a link and
        // answer for the target.
        EXPECT_FALSE(fs::exists(fs::symlink_status(to))) << "the name itself is gone";
        EXPECT_TRUE(fs::exists(target)) << "a link's target stays";
        // The source is still there after a refused move; after a successful one this does
        // nothing.
        fs::remove(from);
    }
    // A source that does not exist fails both the move and the delete.
    EXPECT_TRUE(MoveFileExA((dir / "none").string().c_str(), to.c_str(), 0) == FALSE);
    EXPECT_FALSE(DeleteFileA((dir / "none").string().c_str()));
    fs::remove_all(dir);
}

}  // namespace
