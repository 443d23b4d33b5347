#include "mtproto/net/sender.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mtproto/crypto/message_crypto.hpp"
#include "mtproto/net/auth_key_exchange.hpp"
#include "mtproto/net/peers.hpp"
#include "mtproto/net/pool.hpp"
#include "mtproto/storage/socket_address.hpp"

namespace qm::mtproto::net {
namespace {

namespace asio = boost::asio;

// The transport error a server answers for an auth key it does not know.
constexpr std::int32_t kUnknownAuthKey = -404;

CallFailure io_failure(const NetError& error) {
    return failure(FailureKind::Io, error.message());
}

CallFailure dropped() {
    return failure(FailureKind::Dropped, "the client was shut down");
}

// Runs `op` until it ends or `timer` expires (or is cancelled); none in the latter case.
template <class T>
runtime::Task<std::optional<T>> race(runtime::Task<T> op, asio::steady_timer& timer) {
    using namespace asio::experimental::awaitable_operators;
    auto outcome =
        co_await (std::move(op) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() == 1) co_return std::nullopt;
    co_return std::get<0>(std::move(outcome));
}

bool is_zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
};

std::optional<Endpoint> endpoint_of(const storage::DcOption& option) {
    if (!is_zero(option.ipv4.address) && option.ipv4.port != 0) {
        std::string text = storage::to_string(option.ipv4);
        return Endpoint{text.substr(0, text.rfind(':')), option.ipv4.port};
    }
    if (!is_zero(option.ipv6.address) && option.ipv6.port != 0) {
        storage::Ipv6Socket plain = option.ipv6;
        plain.scope_id = 0;
        std::string text = storage::to_string(plain);
        return Endpoint{text.substr(1, text.rfind(']') - 1), option.ipv6.port};
    }
    return std::nullopt;
}

}  // namespace

Sender::Sender(Pool& pool, std::int32_t dc_id)
    : pool_(pool), dc_id_(dc_id), timer_(pool.strand_), connect_timer_(pool.strand_) {}

void Sender::enqueue(std::shared_ptr<PendingCall> pending) {
    if (stopped_) {
        pending->result.set(fail(dropped()));
        return;
    }
    queue_.push_back(std::move(pending));
    wake();
}

void Sender::set_keep_alive(bool keep_alive) {
    keep_alive_ = keep_alive;
    if (keep_alive) wake();
}

void Sender::wake() {
    woken_ = true;
    timer_.cancel();
}

void Sender::stop() {
    stopped_ = true;
    if (link_) kill(*link_, dropped());
    fail_queued(dropped());
    connect_timer_.cancel();
    wake();
}

void Sender::fail_queued(const CallFailure& failure) {
    auto queue = std::move(queue_);
    queue_.clear();
    for (auto& pending : queue) pending->result.set(fail(failure));
}

runtime::Task<void> Sender::run() {
    auto self = shared_from_this();
    while (!stopped_) {
        if (!link_ || !link_->alive) {
            link_.reset();
            if (!wants_link()) {
                co_await wait(std::nullopt);
                continue;
            }
            if (failed_attempts_ > 0) {
                // Reopening failed before: pause, doubling, so a DC that refuses us (or a
                // peer that hangs up at once) is not hammered.
                const int doublings = std::min(failed_attempts_ - 1, 16);
                const Millis pause = std::min<Millis>(
                    pool_.options_.reconnect_delay * (std::int64_t{1} << doublings),
                    pool_.options_.max_reconnect_delay);
                const auto until = Clock::now() + pause;
                while (!stopped_ && Clock::now() < until) co_await wait(until);
                if (stopped_) break;
            }
            auto opened = co_await open_link();
            if (stopped_) {
                if (opened) (*opened)->connection->close();
                break;
            }
            if (!opened) {
                ++failed_attempts_;
                fail_queued(opened.error());
                continue;
            }
            link_ = std::move(*opened);
            pool_.spawn(read(link_));
        }
        const std::shared_ptr<Link> link = link_;
        check_link(*link);
        if (!link->alive) continue;
        co_await pump(link);
        if (!link->alive) continue;
        co_await wait(deadline(*link));
    }
}

