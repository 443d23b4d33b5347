#pragma once
// The Telegram side of the application state: the handle through which events reach
// the page, and the one live Telegram session (created on first use by ensure_client,
// dropped at logout).

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mtproto/client/client.hpp"
#include "runtime/async_rwlock.hpp"
#include "runtime/invocation.hpp"
#include "runtime/poison_mutex.hpp"
#include "runtime/sleeper.hpp"
#include "telegram/peer_cache.hpp"
#include "telegram/session_store.hpp"

namespace qm::telegram {

class ListenerControl;

struct TelegramSession {
    // Set when the sign-in waits for the account's cloud password; taken by the
    // password step.
    std::optional<mtproto::client::PasswordToken> password_token;
    // The API hash the session was created with (the login-code request needs it; the
    // client itself knows only the API id).
    std::string api_hash;
    // Set by a successful login-code request, taken by a sign-in that gets on.
    std::optional<mtproto::client::LoginToken> login_token;
    // The phone number of the login in progress or done, exactly as received.
    std::optional<std::string> phone;
    // Shared: commands copy it out and use it without the session lock.
    std::shared_ptr<mtproto::client::Client> client;
    // Shared with the client's connection pool.
    std::shared_ptr<SessionStore> store;
    // Filled by the dialog listing; both are forgotten with the session.
    PeerCache peer_cache;
    PhotoLocationMap photo_locations;
    // From the authorisation probe at creation; set by a completed sign-in.
    bool logged_in = false;
    // Ends the session's updates listener when the session is dropped.
    std::shared_ptr<ListenerControl> listener;
};

// How every session's client connects and waits. The program keeps the defaults
// (real time, the library's connection bounds); tests set virtual time and shorter
// bounds before the first command.
struct ClientSettings {
    // Every timed wait of the client, of the updates listener and of the voice sends (their
    // flood waits and pauses); null: real time.
    std::shared_ptr<runtime::Sleeper> sleeper;
    mtproto::net::PoolOptions pool;
};

// The last client ensure_client made, where the application's end finds it without the
// session lock (a command may hold that lock while it waits on the client). Once the end
// has come, no client is made any more.
class ClientRecord {
  public:
    // The client make() returns, recorded; none (null, make() not called) after end().
    template <class Make>
    std::shared_ptr<mtproto::client::Client> make(Make make) {
        std::lock_guard lock(mutex_);
        if (ended_) return nullptr;
        std::shared_ptr<mtproto::client::Client> client = make();
        last_ = client;
        return client;
    }
    // Marks the end; the last client made, while it lives.
    std::shared_ptr<mtproto::client::Client> end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        return last_.lock();
    }

  private:
    std::mutex mutex_;
    bool ended_ = false;
    std::weak_ptr<mtproto::client::Client> last_;
};

struct TelegramState {
    // The page's event handle; null until the first status call stores it. A poisoned
    // lock reads as empty.
    runtime::PoisonMutex<std::shared_ptr<runtime::EventSink>> event_target;
    // Lock order: this lock first; the event target's and the session store's lock only
    // while it is held or on their own, never the other way round.
    runtime::AsyncLocked<std::optional<TelegramSession>> session;
    ClientSettings client_settings;
    // Taken only on its own, for no more than a client's creation.
    ClientRecord clients;
};

}  // namespace qm::telegram
