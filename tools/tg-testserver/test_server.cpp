#include "tg-testserver/test_server.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <future>
#include <map>
#include <thread>

#include "mtproto/crypto/test_server_private_key.hpp"
#include "mtproto/protocol/server_handshake.hpp"
#include "mtproto/tl/api/help/functions.hpp"
#include "mtproto/transport/framing.hpp"
#include "tg-testserver/config.hpp"

namespace qm::tg_testserver {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace transport = mtproto::transport;
namespace crypto = mtproto::crypto;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// The transport error a server sends for an unknown auth key or a broken handshake.
constexpr std::int32_t kNoSuchKey = -404;

}  // namespace

class ServerConnection;

struct SessionSlot {
    ServerSession session;
    std::weak_ptr<ServerConnection> connection;
    Time last_used{};  // the last message received in it
};

struct Dc {
    std::int32_t id = 0;
    std::uint16_t port = 0;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::map<std::uint64_t, std::shared_ptr<AuthKeyRecord>> keys;
    std::map<std::pair<std::uint64_t, std::int64_t>, std::shared_ptr<SessionSlot>> sessions;
    std::vector<std::weak_ptr<ServerConnection>> connections;
};

struct TestServer::Impl {
    explicit Impl(TestServer& owner, TestServerOptions options)
        : owner(owner), options(std::move(options)) {}

    TestServer& owner;
    TestServerOptions options;
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
    std::vector<std::unique_ptr<Dc>> dcs;
    Dispatcher dispatcher;
    bool started = false;

    // Faults, set from any thread.
    std::atomic<bool> drop_on_next_call{false};
    std::atomic<std::size_t> garbage_answers{0};
    std::atomic<bool> corrupt_next{false};

    // Server-level counts (read on the server thread).
    std::size_t connections = 0;
    std::size_t handshakes = 0;
    std::size_t calls = 0;
    std::size_t updates_pushed = 0;

    Time now() const { return options.clock(); }

    // Runs fn on the server thread and waits for its result. The task belongs to the
    // posted handler: the server thread may still be leaving it when the caller has its
    // result and returns.
    template <class F>
    auto on_server(F fn) -> decltype(fn()) {
        if (!started || io.get_executor().running_in_this_thread()) return fn();
        auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
        auto result = task->get_future();
        asio::post(io, [task] { (*task)(); });
        return result.get();
    }

    void flush(SessionSlot& slot);
    // Drops the sessions of dc that no open connection carries and that have been idle for
    // longer than the options allow.
    void forget_idle_sessions(Dc& dc);
    asio::awaitable<void> accept_loop(Dc& dc);
};

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
  public:
    ServerConnection(TestServer::Impl& server, Dc& dc, tcp::socket socket)
        : server_(server), dc_(dc), socket_(std::move(socket)) {}

    asio::awaitable<void> run();
    void send(const Bytes& payload);
    void close() {
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }
    bool open() const { return socket_.is_open(); }

  private:
    void handle_packet(Bytes payload);
    void handle_plain(const Bytes& payload);
    void handle_encrypted(Bytes& payload);
    void send_transport_error(std::int32_t code);
    asio::awaitable<void> write_loop();

    TestServer::Impl& server_;
    Dc& dc_;
    tcp::socket socket_;
    transport::Framing framing_ = transport::Framing::Intermediate;
    std::optional<protocol::ServerHandshake> handshake_;
    std::deque<Bytes> writes_;
    bool writing_ = false;
};

// ---- connection ----

asio::awaitable<void> ServerConnection::run() {
    auto self = shared_from_this();
    std::array<std::uint8_t, 64 * 1024> buffer{};
    Bytes head;
    std::optional<transport::FrameDecoder> decoder;
    while (socket_.is_open()) {
        auto [error, n] = co_await socket_.async_read_some(asio::buffer(buffer), kNoThrow);
        if (error) break;
        const ByteSpan chunk(buffer.data(), n);
        if (!decoder) {
            head.insert(head.end(), chunk.begin(), chunk.end());
            auto detected = transport::detect_framing(head);
            if (!detected) continue;
            if (!*detected) break;
            framing_ = (*detected)->framing;
            decoder.emplace(framing_);
            decoder->feed(ByteSpan(head).subspan((*detected)->tag_size));
        } else {
            decoder->feed(chunk);
        }
        while (auto frame = decoder->next()) {
            if (!*frame) {
                close();
                break;
            }
            auto* packet = std::get_if<transport::Packet>(&**frame);
            if (packet == nullptr) continue;  // clients send no transport errors
            handle_packet(std::move(packet->payload));
            if (!socket_.is_open()) break;
        }
    }
    close();
}

