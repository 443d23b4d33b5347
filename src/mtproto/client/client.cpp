#include "mtproto/client/client.hpp"

#include <array>

#include "mtproto/tl/api/auth/ExportedAuthorization.hpp"
#include "mtproto/tl/api/auth/functions.hpp"

namespace qm::mtproto::client {
namespace {

constexpr std::array<std::string_view, 3> kHomeMigrations = {"PHONE_MIGRATE", "USER_MIGRATE",
                                                             "NETWORK_MIGRATE"};

bool moves_home(const RpcError& error) {
    for (std::string_view name : kHomeMigrations) {
        if (error.name == name) return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<Client> Client::start(runtime::Executor executor,
                                      std::shared_ptr<storage::SessionStorage> storage,
                                      ClientConfig config) {
    auto pool =
        net::Pool::start(std::move(executor), std::move(storage), config.connection, config.pool);
    return std::shared_ptr<Client>(new Client(std::move(pool), std::move(config)));
}

Client::Client(std::shared_ptr<net::Pool> pool, ClientConfig config)
    : pool_(std::move(pool)),
      config_(std::move(config)),
      sleeper_(config_.sleeper ? config_.sleeper : std::make_shared<runtime::RealSleeper>()) {
    if (!config_.retry) config_.retry = default_retry;
}

Client::~Client() {
    pool_->stop();
}

runtime::Task<void> Client::shutdown() {
    auto pool = pool_;
    co_await pool->shutdown();
}

InvokeResult<std::int32_t> Client::home_dc() {
    auto home = pool_->storage().home_dc();
    if (!home) return fail(InvocationError::from(home.error()));
    if (told_home_.exchange(*home) != *home) pool_->set_home_dc(*home);
    return *home;
}

InvokeResult<void> Client::move_home(std::int32_t dc_id) {
    if (auto moved = pool_->storage().set_home_dc(dc_id); !moved) {
        return fail(InvocationError::from(moved.error()));
    }
    told_home_ = dc_id;
    pool_->set_home_dc(dc_id);
    return {};
}

runtime::Task<InvokeResult<std::any>> Client::send(std::optional<std::int32_t> dc_id,
                                                   net::Call call, runtime::Sleeper* pauses) {
    bool migrated = false;
    bool reauthorised = false;
    int failures = 0;
    std::optional<std::int32_t> target = dc_id;
    for (;;) {
        auto home = home_dc();
        if (!home) co_return fail(std::move(home).error());
        const std::int32_t dc = target.value_or(*home);
        if (dc != *home) {
            if (auto authorised = co_await authorise(dc, *home); !authorised) {
                co_return fail(std::move(authorised).error());
            }
        }
        auto answer = co_await pool_->call(dc, call);
        if (answer) co_return std::move(*answer);
        InvocationError error = InvocationError::from(answer.error());
        const RpcError* rpc = error.rpc();
        if (rpc != nullptr && rpc->code == 303 && rpc->value && !migrated) {
            const auto to = static_cast<std::int32_t>(*rpc->value);
            if (rpc->name == "FILE_MIGRATE") {
                migrated = true;
                target = to;
                continue;
            }
            if (moves_home(*rpc)) {
                migrated = true;
                if (auto moved = move_home(to); !moved) co_return fail(std::move(moved).error());
                target.reset();
                continue;
            }
        }
        if (rpc != nullptr && rpc->code == 401 && dc != *home && !reauthorised) {
            // The DC's key lost its authorisation (or is a new key): authorise it again.
            reauthorised = true;
            auto guard = co_await authorising_.lock();
            authorised_.erase(dc);
            continue;
        }
        const auto pause = config_.retry(error, ++failures);
        if (!pause) co_return fail(std::move(error));
        co_await (pauses != nullptr ? *pauses : *sleeper_).sleep(*pause);
    }
}

runtime::Task<InvokeResult<std::any>> Client::send_to(std::int32_t dc_id, net::Call call) {
    for (int failures = 1;; ++failures) {
        auto answer = co_await pool_->call(dc_id, call);
        if (answer) co_return std::move(*answer);
        InvocationError error = InvocationError::from(answer.error());
        const auto pause = config_.retry(error, failures);
        if (!pause) co_return fail(std::move(error));
        co_await sleeper_->sleep(*pause);
    }
}

runtime::Task<InvokeResult<void>> Client::authorise(std::int32_t dc_id, std::int32_t home_dc) {
    auto guard = co_await authorising_.lock();
    if (authorised_.contains(dc_id)) co_return InvokeResult<void>{};
    auto export_call = net::make_call(tl::auth::exportAuthorization{dc_id});
    if (!export_call) co_return fail(InvocationError(export_call.error()));
    auto exported = co_await send_to(home_dc, std::move(*export_call));
    if (!exported) co_return fail(std::move(exported).error());
    const auto authorization = net::take_answer<tl::auth::exportAuthorization>(*exported);
    const auto* granted = authorization.get_if<tl::auth::exportedAuthorization>();
    if (granted == nullptr) {
        co_return fail(
            InvocationError(Failure{FailureKind::Unsupported,
                                    "no authorisation exported for DC " + std::to_string(dc_id)}));
    }
    auto import_call = net::make_call(tl::auth::importAuthorization{granted->id, granted->bytes});
    if (!import_call) co_return fail(InvocationError(import_call.error()));
    auto imported = co_await send_to(dc_id, std::move(*import_call));
    if (!imported) co_return fail(std::move(imported).error());
    authorised_.insert(dc_id);
    co_return InvokeResult<void>{};
}

}  // namespace qm::mtproto::client
