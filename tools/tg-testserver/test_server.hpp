#pragma once
// The Telegram stand-in: real MTProto over TCP on loopback, one port per DC, several DCs in
// one process, with its own test RSA key. Tests start it on ephemeral ports, register
// handlers for the TL functions they need, push updates to connected sessions and inject
// faults. It serves on a thread of its own; every public method may be called from any
// thread, handlers run on the server's thread.
//
//   TestServer server;                                  // DCs 1 and 2 on ephemeral ports
//   server.start();
//   server.handle<tl::help::getNearestDc>([](const auto&, CallContext& call) -> Answer<...> {
//       return tl::NearestDc(tl::nearestDc{"TR", call.dc_id, call.dc_id});
//   });
//   ... connect to 127.0.0.1:server.port(2) ...
//
// help.getConfig is answered out of the box with a config listing the stand-in's DCs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tg-testserver/dispatch.hpp"
#include "util/result.hpp"

namespace qm::tg_testserver {

class ServerConnection;

struct DcSpec {
    std::int32_t id = 1;
    std::uint16_t port = 0;  // 0: an ephemeral port, known after start()
};

struct TestServerOptions {
    std::vector<DcSpec> dcs{{1, 0}, {2, 0}};
    std::string host = "127.0.0.1";
    // Results at least this large travel gzip_packed.
    std::size_t gzip_threshold = 1024;
    // The server's clock (the machine's unless a test shifts it).
    std::function<Time()> clock = [] { return std::chrono::system_clock::now(); };
    // A session that no open connection carries and that received nothing for this long is
    // forgotten, with the answers it still kept for its client; a client that comes back
    // with it gets a new session.
    std::chrono::seconds idle_session_lifetime{10 * 60};
};

struct ServerStats {
    std::size_t connections = 0;
    std::size_t handshakes = 0;
    std::size_t sessions = 0;
    std::size_t calls = 0;
    std::size_t updates_pushed = 0;
    SessionCounters messages;  // summed over every session
};

class TestServer {
  public:
    explicit TestServer(TestServerOptions options = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Binds every DC's port and starts serving.
    qm::Result<void, std::string> start();
    // Closes every connection and stops the thread. Idempotent; the destructor calls it.
    void stop();

    const std::string& host() const;
    // The bound port of a DC (0 for an unknown DC or before start()).
    std::uint16_t port(std::int32_t dc_id) const;
    std::vector<DcSpec> dcs() const;

    // Registers (or replaces) the handler of function F.
    template <class F>
    void handle(Handler<F> handler) {
        dispatcher().set(F::ID, erase_handler<F>(std::move(handler)));
    }
    void handle_raw(std::uint32_t function_id, RawHandler handler) {
        dispatcher().set(function_id, std::move(handler));
    }

    // Sends an Updates object to every session (of one auth key, when given) as a message
    // of the server's own; sessions without a connection get it when they reconnect.
    // Returns the number of sessions it was queued for.
    std::size_t push_update(const tl::Updates& updates,
                            std::optional<std::uint64_t> auth_key_id = std::nullopt);

    // Answers a call whose handler set CallContext::deferred: `answer` is the serialised
    // result or rpc_error. Dropped when the session is gone.
    void answer(const CallContext& call, Bytes answer);

    // ---- faults ----
    // Gives every auth key a new salt: the next message of each session is refused with
    // bad_server_salt.
    void change_salts();
    // Closes every open connection now.
    void drop_connections();
    // The connection carrying the next API call closes before the answer goes out (the
    // answer waits in its session for the client's next connection).
    void drop_connection_on_next_call();
    // The next `count` answers are bytes no client can decode.
    void answer_garbage(std::size_t count = 1);
    // Flips a byte of the next encrypted packet sent.
    void corrupt_next_packet();

    ServerStats stats() const;

  private:
    friend class ServerConnection;
    struct Impl;
    Dispatcher& dispatcher();
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm::tg_testserver
