#pragma once
// How long a test waits for something that is bound to happen (an answer, an event, a
// task's end) before it calls it a hang (test helper). A small machine with other work
// on it and a sanitizer build make everything slower; only a hang takes this long.
// Speed is measured in the benchmarks, never by these limits.

#include <chrono>
#include <thread>

namespace qm::test {

inline constexpr std::chrono::seconds kHangLimit{180};

// Checks `done` again and again until it holds; false when the limit passed first.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = kHangLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qm::test
