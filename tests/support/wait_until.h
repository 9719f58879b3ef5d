// Waiting in tests for what can be observed (a window's pixels, a file, a count), asked again
// every few milliseconds up to a time limit: never a fixed sleep before a check, which passes or
// fails with the machine's load and can pass when nothing happened at all.
#ifndef MEXPLUGINS_TESTS_WAIT_UNTIL_H
#define MEXPLUGINS_TESTS_WAIT_UNTIL_H

#include <chrono>
#include <thread>

namespace mextest {

// Whether `condition()` held within `limit`.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace mextest

#endif
