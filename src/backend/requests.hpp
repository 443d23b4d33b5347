#pragma once
// The two requests of the back-end client: speech synthesis and the Telegram API
// credentials (fetched once, then served from the cache).

#include <cstdint>
#include <string>
#include <string_view>

#include "backend/api_client.hpp"
#include "backend/telegram_config.hpp"
#include "errors/app_error.hpp"
#include "runtime/task.hpp"

namespace qm::backend {

inline constexpr std::string_view kSpeechPath = "/v1/ai/speech";
inline constexpr std::string_view kAppConfigPath = "/v1/app-config";

// {"text":<text>,"stability":<stability>}: compact, non-ASCII text as UTF-8, the
// stability in its shortest form with a decimal point (1.0, 0.5, 0.0).
std::string speech_request_body(std::string_view text, float stability);

// Both requests keep references to their client (and cache) until they finish: pass
// the ones of the application state, which live as long as the process.

// POSTs the text to the speech path and answers the audio exactly as received (possibly
// empty). Network for a transport failure, the mapped Api code for a failed status.
runtime::Task<app::AppResult<std::string>> request_speech(const ApiClient& api, std::string text,
                                                          float stability);

// The credentials from the cache, or fetched from the back-end and then cached. The
// cache's lock is held only to copy in or out, never across the request, so two calls
// that find it empty both fetch; each answers what it fetched. Network for a transport
// failure, the mapped Api code for a failed status, Other "DECODE:<reason>" for an
// answer that is not a TelegramConfig.
runtime::Task<app::AppResult<TelegramConfig>> get_telegram_config(const ApiClient& api,
                                                                  TelegramConfigCache& cache);

}  // namespace qm::backend