void ServerConnection::handle_packet(Bytes payload) {
    if (framing_ == transport::Framing::PaddedIntermediate) {
        payload.resize(protocol::unpadded_size(payload));
    }
    const auto key_id = protocol::payload_auth_key_id(payload);
    if (!key_id) {
        send_transport_error(kNoSuchKey);
        close();
    } else if (*key_id == 0) {
        handle_plain(payload);
    } else {
        handle_encrypted(payload);
    }
}

void ServerConnection::handle_plain(const Bytes& payload) {
    if (!handshake_) {
        protocol::ServerHandshakeOptions options;
        options.key = &crypto::test_server_private_key();
        options.dc_id = dc_.id;
        options.key_id_is_free = [this](std::uint64_t id) { return !dc_.keys.contains(id); };
        handshake_.emplace(std::move(options), crypto::system_random());
    }
    auto step = handshake_->receive(payload, server_.now());
    if (!step) {
        handshake_.reset();
        send_transport_error(kNoSuchKey);
        close();
        return;
    }
    if (auto* done = std::get_if<protocol::ServerHandshake::Done>(&*step)) {
        auto record = std::make_shared<AuthKeyRecord>();
        record->key = done->result.auth_key;
        record->salt = done->result.server_salt;
        dc_.keys[record->key.id] = record;
        ++server_.handshakes;
        send(done->payload);
        handshake_.reset();
        return;
    }
    send(std::get<protocol::HandshakeSend>(*step).payload);
}

void ServerConnection::handle_encrypted(Bytes& payload) {
    const auto key_it = dc_.keys.find(*protocol::payload_auth_key_id(payload));
    if (key_it == dc_.keys.end()) {
        send_transport_error(kNoSuchKey);
        close();
        return;
    }
    const std::shared_ptr<AuthKeyRecord> record = key_it->second;
    auto message = protocol::decrypt_message(record->key.key, record->key.id,
                                             crypto::Direction::ClientToServer, payload);
    if (!message) {
        // What does not decrypt under the key is not from its owner: hang up.
        close();
        return;
    }
    const std::pair<std::uint64_t, std::int64_t> slot_key{record->key.id,
                                                          message->header.session_id};
    if (!dc_.sessions.contains(slot_key)) server_.forget_idle_sessions(dc_);
    std::shared_ptr<SessionSlot>& entry = dc_.sessions[slot_key];
    if (!entry) {
        entry = std::make_shared<SessionSlot>(SessionSlot{
            ServerSession(record, message->header.session_id, crypto::system_random()), {}});
    }
    const std::shared_ptr<SessionSlot> slot = entry;
    if (slot->connection.lock() != shared_from_this()) {
        slot->connection = weak_from_this();
        slot->session.resend_unacknowledged();
    }
    slot->last_used = server_.now();
    const Received received = slot->session.receive(*message, slot->last_used);
    for (const std::int64_t doomed : received.destroy_sessions) {
        // A session cannot drop itself.
        const bool existed =
            doomed != slot_key.second && dc_.sessions.erase({slot_key.first, doomed}) > 0;
        slot->session.destroyed(doomed, existed);
    }
    const std::vector<IncomingCall>& calls = received.calls;
    for (const IncomingCall& call : calls) {
        CallContext context{server_.owner, dc_.id,       record->key.id, slot->session.session_id(),
                            record->layer, std::nullopt, call.msg_id};
        Bytes answer = server_.dispatcher.dispatch(call.body, context);
        record->layer = context.layer;
        ++server_.calls;
        if (context.deferred) continue;
        if (server_.garbage_answers.load() > 0) {
            server_.garbage_answers.fetch_sub(1);
            answer = Bytes{0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4};
        }
        slot->session.answer(call.msg_id, answer, server_.options.gzip_threshold);
    }
    if (!calls.empty() && server_.drop_on_next_call.exchange(false)) {
        close();
        return;
    }
    server_.flush(*slot);
}

