#pragma once
// tg_peer_profile chatId → the chat's profile, fetched anew with one request chosen by the
// chat id's range (users.getFullUser, messages.getFullChat or channels.getFullChannel):
//
//   {"kind","name","username","phone","bio","blocked","commonChats","members"}
//
//   key          user                                   group / channel
//   kind         "user"                                 "group" / "channel" (supergroups too)
//   name         first and last name, trimmed; null      null
//                when empty
//   username     as sent, null when absent               null
//   phone        as sent, null when absent               null
//   bio          the about text as sent (empty stays     the description; null when empty
//                empty), null when absent
//   blocked      whether the account blocked the user    false
//   commonChats  groups in common                        0
//   members      null                                   a basic group's participant count
//                                                        (null when withheld); a channel's
//                                                        participants_count (null when left out)
//
// Name, user name and phone come from the first user of the answer; a group's or channel's
// members and bio follow the full-info object the answer actually carries.

#include <string>

#include "errors/app_error.hpp"
#include "telegram/prologue.hpp"

namespace qm::telegram {

runtime::Task<app::CommandResult> tg_peer_profile(TelegramAccess access, std::string chat_id);

}  // namespace qm::telegram
