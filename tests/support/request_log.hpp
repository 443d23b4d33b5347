#pragma once
// The requests that a loopback server's routes received, added on the server's threads
// and read on the test's (test helper). Declare it before the server whose routes add
// to it, so that it outlives their threads.

#include <httplib.h>

#include <mutex>
#include <string>
#include <vector>

namespace qm::test {

class RequestLog {
  public:
    struct Entry {
        std::string path;
        // As it stood in the request line: absolute when the request went to a proxy.
        std::string target;
        std::string body;
        httplib::Headers headers;
        int remote_port = 0;
    };

    void add(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        entries_.push_back({req.path, req.target, req.body, req.headers, req.remote_port});
    }
    // In the order they arrived.
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace qm::test