void ServerConnection::send_transport_error(std::int32_t code) {
    Bytes payload(4);
    for (int i = 0; i < 4; ++i) {
        payload[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(code) >> (8 * i));
    }
    send(payload);
}

void ServerConnection::send(const Bytes& payload) {
    if (!socket_.is_open()) return;
    Bytes framed;
    if (!transport::append_frame(framing_, payload, framed)) return;
    writes_.push_back(std::move(framed));
    if (!writing_) {
        writing_ = true;
        asio::co_spawn(socket_.get_executor(), write_loop(), asio::detached);
    }
}

asio::awaitable<void> ServerConnection::write_loop() {
    auto self = shared_from_this();
    while (!writes_.empty()) {
        Bytes next = std::move(writes_.front());
        writes_.pop_front();
        auto [error, n] = co_await asio::async_write(socket_, asio::buffer(next), kNoThrow);
        (void)n;
        if (error) {
            writes_.clear();
            close();
            break;
        }
    }
    writing_ = false;
}

// ---- server ----

void TestServer::Impl::flush(SessionSlot& slot) {
    const auto connection = slot.connection.lock();
    if (!connection || !connection->open()) return;
    auto packets = slot.session.take_outgoing(now());
    if (!packets) return;
    for (Bytes& packet : *packets) {
        if (corrupt_next.exchange(false)) packet[packet.size() / 2] ^= 0x20;
        connection->send(packet);
    }
}

void TestServer::Impl::forget_idle_sessions(Dc& dc) {
    const Time oldest = now() - options.idle_session_lifetime;
    std::erase_if(dc.sessions, [oldest](const auto& entry) {
        const SessionSlot& slot = *entry.second;
        const auto connection = slot.connection.lock();
        return (!connection || !connection->open()) && slot.last_used < oldest;
    });
}

asio::awaitable<void> TestServer::Impl::accept_loop(Dc& dc) {
    for (;;) {
        auto [error, socket] = co_await dc.acceptor->async_accept(kNoThrow);
        if (error) co_return;
        socket.set_option(tcp::no_delay(true));
        auto connection = std::make_shared<ServerConnection>(*this, dc, std::move(socket));
        ++connections;
        std::erase_if(dc.connections, [](const auto& weak) { return weak.expired(); });
        dc.connections.push_back(connection);
        asio::co_spawn(io, connection->run(), asio::detached);
    }
}

TestServer::TestServer(TestServerOptions options)
    : impl_(std::make_unique<Impl>(*this, std::move(options))) {
    handle<tl::help::getConfig>(
        [](const tl::help::getConfig&, CallContext& call) -> Answer<tl::help::getConfig> {
            std::vector<DcAddress> addresses;
            for (const DcSpec& dc : call.server.dcs()) {
                addresses.push_back({dc.id, call.server.host(), dc.port});
            }
            return make_config(addresses, call.dc_id, call.server.impl_->now());
        });
}

TestServer::~TestServer() {
    stop();
}

Dispatcher& TestServer::dispatcher() {
    return impl_->dispatcher;
}

const std::string& TestServer::host() const {
    return impl_->options.host;
}

qm::Result<void, std::string> TestServer::start() {
    if (impl_->started) return {};
    std::string where = impl_->options.host;  // named in the failure: a port may be taken
    try {
        const auto address = asio::ip::make_address(impl_->options.host);
        for (const DcSpec& spec : impl_->options.dcs) {
            where = impl_->options.host + ":" + std::to_string(spec.port);
            auto dc = std::make_unique<Dc>();
            dc->id = spec.id;
            dc->acceptor = std::make_unique<tcp::acceptor>(impl_->io);
            const tcp::endpoint endpoint(address, spec.port);
            dc->acceptor->open(endpoint.protocol());
            dc->acceptor->set_option(tcp::acceptor::reuse_address(true));
            dc->acceptor->bind(endpoint);
            dc->acceptor->listen();
            dc->port = dc->acceptor->local_endpoint().port();
            impl_->dcs.push_back(std::move(dc));
        }
    } catch (const boost::system::system_error& error) {
        impl_->dcs.clear();
        return fail("cannot listen on " + where + ": " + error.what());
    }
    for (auto& dc : impl_->dcs) {
        asio::co_spawn(impl_->io, impl_->accept_loop(*dc), asio::detached);
    }
    impl_->work.emplace(impl_->io.get_executor());
    impl_->thread = std::thread([this] { impl_->io.run(); });
    impl_->started = true;
    return {};
}

