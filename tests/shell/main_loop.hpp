#pragma once
// Turning the GLib main loop in tests until a condition holds (or a generous
// deadline passes, which fails the waiting test).

#include <glib.h>

#include <chrono>
#include <functional>

namespace qm::shell::test {

// How long a test waits for something before it takes it for a hang: long enough for
// a busy, small machine under the sanitizers.
inline constexpr std::chrono::milliseconds kHangLimit = std::chrono::seconds(60);

inline bool run_until(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = kHangLimit) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Wakes the loop now and then so the deadline is seen even when nothing happens.
    guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        ok = done();
    }
    g_source_remove(tick);
    return ok;
}

}  // namespace qm::shell::test