runtime::Task<void> Sender::wait(std::optional<Clock::time_point> deadline) {
    if (woken_) {
        woken_ = false;
        co_return;
    }
    timer_.expires_at(deadline ? *deadline : Clock::time_point::max());
    boost::system::error_code ignored;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    woken_ = false;
}

runtime::Task<qm::Result<std::shared_ptr<Sender::Link>, CallFailure>> Sender::open_link() {
    auto option = co_await pool_.dc_option(dc_id_);
    if (!option) co_return fail(option.error());
    const auto endpoint = endpoint_of(*option);
    if (!endpoint) {
        co_return fail(failure(FailureKind::Io, "no address for DC " + std::to_string(dc_id_)));
    }
    connect_timer_.expires_after(pool_.options_.connect_timeout);
    auto connected = co_await race(TcpConnection::connect(pool_.strand_, endpoint->host,
                                                          endpoint->port, pool_.options_.framing),
                                   connect_timer_);
    if (stopped_) co_return fail(dropped());
    if (!connected) {
        co_return fail(
            failure(FailureKind::Io, "connecting to DC " + std::to_string(dc_id_) + " timed out"));
    }
    if (!*connected) co_return fail(io_failure(connected->error()));
    std::shared_ptr<TcpConnection> connection = std::move(**connected);
    {
        std::lock_guard lock(pool_.stats_mutex_);
        ++pool_.stats_.connections;
    }
    auto params = co_await session_params(*connection, std::move(*option));
    if (!params) {
        connection->close();
        co_return fail(params.error());
    }
    auto link = std::make_shared<Link>(connection, std::move(*params), pool_.options_.session);
    const auto now = Clock::now();
    link->last_received = now;
    link->awaiting_since = now;
    link->last_ping = now;
    co_return link;
}

runtime::Task<qm::Result<protocol::SessionParams, CallFailure>> Sender::session_params(
    TcpConnection& connection, storage::DcOption option) {
    if (!params_ && option.auth_key) {
        params_ = protocol::SessionParams{
            protocol::AuthKeyData{*option.auth_key, crypto::auth_key_id(*option.auth_key)}, 0,
            std::nullopt};
    }
    if (params_) co_return *params_;

    protocol::ClientHandshakeOptions handshake;
    handshake.dc_id = dc_id_;
    connect_timer_.expires_after(pool_.options_.connect_timeout);
    auto created = co_await race(
        create_auth_key(connection, handshake, crypto::system_random(), pool_.options_.clock),
        connect_timer_);
    if (stopped_) co_return fail(dropped());
    if (!created) {
        co_return fail(failure(FailureKind::Io, "creating the auth key with DC " +
                                                    std::to_string(dc_id_) + " timed out"));
    }
    if (!*created) {
        const NetError& error = created->error();
        co_return fail(failure(
            error.kind == NetErrorKind::Protocol ? FailureKind::Protocol : FailureKind::Io,
            "creating the auth key with DC " + std::to_string(dc_id_) + ": " + error.message()));
    }
    const protocol::HandshakeResult& result = **created;
    {
        std::lock_guard lock(pool_.stats_mutex_);
        ++pool_.stats_.auth_keys_created;
    }
    // Stored with the DC's latest option (the lookup above may be older than a refresh).
    if (auto latest = pool_.gate_.dc_option(dc_id_); latest && latest->has_value()) {
        option = **latest;
    }
    option.auth_key = result.auth_key.key;
    (void)pool_.gate_.set_dc_option(option);  // kept in memory for this client regardless
    params_ = protocol::SessionParams{result.auth_key, result.server_salt, result.time_offset};
    co_return *params_;
}

void Sender::forget_auth_key() {
    params_.reset();
    auto stored = pool_.gate_.dc_option(dc_id_);
    if (!stored || !stored->has_value() || !(*stored)->auth_key) return;
    storage::DcOption option = **stored;
    option.auth_key.reset();
    (void)pool_.gate_.set_dc_option(option);
}

