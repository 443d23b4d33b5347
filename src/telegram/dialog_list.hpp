#pragma once
// The chat list, and the only source of the session's two chat tables.
//
//   tg_list_dialogs query archived → [{"id","title","kind","lastMessage","lastDate",
//                                      "unreadCount"}, …]
//
// Main list (archived absent, null or false): the dialogs outside the archive (folder 0)
// are walked in the server's order, page by page, with the session lock held throughout
// (but for the pauses of its requests); the archive's folder entry is skipped. Both tables
// are rebuilt from the listed chats: every one lands in the PeerCache and, with a profile
// photo, in the PhotoLocationMap. They replace the old tables when the walk ends, also
// when a page fails (they then hold the chats listed before it).
//   title        a user's first name alone; a group's or channel's title
//   kind         "user"; "group" for basic groups and supergroups; "channel" for broadcasts
//   lastMessage  the preview of message_summary ("📷 Fotoğraf", …); null without a message
// At most 100 entries; a search that has read more than 500 dialogs stops at the next one
// that does not match.
//
// Archive (archived true): one getDialogs page of folder 1; listed chats are added to the
// PeerCache, nothing is emptied and no photo is recorded.
//   title        first and last name joined by a blank, trimmed; a group's or channel's title
//   kind         by the chat id's range: a supergroup is "channel" here
//   lastMessage  the last message's raw text; null when it is empty or missing
// Dialogs whose chat the answer lacks (or gives as forbidden) are left out.
//
// The search text is the query trimmed of Unicode white space and lower-cased in full
// (final sigma, "İ" → "i̇"); a title matches when its lower case contains it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/app_error.hpp"
#include "telegram/prologue.hpp"

namespace qm::telegram {

struct DialogEntry {
    std::string id;
    std::string title;
    std::string_view kind;  // "user", "group" or "channel"
    std::optional<std::string> last_message;
    std::int64_t last_date = 0;
    std::int32_t unread_count = 0;
};

nlohmann::ordered_json write_dialog_entry(const DialogEntry& entry);

// Case-insensitive substring matching of titles against the typed search text.
class TitleFilter {
  public:
    explicit TitleFilter(std::string_view query);
    // Nothing is filtered when the search text is empty.
    bool filters() const { return !needle_.empty(); }
    bool matches(std::string_view title) const;

  private:
    std::string needle_;
};

runtime::Task<app::AppResult<std::vector<DialogEntry>>> list_dialogs(TelegramAccess access,
                                                                     std::string query,
                                                                     bool archived);

runtime::Task<app::CommandResult> tg_list_dialogs(TelegramAccess access, std::string query,
                                                  std::optional<bool> archived);

// The archive's one page, for a session held under its lock (used by list_dialogs).
runtime::Task<app::AppResult<std::vector<DialogEntry>>> list_archive(SessionLock& session,
                                                                     const TitleFilter& filter);

}  // namespace qm::telegram
