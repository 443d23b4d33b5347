#pragma once
// tg_chat_photo chatId → the chat's small profile picture as Base64, or null.
//
// It asks Telegram nothing about the chat: it downloads the location the last main listing
// recorded. A chat without one (never listed, no photo, not matched by the last search,
// archived only, deleted) answers null, as does an empty file; only a session dropped by a
// logout fails ("NO_CLIENT"), and a failed chunk request fails with the mapped error and no
// partial picture. The session lock is held only for the lookup.
//
// Reading stops after the chunk that takes the picture past kChatPhotoBound bytes; that
// chunk is kept.

#include <cstddef>
#include <string>

#include "errors/app_error.hpp"
#include "telegram/prologue.hpp"

namespace qm::telegram {

inline constexpr std::size_t kChatPhotoBound = 3'000'000;

runtime::Task<app::CommandResult> tg_chat_photo(TelegramAccess access, std::string chat_id);

}  // namespace qm::telegram
