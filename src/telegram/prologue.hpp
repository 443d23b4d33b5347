#pragma once
// The way into the Telegram client that every Telegram command takes, step by step,
// stopping at the first failure:
//
//   1. the API credentials (get_telegram_config; its error passes through unchanged)
//   2. ensure_client with them
//   3. the session: a chat command resolves its chat (resolve_chat); the others take the
//      session lock themselves (lock_session), failing with "NO_CLIENT" when a logout
//      emptied the slot since step 2 and, where they need a signed-in account, with
//      "NOT_LOGGED_IN"
//
//   auto ready = co_await prepare_client(access);             // steps 1 and 2
//   if (!ready) co_return fail(ready.error());
//   auto session = co_await lock_session(access.telegram, Needs::Login);
//   if (!session) co_return fail(session.error());
//   auto client = session->client;   ... release with session = {} or let it go ...
//
//   auto chat = co_await chat_prologue(access, chat_id);      // steps 1 to 3
//   if (!chat) co_return fail(chat.error());
//   co_await chat->client->invoke(... input_peer(chat->peer) ...);   // without the lock

#include <memory>
#include <string>

#include "backend/api_client.hpp"
#include "backend/telegram_config.hpp"
#include "errors/app_error.hpp"
#include "runtime/task.hpp"
#include "telegram/telegram_state.hpp"

namespace qm::telegram {

// What the Telegram commands reach of the application state; every part lives as long
// as the process.
struct TelegramAccess {
    const backend::ApiClient& api;
    backend::TelegramConfigCache& credentials;
    TelegramState& telegram;
};

// Steps 1 and 2; answers the credentials.
runtime::Task<app::AppResult<backend::TelegramConfig>> prepare_client(TelegramAccess access);

enum class Needs { Client, Login };

// The session slot held under its lock, known to hold a session.
//
// A command that holds the lock across its requests passes pauses() with them: while the
// client sleeps out a request's pause (a flood wait, the second before a retry), the lock
// is let go, so that no other command waits for it meanwhile, and taken again after the
// pause. A logout may drop the session in that time: after every request that was given
// pauses(), the command asks holds_session() before it touches the session again.
class SessionLock {
  public:
    using Access = runtime::AsyncLocked<std::optional<TelegramSession>>::Access;
    SessionLock(TelegramState& state, Access access);
    SessionLock(SessionLock&&) noexcept;
    SessionLock& operator=(SessionLock&&) noexcept;
    ~SessionLock();

    TelegramSession& operator*() const;
    TelegramSession* operator->() const { return &**this; }
    // Empties the slot (the session is dropped; the lock is still held).
    void drop() const;

    // The sleeper for the requests made under this lock (see above).
    runtime::Sleeper* pauses();
    // False once a pause found the session gone or replaced when it took the lock again.
    bool holds_session() const;

  private:
    class Held;
    std::unique_ptr<Held> held_;
};

// Takes the session lock; "NO_CLIENT" without a session, "NOT_LOGGED_IN" for Needs::Login
// when the session is not signed in.
runtime::Task<app::AppResult<SessionLock>> lock_session(TelegramState& state, Needs needs);

// A chat command's chat: a handle on the session's client and the chat's reference.
struct ResolvedChat {
    std::shared_ptr<mtproto::client::Client> client;
    PeerRef peer;
};

// Under the session lock, released before it returns: "NO_CLIENT", "NOT_LOGGED_IN", or
// "CHAT_NOT_FOUND" when no listing delivered `chat_id` (exact text). Changes nothing.
runtime::Task<app::AppResult<ResolvedChat>> resolve_chat(TelegramState& state,
                                                         const std::string& chat_id);

// Steps 1 to 3 of a chat command.
runtime::Task<app::AppResult<ResolvedChat>> chat_prologue(TelegramAccess access,
                                                          const std::string& chat_id);

}  // namespace qm::telegram
