#include "telegram/prologue.hpp"

#include "backend/requests.hpp"
#include "telegram/ensure_client.hpp"

namespace qm::telegram {

runtime::Task<app::AppResult<backend::TelegramConfig>> prepare_client(TelegramAccess access) {
    auto credentials = co_await backend::get_telegram_config(access.api, access.credentials);
    if (!credentials) co_return fail(std::move(credentials).error());
    co_await ensure_client(access.telegram, credentials->api_id, credentials->api_hash);
    co_return std::move(*credentials);
}

// The lock, its session's client (which tells the session apart from a later one), and
// the pauses of the requests made under it. Parts of one upload may pause at the same
// time: the lock is let go when the first pause begins and taken again when the last one
// ends; `turns` keeps these steps in order.
class SessionLock::Held final : public runtime::Sleeper {
  public:
    Held(TelegramState& state, Access access)
        : state_(state), access_(std::move(access)), client_((**access_)->client) {}

    TelegramSession& session() const { return ***access_; }
    void drop() const { (*access_)->reset(); }
    bool holds_session() const { return !lost_; }

    runtime::Task<void> sleep(runtime::Duration d) override {
        {
            auto turn = co_await turns_.lock();
            if (pausing_++ == 0) access_.reset();
        }
        co_await client_->sleeper().sleep(d);
        auto turn = co_await turns_.lock();
        if (--pausing_ == 0) {
            access_.emplace(co_await state_.session.lock());
            const std::optional<TelegramSession>& slot = **access_;
            if (!slot.has_value() || slot->client != client_) lost_ = true;
        }
    }

  private:
    TelegramState& state_;
    std::optional<Access> access_;  // empty while a pause lets the lock go
    std::shared_ptr<mtproto::client::Client> client_;
    runtime::AsyncMutex turns_;
    int pausing_ = 0;    // guarded by turns_
    bool lost_ = false;  // guarded by turns_; read when no pause is under way
};

SessionLock::SessionLock(TelegramState& state, Access access)
    : held_(std::make_unique<Held>(state, std::move(access))) {}
SessionLock::SessionLock(SessionLock&&) noexcept = default;
SessionLock& SessionLock::operator=(SessionLock&&) noexcept = default;
SessionLock::~SessionLock() = default;

TelegramSession& SessionLock::operator*() const {
    return held_->session();
}

void SessionLock::drop() const {
    held_->drop();
}

runtime::Sleeper* SessionLock::pauses() {
    return held_.get();
}

bool SessionLock::holds_session() const {
    return held_->holds_session();
}

runtime::Task<app::AppResult<SessionLock>> lock_session(TelegramState& state, Needs needs) {
    auto slot = co_await state.session.lock();
    if (!slot->has_value()) co_return fail(app::AppError::telegram("NO_CLIENT"));
    if (needs == Needs::Login && !(*slot)->logged_in) {
        co_return fail(app::AppError::telegram("NOT_LOGGED_IN"));
    }
    co_return SessionLock(state, std::move(slot));
}

runtime::Task<app::AppResult<ResolvedChat>> resolve_chat(TelegramState& state,
                                                         const std::string& chat_id) {
    auto session = co_await lock_session(state, Needs::Login);
    if (!session) co_return fail(std::move(session).error());
    const auto found = (*session)->peer_cache.find(chat_id);
    if (found == (*session)->peer_cache.end()) {
        co_return fail(app::AppError::telegram("CHAT_NOT_FOUND"));
    }
    co_return ResolvedChat{(*session)->client, found->second};
}

runtime::Task<app::AppResult<ResolvedChat>> chat_prologue(TelegramAccess access,
                                                          const std::string& chat_id) {
    auto ready = co_await prepare_client(access);
    if (!ready) co_return fail(std::move(ready).error());
    co_return co_await resolve_chat(access.telegram, chat_id);
}

}  // namespace qm::telegram
