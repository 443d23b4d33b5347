#include "mtproto/net/pool.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <set>
#include <utility>

#include "mtproto/net/sender.hpp"
#include "mtproto/net/typed_call.hpp"
#include "mtproto/tl/api/Config.hpp"
#include "mtproto/tl/api/DcOption.hpp"
#include "mtproto/tl/api/help/functions.hpp"

namespace qm::mtproto::net {
namespace {

namespace asio = boost::asio;

bool has_address(const storage::DcOption& option) {
    const auto nonzero = [](const auto& bytes) {
        for (std::uint8_t b : bytes) {
            if (b != 0) return true;
        }
        return false;
    };
    return (nonzero(option.ipv4.address) && option.ipv4.port != 0) ||
           (nonzero(option.ipv6.address) && option.ipv6.port != 0);
}

std::string describe(const CallError& error) {
    if (const auto* rpc = std::get_if<protocol::RpcError>(&error)) {
        return std::to_string(rpc->code) + " " + rpc->message;
    }
    return std::get<CallFailure>(error).text;
}

// Sets the address of one family on `option`; false when the text is not an address.
bool set_address(storage::DcOption& option, const tl::dcOption& given) {
    boost::system::error_code error;
    const auto address = asio::ip::make_address(given.ip_address, error);
    if (error || given.port <= 0 || given.port > 0xffff) return false;
    const auto port = static_cast<std::uint16_t>(given.port);
    if (address.is_v4() && !given.ipv6) {
        option.ipv4 = storage::Ipv4Socket{address.to_v4().to_bytes(), port};
        return true;
    }
    if (address.is_v6() && given.ipv6) {
        option.ipv6 = storage::Ipv6Socket{address.to_v6().to_bytes(), port, 0,
                                          static_cast<std::uint32_t>(address.to_v6().scope_id())};
        return true;
    }
    return false;
}

// A call on its way to the strand. One the strand never takes (its runtime ended first)
// fails as it goes: its caller, which keeps it, would otherwise wait on it for good.
struct Handover {
    std::shared_ptr<PendingCall> pending;

