#pragma once
// A cpp-httplib server on 127.0.0.1 with a port of the system's choosing, running on
// its own thread for the life of the object (test helper). Register the routes on
// server() before start(). Stopping it waits for the handlers that run, so declare it
// after everything its routes use (or stop it first): they then end before that goes.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace qm::test {

class LoopbackServer {
  public:
    // The library gives up on a client that has not sent (or read) within five seconds,
    // which a client busy setting up TLS on a loaded machine can take: here only a hang
    // takes that long. (The wait for a kept-alive connection's next request stays short:
    // stopping the server waits for it.)
    explicit LoopbackServer(
        std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : server_(std::move(server)) {
        server_->set_read_timeout(60, 0);
        server_->set_write_timeout(60, 0);
    }
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return *server_; }

    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
        auto ended = std::make_shared<std::atomic<bool>>(false);
        thread_ = std::thread([this, ended] {
            server_->listen_after_bind();
            *ended = true;
        });
        while (!server_->is_running()) {
            if (*ended) throw std::runtime_error("the loopback server did not listen");
            std::this_thread::yield();
        }
    }

    void stop() {
        if (!thread_.joinable()) return;
        server_->stop();
        thread_.join();
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "") const {
        return std::string(dynamic_cast<httplib::SSLServer*>(server_.get()) ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

// A loopback port on which nothing listens, for the life of the object: the port stays
// bound to it without listening, so a connection there is refused and no other program
// (a test running beside this one) can start to listen there meanwhile.
class ClosedPort {
  public:
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (fd_ >= 0) ::close(fd_);
            throw std::runtime_error("cannot find a free loopback port");
        }
        port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(fd_); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

// A loopback port that was free a moment ago: one for a server to listen on, or where
// nothing listens as long as nothing else takes it (ClosedPort holds it).
inline int closed_port() {
    return ClosedPort().port();
}

}  // namespace qm::test
