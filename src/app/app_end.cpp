#include "app/app_end.hpp"

#include <future>

#include "telegram/ensure_client.hpp"

namespace qm::app {

namespace {

runtime::Task<void> end_telegram(telegram::TelegramState& telegram, std::promise<void>& ended) {
    try {
        co_await telegram::end_clients(telegram);
    } catch (...) {
        // The end goes on without the client's tasks: they go with the runtime.
    }
    ended.set_value();
}

}  // namespace

void end_outside_waits(runtime::Runtime& runtime, AppState& state) {
    state.api.transport->shutdown();
    std::promise<void> ended;
    runtime.spawn(end_telegram(state.telegram, ended));
    ended.get_future().wait();
}

}  // namespace qm::app