void TestServer::stop() {
    if (!impl_->started) return;
    impl_->on_server([this] {
        for (auto& dc : impl_->dcs) {
            boost::system::error_code ignored;
            dc->acceptor->close(ignored);
            for (auto& weak : dc->connections) {
                if (auto connection = weak.lock()) connection->close();
            }
        }
        return 0;
    });
    impl_->work.reset();
    impl_->io.stop();
    impl_->thread.join();
    impl_->started = false;
}

std::uint16_t TestServer::port(std::int32_t dc_id) const {
    for (const auto& dc : impl_->dcs) {
        if (dc->id == dc_id) return dc->port;
    }
    return 0;
}

std::vector<DcSpec> TestServer::dcs() const {
    std::vector<DcSpec> out;
    for (const auto& dc : impl_->dcs) out.push_back({dc->id, dc->port});
    return out;
}

std::size_t TestServer::push_update(const tl::Updates& updates,
                                    std::optional<std::uint64_t> auth_key_id) {
    auto body = tl::serialize(updates);
    if (!body) return 0;
    return impl_->on_server([&] {
        std::size_t reached = 0;
        for (auto& dc : impl_->dcs) {
            for (auto& [key, slot] : dc->sessions) {
                if (auth_key_id && key.first != *auth_key_id) continue;
                slot->session.push(*body);
                impl_->flush(*slot);
                ++reached;
            }
        }
        impl_->updates_pushed += reached;
        return reached;
    });
}

void TestServer::answer(const CallContext& call, Bytes answer) {
    impl_->on_server([&] {
        for (auto& dc : impl_->dcs) {
            if (dc->id != call.dc_id) continue;
            const auto it = dc->sessions.find({call.auth_key_id, call.session_id});
            if (it == dc->sessions.end()) break;
            it->second->session.answer(call.msg_id, answer, impl_->options.gzip_threshold);
            impl_->flush(*it->second);
        }
        return 0;
    });
}

void TestServer::change_salts() {
    impl_->on_server([this] {
        for (auto& dc : impl_->dcs) {
            for (auto& [id, record] : dc->keys) {
                std::array<std::uint8_t, 8> salt{};
                (void)crypto::system_random().fill(salt);
                record->salt = static_cast<std::int64_t>(crypto::load_le64(salt.data()));
            }
        }
        return 0;
    });
}

void TestServer::drop_connections() {
    impl_->on_server([this] {
        for (auto& dc : impl_->dcs) {
            for (auto& weak : dc->connections) {
                if (auto connection = weak.lock()) connection->close();
            }
        }
        return 0;
    });
}

void TestServer::drop_connection_on_next_call() {
    impl_->drop_on_next_call = true;
}

void TestServer::answer_garbage(std::size_t count) {
    impl_->garbage_answers = count;
}

void TestServer::corrupt_next_packet() {
    impl_->corrupt_next = true;
}

ServerStats TestServer::stats() const {
    return impl_->on_server([this] {
        ServerStats stats;
        stats.connections = impl_->connections;
        stats.handshakes = impl_->handshakes;
        stats.calls = impl_->calls;
        stats.updates_pushed = impl_->updates_pushed;
        for (const auto& dc : impl_->dcs) {
            stats.sessions += dc->sessions.size();
            for (const auto& [key, slot] : dc->sessions) {
                const SessionCounters& c = slot->session.counters();
                stats.messages.containers_received += c.containers_received;
                stats.messages.acks_received += c.acks_received;
                stats.messages.containers_sent += c.containers_sent;
                stats.messages.gzipped_answers += c.gzipped_answers;
                stats.messages.bad_salts_sent += c.bad_salts_sent;
                stats.messages.bad_msg_notices_sent += c.bad_msg_notices_sent;
                stats.messages.pongs_sent += c.pongs_sent;
            }
        }
        return stats;
    });
}

}  // namespace qm::tg_testserver