std::optional<Sender::Clock::time_point> Sender::deadline(const Link& link) const {
    const PoolOptions& options = pool_.options_;
    Clock::time_point next = link.last_ping + options.ping_interval;
    if (!link.calls.empty() || !link.pings.empty()) {
        const auto quiet_since = std::max(link.last_received, link.awaiting_since);
        next = std::min(next, quiet_since + (link.pings.empty() ? options.receive_timeout / 2
                                                                : options.receive_timeout));
    }
    if (const auto acks = link.session.ack_deadline()) {
        const auto wall = options.clock();
        const auto in = std::chrono::duration_cast<Clock::duration>(*acks - wall);
        next = std::min(next, Clock::now() + std::max(in, Clock::duration::zero()));
    }
    return next;
}

void Sender::check_link(Link& link) {
    const PoolOptions& options = pool_.options_;
    const auto now = Clock::now();
    const bool awaiting = !link.calls.empty() || !link.pings.empty();
    const auto quiet = now - std::max(link.last_received, link.awaiting_since);
    if (awaiting && quiet >= options.receive_timeout) {
        kill(link,
             failure(FailureKind::Io, "no answer from DC " + std::to_string(dc_id_) + " in time"));
        return;
    }
    // A ping is due on its interval, and early when a request has waited half the time
    // limit in silence: a live server's pong then keeps a slow answer from being given up.
    const bool quiet_too_long =
        awaiting && link.pings.empty() && quiet >= options.receive_timeout / 2;
    if (now - link.last_ping >= options.ping_interval || quiet_too_long) {
        const auto delay = std::chrono::duration_cast<std::chrono::seconds>(
            options.ping_interval + options.receive_timeout);
        auto id = link.session.invoke(tl::mt::ping_delay_disconnect{
            link.next_ping_id++, static_cast<std::int32_t>(std::max<long long>(delay.count(), 1))});
        if (id) {
            if (!awaiting) link.awaiting_since = now;
            link.pings.insert(*id);
        }
        link.last_ping = now;
    }
}

runtime::Task<void> Sender::pump(std::shared_ptr<Link> link) {
    while (!queue_.empty()) {
        std::shared_ptr<PendingCall> pending = std::move(queue_.front());
        queue_.pop_front();
        protocol::Bytes body;
        if (!link->initialised) {
            body.reserve(pool_.init_prefix_.size() + pending->call.body.size());
            body = pool_.init_prefix_;
        }
        body.insert(body.end(), pending->call.body.begin(), pending->call.body.end());
        auto id = link->session.invoke_serialized(std::move(body), pending->call.decode);
        if (!id) {
            pending->result.set(fail(failure(FailureKind::Protocol, id.error().message())));
            continue;
        }
        if (link->calls.empty() && link->pings.empty()) link->awaiting_since = Clock::now();
        link->calls.emplace(*id, std::move(pending));
    }
    auto packets = link->session.take_outgoing(pool_.options_.clock());
    if (!packets) {
        kill(*link, failure(FailureKind::Protocol, packets.error().message()));
        co_return;
    }
    for (const protocol::Bytes& packet : *packets) {
        auto sent = co_await link->connection->send(packet);
        if (!link->alive) co_return;
        if (!sent) {
            kill(*link, io_failure(sent.error()));
            co_return;
        }
    }
}

runtime::Task<void> Sender::read(std::shared_ptr<Link> link) {
    auto self = shared_from_this();
    while (link->alive) {
        auto payload = co_await link->connection->receive();
        if (!link->alive) break;
        if (!payload) {
            const NetError& error = payload.error();
            kill(*link, io_failure(error));
            if (error.kind == NetErrorKind::TransportError &&
                error.transport_code == kUnknownAuthKey) {
                // The DC does not know our key (any more): it can never work again, and
                // the next connection makes a new one.
                forget_auth_key();
            }
            break;
        }
        link->last_received = Clock::now();
        auto events = link->session.receive(*payload, pool_.options_.clock());
        for (protocol::SessionEvent& event : events) {
            handle(*link, event);
            if (!link->alive) break;
        }
        wake();  // acknowledgements, resends and service answers may be due
    }
}

