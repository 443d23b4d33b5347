#pragma once
// A gate at which a loopback server's handlers wait until the test lets them through
// (test helper). The handlers hold its state by shared pointer, so it outlives every one
// of them whatever the order in which the test's objects go; and the gate opens when the
// test's object goes, so a test that ends early never leaves a handler waiting. Declare
// it after the server: it then opens before the server waits for its handlers to end.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "support/hang_limit.hpp"

namespace qm::test {

class HandlerGate {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        bool open = false;
    };

  public:
    // The handlers' side of the gate, copied into them.
    class Waiter {
      public:
        // Counts this arrival and waits until the gate opens or, when `together` is
        // given, until that many handlers (this one among them) have arrived. Answers
        // the arrival's number (from 1), or nothing when the limit ran out first.
        std::optional<int> pass(int together = 0) const {
            std::unique_lock lock(state_->mutex);
            const int number = ++state_->arrived;
            state_->changed.notify_all();
            const bool through = state_->changed.wait_for(lock, kHangLimit, [&] {
                return state_->open || (together > 0 && state_->arrived >= together);
            });
            return through ? std::optional<int>(number) : std::nullopt;
        }

      private:
        friend class HandlerGate;
        explicit Waiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    HandlerGate() = default;
    ~HandlerGate() { open(); }
    HandlerGate(const HandlerGate&) = delete;
    HandlerGate& operator=(const HandlerGate&) = delete;

    Waiter waiter() const { return Waiter(state_); }

    // Waits until `count` handlers have arrived; false when the limit ran out first.
    bool wait_for_arrivals(int count) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, kHangLimit, [&] { return state_->arrived >= count; });
    }
    int arrivals() const {
        std::lock_guard lock(state_->mutex);
        return state_->arrived;
    }
    // Lets every waiting handler through, and every later one at once.
    void open() {
        {
            std::lock_guard lock(state_->mutex);
            state_->open = true;
        }
        state_->changed.notify_all();
    }

  private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qm::test
