#pragma once
// A POST route of a loopback server that holds every request until released, at the
// latest when the route goes (test helper). Register it before the server starts, and
// let it go before the server stops.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "support/loopback_server.hpp"

namespace qm::test {

class HeldRoute {
  public:
    HeldRoute(LoopbackServer& server, const std::string& path) {
        server.server().Post(path, [this](const httplib::Request&, httplib::Response&) {
            std::unique_lock lock(mutex_);
            ++arrived_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        });
    }
    ~HeldRoute() { release(); }
    HeldRoute(const HeldRoute&) = delete;
    HeldRoute& operator=(const HeldRoute&) = delete;

    // Waits (a bounded real time) until `count` requests have arrived; false otherwise.
    bool wait_for_requests(int count, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return arrived_ >= count; });
    }
    int requests() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    // Every request held now or later gets its (empty) answer.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool released_ = false;
};

}  // namespace qm::test
