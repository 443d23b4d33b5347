#pragma once
// AppState: the one application state object. Built once at start-up and shared by
// every command, it lives as long as any command can still run; all change goes through
// the locks inside its members, and no member is ever replaced as a whole.

#include <utility>

#include "backend/api_client.hpp"
#include "backend/telegram_config.hpp"
#include "speech/clip_store.hpp"
#include "telegram/telegram_state.hpp"

namespace qm::app {

struct AppState {
    explicit AppState(backend::ApiClient api_client) : api(std::move(api_client)) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    backend::ApiClient api;
    // The Telegram API credentials, empty until the first successful fetch.
    backend::TelegramConfigCache telegram_config;
    telegram::TelegramState telegram;
    speech::ClipStore clips;
};

}  // namespace qm::app
