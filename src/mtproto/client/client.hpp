#pragma once
// The Telegram client: typed requests over the connection pool, with the default retry
// policy, DC migration, authorisation on file DCs and the login operations.
//
//   auto client = Client::start(runtime.executor(), storage, config);
//   auto state = co_await client->invoke(tl::updates::getState{});
//   if (!state && state.error().rpc() && state.error().rpc()->code == 401) ... not signed in
//   auto file = co_await client->invoke_on_dc(photo_dc, tl::upload::getFile{...});
//   ...
//   co_await client->shutdown();   // before the storage is reset or dropped
//
// Requests go to the home DC (the storage's get_home_dc). An answer 303 with
// PHONE_MIGRATE_X, USER_MIGRATE_X or NETWORK_MIGRATE_X moves the home DC to X (stored with
// set_home_dc) and sends the request once more there; FILE_MIGRATE_X sends that request
// once more to DC X without moving home. Requests for another DC first make sure the
// account is authorised there (auth.exportAuthorization on the home DC, then
// auth.importAuthorization on that DC; once per DC for the client's life).
//
// Every pause before a retry goes through the client's sleeper, or through the one the
// caller passes with the request (`pauses`): a caller that holds a lock of its own across
// a request can let it go while the request waits.
//
// The client is shared (the application's commands and its update stream hold it);
// shutdown() ends every task of it, fails waiting requests with FailureKind::Dropped and
// leaves the storage untouched from the moment it is called. Dropping the last reference
// without shutdown() starts the same without waiting for it.

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "mtproto/client/invocation_error.hpp"
#include "mtproto/client/login.hpp"
#include "mtproto/client/retry_policy.hpp"
#include "mtproto/net/pool.hpp"
#include "mtproto/net/typed_call.hpp"
#include "runtime/async_rwlock.hpp"
#include "runtime/sleeper.hpp"

namespace qm::mtproto::client {

template <class T>
using InvokeResult = qm::Result<T, InvocationError>;

// The reserved key under which the update stream asks the storage for the account's own
// user. Peers are filed under their own keys and storages look keys up literally, so the
// answer is none, and the stream starts without fetching an update state of its own.
inline constexpr std::int64_t kOwnUserKey = std::int64_t{1} << 40;

struct ClientConfig {
    // The API id and what initConnection tells Telegram about this program.
    net::ConnectionParams connection;
    // Every pause of the retry policy goes through it (real time when null).
    std::shared_ptr<runtime::Sleeper> sleeper;
    RetryPolicy retry = default_retry;
    net::PoolOptions pool;
};

class Client : public std::enable_shared_from_this<Client> {
  public:
    // Creates the client and starts its connection pool; nothing connects until the first
    // request.
    static std::shared_ptr<Client> start(runtime::Executor executor,
                                         std::shared_ptr<storage::SessionStorage> storage,
                                         ClientConfig config);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the request to the home DC; its pauses before a retry are slept out by
    // `pauses` (the client's sleeper when null).
    template <tl::detail::Function F>
    runtime::Task<InvokeResult<typename F::Result>> invoke(F request,
                                                           runtime::Sleeper* pauses = nullptr) {
        co_return co_await typed<F>(std::nullopt, request, pauses);
    }
    // Sends the request to DC `dc_id` (a file's DC), authorising the account there first.
    template <tl::detail::Function F>
    runtime::Task<InvokeResult<typename F::Result>> invoke_on_dc(std::int32_t dc_id, F request) {
        co_return co_await typed<F>(dc_id, request, nullptr);
    }

    // ---- login (each request's pauses as for invoke) ----
    // auth.sendCode with default code settings; a migration moves the home DC first.
    runtime::Task<InvokeResult<LoginToken>> request_login_code(std::string phone,
                                                               std::string api_hash,
                                                               runtime::Sleeper* pauses = nullptr);
    // auth.signIn; after SESSION_PASSWORD_NEEDED the password settings are fetched.
    runtime::Task<SignInOutcome> sign_in(LoginToken token, std::string code,
                                         runtime::Sleeper* pauses = nullptr);
    // auth.checkPassword with the SRP proof of `password`; settings whose prime or
    // generator fail the safety check are fetched afresh first.
    runtime::Task<PasswordOutcome> check_password(PasswordToken token, std::string password,
                                                  runtime::Sleeper* pauses = nullptr);
    // auth.logOut; its answer is not used.
    runtime::Task<InvokeResult<void>> log_out(runtime::Sleeper* pauses = nullptr);

    // Pushed updates and updates carried by answers, for the update stream.
    net::UpdateFeed& updates() { return pool_->updates(); }
    // The storage as the client writes it (closed by shutdown).
    net::StorageGate& storage() { return pool_->storage(); }
    std::int32_t api_id() const { return config_.connection.api_id; }
    runtime::Sleeper& sleeper() { return *sleeper_; }
    net::PoolStats pool_stats() const { return pool_->stats(); }

    // Ends every task of the client and waits for them. Idempotent.
    runtime::Task<void> shutdown();

  private:
    Client(std::shared_ptr<net::Pool> pool, ClientConfig config);

    template <tl::detail::Function F>
    runtime::Task<InvokeResult<typename F::Result>> typed(std::optional<std::int32_t> dc_id,
                                                          const F& request,
                                                          runtime::Sleeper* pauses) {
        auto call = net::make_call(request);
        if (!call) co_return fail(InvocationError(call.error()));
        auto answer = co_await send(dc_id, std::move(*call), pauses);
        if (!answer) co_return fail(std::move(answer).error());
        co_return net::take_answer<F>(*answer);
    }

    // The request with migration, file-DC authorisation and the retry policy.
    runtime::Task<InvokeResult<std::any>> send(std::optional<std::int32_t> dc_id, net::Call call,
                                               runtime::Sleeper* pauses);
    // The request to one DC with the retry policy only.
    runtime::Task<InvokeResult<std::any>> send_to(std::int32_t dc_id, net::Call call);
    runtime::Task<InvokeResult<void>> authorise(std::int32_t dc_id, std::int32_t home_dc);
    InvokeResult<std::int32_t> home_dc();
    InvokeResult<void> move_home(std::int32_t dc_id);

    runtime::Task<InvokeResult<SignedIn>> complete_sign_in(tl::auth::Authorization authorization,
                                                           runtime::Sleeper* pauses);
    runtime::Task<InvokeResult<PasswordToken>> fetch_password(runtime::Sleeper* pauses);

    std::shared_ptr<net::Pool> pool_;
    ClientConfig config_;
    std::shared_ptr<runtime::Sleeper> sleeper_;
    std::atomic<std::int32_t> told_home_{0};
    runtime::AsyncMutex authorising_;
    std::set<std::int32_t> authorised_;  // guarded by authorising_
};

}  // namespace qm::mtproto::client