void Sender::handle(Link& link, protocol::SessionEvent& event) {
    using namespace protocol;
    if (auto* result = std::get_if<RpcResultEvent>(&event)) {
        link.healthy = true;
        failed_attempts_ = 0;
        if (link.pings.erase(result->request) > 0) return;
        const auto it = link.calls.find(result->request);
        if (it == link.calls.end()) return;
        link.initialised = true;
        if (it->second->call.inspect != nullptr) {
            Learned learned;
            it->second->call.inspect(result->value, learned);
            if (learned.updates) {
                pool_.feed_.push(FeedUpdates{dc_id_, std::move(*learned.updates), true});
                learned.updates.reset();
            }
            learn(learned);
        }
        answered(link, result->request, CallResult(std::move(result->value)));
    } else if (auto* error = std::get_if<RpcErrorEvent>(&event)) {
        link.healthy = true;
        failed_attempts_ = 0;
        link.initialised = true;
        answered(link, error->request, fail(CallError(std::move(error->error))));
    } else if (auto* updates = std::get_if<UpdatesEvent>(&event)) {
        link.healthy = true;
        failed_attempts_ = 0;
        Learned learned;
        scan_peers(tl::Object(updates->updates), learned.peers);
        learn(learned);
        pool_.feed_.push(FeedUpdates{dc_id_, std::move(updates->updates), false});
    } else if (std::holds_alternative<NewSessionEvent>(event)) {
        link.healthy = true;
        failed_attempts_ = 0;
        pool_.feed_.push(FeedMissed{dc_id_, FeedMissed::Reason::NewSession});
    } else if (auto* failed = std::get_if<RequestFailedEvent>(&event)) {
        if (link.pings.erase(failed->request) > 0) return;
        const FailureKind kind = failed->error.kind == ProtocolErrorKind::ResultUndecodable
                                     ? FailureKind::Decode
                                     : FailureKind::Protocol;
        answered(link, failed->request, fail(CallError(failure(kind, failed->error.message()))));
    } else if (auto* refused = std::get_if<ReceiveErrorEvent>(&event)) {
        switch (refused->error.kind) {
            case ProtocolErrorKind::WrongAuthKey:
            case ProtocolErrorKind::IntegrityFailure:
            case ProtocolErrorKind::Malformed:
                // Bytes that are not from the server we share the key with: nothing more
                // on this connection can be trusted.
                kill(link, failure(FailureKind::Io, "connection to DC " + std::to_string(dc_id_) +
                                                        " broken: " + refused->error.message()));
                return;
            default:
                return;  // one message dropped (replayed, unknown constructor, ...)
        }
    }
}

void Sender::answered(Link& link, protocol::RequestId id, CallResult result) {
    const auto it = link.calls.find(id);
    if (it == link.calls.end()) return;
    std::shared_ptr<PendingCall> pending = std::move(it->second);
    link.calls.erase(it);
    pending->result.set(std::move(result));
}

void Sender::learn(const Learned& learned) {
    // A storage that refuses the write (closed, poisoned) loses nothing the client needs:
    // the next answer that names the peers offers them again.
    (void)pool_.gate_.learn_peers(learned.peers);
}

void Sender::kill(Link& link, const CallFailure& why) {
    if (!link.alive) return;
    link.alive = false;
    if (!link.healthy) ++failed_attempts_;
    if (params_) params_ = link.session.params();  // the salt and clock offset it learnt
    link.connection->close();
    auto calls = std::move(link.calls);
    link.calls.clear();
    link.pings.clear();
    for (auto& [id, pending] : calls) pending->result.set(fail(why));
    wake();
}

}  // namespace qm::mtproto::net
