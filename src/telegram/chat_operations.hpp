#pragma once
// The chat menu's operations: one Telegram request each (deleting a chat may take several),
// answering null. The chat's kind comes from its id's range.
//
//   tg_set_archived chatId archived    folders.editPeerFolders: folder 1, or 0 to unarchive
//   tg_set_blocked chatId blocked      contacts.block / contacts.unblock; users only
//                                      ("NOT_A_USER" without a request otherwise)
//   tg_delete_chat chatId forEveryone  a private chat: messages.deleteHistory (revoke =
//                                      forEveryone), repeated while Telegram answers that
//                                      messages remain; a basic group: the account leaves it
//                                      (messages.deleteChatUser, itself; a group left before
//                                      answers USER_NOT_PARTICIPANT) and its history is
//                                      deleted as a private chat's (revoke false), which
//                                      takes its dialog out of the list; a channel or
//                                      supergroup: channels.leaveChannel
//
// Only a successful deletion changes local state: the chat is forgotten from both chat
// tables (under the session lock, taken again), so chat commands on it fail with
// "CHAT_NOT_FOUND" until a listing brings it back. Server answers are not applied.

#include <string>

#include "errors/app_error.hpp"
#include "telegram/prologue.hpp"

namespace qm::telegram {

runtime::Task<app::CommandResult> tg_set_archived(TelegramAccess access, std::string chat_id,
                                                  bool archived);
runtime::Task<app::CommandResult> tg_set_blocked(TelegramAccess access, std::string chat_id,
                                                 bool blocked);
runtime::Task<app::CommandResult> tg_delete_chat(TelegramAccess access, std::string chat_id,
                                                 bool for_everyone);

}  // namespace qm::telegram