    explicit Handover(std::shared_ptr<PendingCall> call) : pending(std::move(call)) {}
    Handover(Handover&&) noexcept = default;
    Handover& operator=(Handover&&) = delete;
    ~Handover() {
        if (pending) {
            pending->result.set(
                fail(CallError(failure(FailureKind::Dropped, "the client was shut down"))));
        }
    }
};

}  // namespace

std::shared_ptr<Pool> Pool::start(runtime::Executor executor,
                                  std::shared_ptr<storage::SessionStorage> storage,
                                  ConnectionParams params, PoolOptions options) {
    std::shared_ptr<Pool> pool(
        new Pool(std::move(executor), std::move(storage), std::move(params), std::move(options)));
    asio::co_spawn(pool->strand_, pool->run(),
                   [ended = pool->runner_ended_](std::exception_ptr) { ended->set(); });
    return pool;
}

Pool::Pool(runtime::Executor executor, std::shared_ptr<storage::SessionStorage> storage,
           ConnectionParams params, PoolOptions options)
    : strand_(asio::make_strand(executor)),
      gate_(std::move(storage)),
      feed_(options.update_capacity),
      params_(std::move(params)),
      init_prefix_(init_connection_prefix(params_)),
      options_(std::move(options)) {}

Pool::~Pool() = default;

PoolStats Pool::stats() const {
    std::lock_guard lock(stats_mutex_);
    return stats_;
}

runtime::Task<CallResult> Pool::call(std::int32_t dc_id, Call call) {
    if (init_prefix_.empty()) {
        co_return fail(CallError(
            failure(FailureKind::Protocol, "the connection parameters cannot be serialised")));
    }
    auto pending = std::make_shared<PendingCall>(std::move(call));
    asio::post(strand_, [self = shared_from_this(), dc_id, handover = Handover{pending}]() mutable {
        self->enqueue(dc_id, std::exchange(handover.pending, nullptr));
    });
    co_return co_await pending->result.wait();
}

void Pool::set_home_dc(std::int32_t dc_id) {
    asio::post(strand_, [self = shared_from_this(), dc_id] {
        if (self->stop_begun_ || self->home_dc_ == dc_id) return;
        if (auto it = self->senders_.find(self->home_dc_); it != self->senders_.end()) {
            it->second->set_keep_alive(false);
        }
        self->home_dc_ = dc_id;
        if (auto it = self->senders_.find(dc_id); it != self->senders_.end()) {
            it->second->set_keep_alive(true);
        }
    });
}

void Pool::enqueue(std::int32_t dc_id, std::shared_ptr<PendingCall> pending) {
    if (stop_begun_) {
        pending->result.set(
            fail(CallError(failure(FailureKind::Dropped, "the client was shut down"))));
        return;
    }
    sender(dc_id)->enqueue(std::move(pending));
}

std::shared_ptr<Sender> Pool::sender(std::int32_t dc_id) {
    auto& slot = senders_[dc_id];
    if (!slot) {
        slot = std::make_shared<Sender>(*this, dc_id);
        slot->set_keep_alive(dc_id == home_dc_);
        spawn(slot->run());
    }
    return slot;
}

void Pool::spawn(runtime::Task<void> task) {
    ++tasks_;
    asio::co_spawn(strand_, std::move(task),
                   asio::bind_executor(strand_, [self = shared_from_this()](std::exception_ptr) {
                       self->task_ended();
                   }));
}

void Pool::task_ended() {
    if (--tasks_ == 0 && stop_begun_) tasks_ended_.set();
}

runtime::Task<void> Pool::run() {
    auto self = shared_from_this();
    co_await stop_requested_.wait();
    co_await tasks_ended_.wait();
    senders_.clear();
}

void Pool::stop() {
    gate_.close();
    asio::post(strand_, [self = shared_from_this()] { self->begin_stop(); });
}

void Pool::begin_stop() {
    if (stop_begun_) return;
    stop_begun_ = true;
    feed_.close();
    for (auto& [dc_id, sender] : senders_) sender->stop();
    stop_requested_.set();
    if (tasks_ == 0) tasks_ended_.set();
}

runtime::Task<void> Pool::shutdown() {
    const std::shared_ptr<Latch> ended = runner_ended_;
    stop();
    co_await ended->wait();
}

runtime::Task<qm::Result<storage::DcOption, CallFailure>> Pool::dc_option(std::int32_t dc_id) {
    for (int attempt = 0;; ++attempt) {
        auto stored = gate_.dc_option(dc_id);
        if (!stored) {
            co_return fail(failure(FailureKind::Storage, "the session storage failed"));
        }
        if (*stored && has_address(**stored)) co_return std::move(**stored);
        if (attempt > 0 || home_dc_ == 0 || home_dc_ == dc_id) {
            co_return fail(
                failure(FailureKind::Io, "no address known for DC " + std::to_string(dc_id)));
        }
        if (auto refreshed = co_await refresh_dc_options(); !refreshed) {
            co_return fail(refreshed.error());
        }
    }
}

runtime::Task<qm::Result<void, CallFailure>> Pool::refresh_dc_options() {
    {
        std::lock_guard lock(stats_mutex_);
        ++stats_.config_lookups;
    }
    auto request = make_call(tl::help::getConfig{});
    if (!request) co_return fail(request.error());
    auto answer = co_await call(home_dc_, std::move(*request));
    if (!answer) {
        co_return fail(failure(FailureKind::Io,
                               "looking up the DC addresses failed: " + describe(answer.error())));
    }
    const tl::Config config = take_answer<tl::help::getConfig>(*answer);
    const auto* c = config.get_if<tl::config>();
    if (c == nullptr) co_return qm::Result<void, CallFailure>{};
    std::set<std::pair<std::int32_t, bool>> seen;  // the first address per DC and family
    for (const tl::DcOption& entry : c->dc_options) {
        const auto* given = entry.get_if<tl::dcOption>();
        if (given == nullptr || given->media_only || given->cdn || given->tcpo_only) continue;
        if (!seen.insert({given->id, given->ipv6}).second) continue;
        auto stored = gate_.dc_option(given->id);
        if (!stored) co_return fail(failure(FailureKind::Storage, "the session storage failed"));
        storage::DcOption option = stored->value_or(storage::DcOption{given->id});
        if (!set_address(option, *given) || (*stored && option == **stored)) continue;
        if (auto written = gate_.set_dc_option(option); !written) {
            co_return fail(failure(
                written.error() == GateError::Closed ? FailureKind::Dropped : FailureKind::Storage,
                "the DC addresses could not be stored"));
        }
    }
    co_return qm::Result<void, CallFailure>{};
}

}  // namespace qm::mtproto::net
