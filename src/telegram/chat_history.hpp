#pragma once
// tg_history chatId limit → [MessageRecord…], newest first.
//
// The chat is marked read first (messages.readHistory, or channels.readHistory for a
// channel or supergroup, max_id 0) whatever the limit and whatever comes of it; then the
// history is read page by page (at most 100 per request) up to `limit` messages, 30 when
// none is given (0 sends no history request). A failed page fails the command; nothing
// partial is answered. Senders are named from the users and chats of each message's page.

#include <cstdint>
#include <optional>
#include <string>

#include "errors/app_error.hpp"
#include "telegram/prologue.hpp"

namespace qm::telegram {

inline constexpr std::uint32_t kDefaultHistoryLimit = 30;

runtime::Task<app::CommandResult> tg_history(TelegramAccess access, std::string chat_id,
                                             std::optional<std::uint32_t> limit);

}  // namespace qm::telegram
