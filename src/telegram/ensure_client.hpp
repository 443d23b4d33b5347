#pragma once
// ensure_client: makes sure the Telegram session exists, creating the whole connection on
// first use. Under the session lock, so that two commands never create two clients:
//
//   1. the session file (or the fresh state) → SessionStore
//   2. the client with its connection pool over the store (connection parameters from
//      the operating system's facts, API id from the credentials)
//   3. the authorisation probe: updates.getState succeeds → logged in; any failure
//      (401 for a key Telegram no longer accepts, no network, …) → not logged in
//   4. the updates listener, with the page's event handle as it stands now
//   5. the session, with no tokens, no phone and empty chat tables
//
// It never fails: connection problems surface later as failures of the commands' own
// requests. Once the session exists a call costs one take of the lock. After
// end_clients it makes no client: the slot stays as it is.

#include <cstdint>
#include <string>

#include "mtproto/net/init_connection.hpp"
#include "runtime/task.hpp"
#include "telegram/telegram_state.hpp"

namespace qm::telegram {

// What the client tells Telegram about this program on every connection.
mtproto::net::ConnectionParams connection_params(std::int32_t api_id);

runtime::Task<void> ensure_client(TelegramState& state, std::int32_t api_id, std::string api_hash);

// The application's end on the Telegram side, without the session lock: no client is made
// any more, and the last one made ends its tasks (its waiting requests fail). Idempotent.
runtime::Task<void> end_clients(TelegramState& state);

// Ends every task of the session's client (its pool runner and updates listener): after
// it returns none of them emits an event or writes the session store.
runtime::Task<void> end_session_tasks(TelegramSession& session);

}  // namespace qm::telegram
