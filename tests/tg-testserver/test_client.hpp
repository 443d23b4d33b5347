#pragma once
// A client for tests of the stand-in: a real TCP connection, the auth-key exchange and a
// protocol::Session, driven step by step from a coroutine. It is what the network layer's
// sender will do continuously, reduced to "send what is due, read until the answer".

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mtproto/crypto/server_keys.hpp"
#include "mtproto/net/auth_key_exchange.hpp"
#include "mtproto/net/connection.hpp"
#include "mtproto/protocol/session.hpp"
#include "support/hang_limit.hpp"

namespace qm::test {

namespace net = mtproto::net;
namespace protocol = mtproto::protocol;

// One message the server sent, out of its container when it came in one.
struct ServerMessage {
    std::int64_t msg_id = 0;
    std::int32_t seq_no = 0;
    protocol::Bytes body;
    std::uint32_t id() const {
        return body.size() < 4 ? 0
                               : static_cast<std::uint32_t>(body[0]) | body[1] << 8 |
                                     body[2] << 16 | static_cast<std::uint32_t>(body[3]) << 24;
    }
};

// Decrypts one packet of the server's with the session's key and lists what it holds, the
// way the client's session would see it before acting on it.
inline std::vector<ServerMessage> open_server_packet(const protocol::AuthKeyData& key,
                                                     protocol::Bytes packet) {
    auto message = protocol::decrypt_message(key.key, key.id,
                                             mtproto::crypto::Direction::ServerToClient, packet);
    if (!message) return {};
    ServerMessage whole{message->header.msg_id, message->header.seq_no,
                        protocol::Bytes(message->body.begin(), message->body.end())};
    if (whole.id() != mtproto::tl::ids::msg_container) return {std::move(whole)};
    auto container = mtproto::tl::read<mtproto::tl::mt::msg_container>(whole.body);
    if (!container) return {};
    std::vector<ServerMessage> out;
    for (auto& inner : container->messages) {
        out.push_back({inner.msg_id, inner.seqno, std::move(inner.body)});
    }
    return out;
}

struct TestClientOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::int32_t dc_id = 1;
    mtproto::transport::Framing framing = mtproto::transport::Framing::Intermediate;
    net::WallClock clock = net::system_now;
};

class TestClient {
  public:
    explicit TestClient(TestClientOptions options) : options_(std::move(options)) {}

    runtime::Task<net::NetResult<void>> connect() {
        auto executor = co_await boost::asio::this_coro::executor;
        auto connection = co_await net::TcpConnection::connect(executor, options_.host,
                                                               options_.port, options_.framing);
        if (!connection) co_return fail(connection.error());
        connection_ = std::move(*connection);
        co_return net::NetResult<void>{};
    }

    // Runs the handshake on the current connection and opens a session with the new key.
    runtime::Task<net::NetResult<protocol::HandshakeResult>> create_key() {
        protocol::ClientHandshakeOptions handshake;
        handshake.dc_id = options_.dc_id;
        handshake.trusted_keys = std::span(&mtproto::crypto::test_server_public_key(), 1);
        auto result = co_await net::create_auth_key(
            *connection_, handshake, mtproto::crypto::system_random(), options_.clock);
        if (!result) co_return fail(result.error());
        open_session({result->auth_key, result->server_salt, result->time_offset});
        co_return *result;
    }

    // A new connection and a new key on it.
    runtime::Task<net::NetResult<protocol::HandshakeResult>> start() {
        if (auto connected = co_await connect(); !connected) co_return fail(connected.error());
        co_return co_await create_key();
    }

    // A new session; the events of the previous one are forgotten with it (its request ids
    // start again).
    void open_session(protocol::SessionParams params) {
        session_.emplace(std::move(params), mtproto::crypto::system_random());
        all_events_.clear();
    }

    protocol::Session& session() { return *session_; }
    net::TcpConnection& connection() { return *connection_; }

    runtime::Task<net::NetResult<void>> flush() {
        auto packets = session_->take_outgoing(options_.clock());
        if (!packets)
            co_return fail(net::NetError{net::NetErrorKind::Protocol, packets.error().message()});
        for (const auto& packet : *packets) {
            if (auto sent = co_await connection_->send(packet); !sent) co_return fail(sent.error());
        }
        co_return net::NetResult<void>{};
    }

    // Reads one payload (giving up only when the server hangs, so that a broken server
    // fails the test instead of hanging it).
    runtime::Task<net::NetResult<protocol::Bytes>> receive_payload() {
        using namespace boost::asio::experimental::awaitable_operators;
        boost::asio::steady_timer deadline(co_await boost::asio::this_coro::executor, kHangLimit);
        auto outcome =
            co_await (connection_->receive() || deadline.async_wait(boost::asio::use_awaitable));
        if (outcome.index() == 1) {
            co_return fail(net::NetError{net::NetErrorKind::Io, "no answer from the server"});
        }
        co_return std::get<0>(std::move(outcome));
    }

    // Reads one payload and hands it to the session.
    runtime::Task<net::NetResult<std::vector<protocol::SessionEvent>>> receive() {
        auto payload = co_await receive_payload();
        if (!payload) co_return fail(payload.error());
        auto events = session_->receive(*payload, options_.clock());
        all_events_.insert(all_events_.end(), events.begin(), events.end());
        co_return events;
    }

    // Invokes F and exchanges messages until the session reports on that request.
    template <class F>
    runtime::Task<net::NetResult<protocol::SessionEvent>> call(F request) {
        auto id = session_->invoke(request);
        if (!id) co_return fail(net::NetError{net::NetErrorKind::Protocol, id.error().message()});
        co_return co_await wait_for(*id);
    }

    runtime::Task<net::NetResult<protocol::SessionEvent>> wait_for(protocol::RequestId id) {
        for (const auto& event : all_events_) {
            if (about(event, id)) co_return event;
        }
        for (int round = 0; round < 64; ++round) {
            if (auto sent = co_await flush(); !sent) co_return fail(sent.error());
            auto events = co_await receive();
            if (!events) co_return fail(events.error());
            for (auto& event : *events) {
                if (about(event, id)) co_return std::move(event);
            }
        }
        co_return fail(net::NetError{net::NetErrorKind::Protocol, "request never settled"});
    }

    // Reads one payload and opens it without handing it to the session.
    runtime::Task<net::NetResult<std::vector<ServerMessage>>> receive_raw() {
        auto payload = co_await receive_payload();
        if (!payload) co_return fail(payload.error());
        co_return open_server_packet(session_->auth_key(), std::move(*payload));
    }

    // Every event the session reported so far.
    const std::vector<protocol::SessionEvent>& events() const { return all_events_; }

    template <class E>
    std::size_t count() const {
        std::size_t n = 0;
        for (const auto& e : all_events_) n += std::holds_alternative<E>(e) ? 1 : 0;
        return n;
    }

  private:
    static bool about(const protocol::SessionEvent& event, protocol::RequestId id) {
        if (const auto* r = std::get_if<protocol::RpcResultEvent>(&event)) return r->request == id;
        if (const auto* e = std::get_if<protocol::RpcErrorEvent>(&event)) return e->request == id;
        if (const auto* f = std::get_if<protocol::RequestFailedEvent>(&event))
            return f->request == id;
        return false;
    }

    TestClientOptions options_;
    std::unique_ptr<net::TcpConnection> connection_;
    std::optional<protocol::Session> session_;
    std::vector<protocol::SessionEvent> all_events_;
};

}  // namespace qm::test
