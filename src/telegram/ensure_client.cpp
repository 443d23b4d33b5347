#include "telegram/ensure_client.hpp"

#include <boost/asio/this_coro.hpp>

#include "mtproto/tl/api/updates/State.hpp"
#include "mtproto/tl/api/updates/functions.hpp"
#include "platform/os_facts.hpp"
#include "telegram/updates_listener.hpp"

namespace qm::telegram {

namespace client = mtproto::client;

mtproto::net::ConnectionParams connection_params(std::int32_t api_id) {
    mtproto::net::ConnectionParams params;
    params.api_id = api_id;
    params.device_model = platform::device_model();
    params.system_version = platform::system_version();
    params.app_version = "0.10.0";
    params.system_lang_code = platform::language_code();
    params.lang_code = params.system_lang_code;
    return params;
}

runtime::Task<void> ensure_client(TelegramState& state, std::int32_t api_id, std::string api_hash) {
    auto slot = co_await state.session.lock();
    if (slot->has_value()) co_return;

    auto store = std::make_shared<SessionStore>(load_session());
    client::ClientConfig config;
    config.connection = connection_params(api_id);
    config.sleeper = state.client_settings.sleeper;
    config.pool = state.client_settings.pool;
    const runtime::Executor executor = co_await boost::asio::this_coro::executor;
    auto tg = state.clients.make([&] { return client::Client::start(executor, store, config); });
    // The application is ending: the slot stays empty.
    if (!tg) co_return;

    // Whether the stored key is signed in; the answer itself is of no use.
    const bool logged_in = (co_await tg->invoke(mtproto::tl::updates::getState{})).ok();

    // The page's handle as it stands now; a handle stored later does not reach this
    // listener.
    std::shared_ptr<runtime::EventSink> target;
    if (auto event_target = state.event_target.lock()) target = **event_target;
    auto listener = start_updates_listener(executor, tg, std::move(target));

    TelegramSession session;
    session.api_hash = std::move(api_hash);
    session.client = std::move(tg);
    session.store = std::move(store);
    session.logged_in = logged_in;
    session.listener = std::move(listener);
    slot->emplace(std::move(session));
}

runtime::Task<void> end_clients(TelegramState& state) {
    if (auto client = state.clients.end()) co_await client->shutdown();
}

runtime::Task<void> end_session_tasks(TelegramSession& session) {
    if (session.listener) session.listener->stop();
    // Ends the pool runner, closes the store to the client's writes and ends the update
    // stream, and with it the listener.
    if (session.client) co_await session.client->shutdown();
}

}  // namespace qm::telegram
