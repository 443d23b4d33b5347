// The archive: one page of folder 1, read straight from the answer's users, chats and
// messages.

#include <map>
#include <unordered_map>

#include "mtproto/client/message_fields.hpp"
#include "mtproto/client/peer_set.hpp"
#include "mtproto/tl/api/Chat.hpp"
#include "mtproto/tl/api/Dialog.hpp"
#include "mtproto/tl/api/Message.hpp"
#include "mtproto/tl/api/User.hpp"
#include "mtproto/tl/api/messages/Dialogs.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "telegram/dialog_list.hpp"
#include "telegram/folders.hpp"
#include "telegram/map_tg_error.hpp"
#include "util/unicode_trim.hpp"

namespace qm::telegram {

namespace client = mtproto::client;

namespace {

constexpr std::int32_t kPageSize = 100;

struct Named {
    std::string title;
    PeerRef peer;
};

struct LastMessage {
    std::string text;
    std::int64_t date = 0;
};

// The answer's chats by chat id number (basic groups and channels have separate id spaces;
// forbidden and empty chats are left out), and its users by id.
std::unordered_map<std::int64_t, Named> named_peers(const std::vector<tl::User>& users,
                                                    const std::vector<tl::Chat>& chats) {
    std::unordered_map<std::int64_t, Named> named;
    for (const tl::User& object : users) {
        const auto* user = object.get_if<tl::user>();
        if (user == nullptr) continue;
        const std::string name = user->first_name.value_or("") + " " + user->last_name.value_or("");
        named.insert_or_assign(user->id, Named{std::string(util::trim_white_space(name)),
                                               PeerRef{user->id, user->access_hash.value_or(0)}});
    }
    for (const tl::Chat& object : chats) {
        if (const auto* chat = object.get_if<tl::chat>()) {
            const std::int64_t key = client::peer_key(tl::peerChat{chat->id});
            named.insert_or_assign(key, Named{chat->title, PeerRef{key, 0}});
        } else if (const auto* channel = object.get_if<tl::channel>()) {
            const std::int64_t key = client::peer_key(tl::peerChannel{channel->id});
            named.insert_or_assign(
                key, Named{channel->title, PeerRef{key, channel->access_hash.value_or(0)}});
        }
    }
    return named;
}

// The answer's messages by their chat and id (empty messages are left out).
std::map<std::pair<std::int64_t, std::int32_t>, LastMessage> messages_by_chat(
    const std::vector<tl::Message>& messages) {
    std::map<std::pair<std::int64_t, std::int32_t>, LastMessage> out;
    for (const tl::Message& message : messages) {
        if (message.is<tl::messageEmpty>()) continue;
        const auto chat = client::chat_of(message);
        if (!chat) continue;
        LastMessage last{"", client::message_date(message)};
        if (const auto* regular = message.get_if<tl::message>()) last.text = regular->message;
        out.insert_or_assign({client::peer_key(*chat), client::message_id(message)},
                             std::move(last));
    }
    return out;
}

std::string_view kind_of(std::int64_t key) {
    switch (chat_kind(key).value_or(ChatKind::User)) {
        case ChatKind::User:
            return "user";
        case ChatKind::Group:
            return "group";
        case ChatKind::Channel:
            return "channel";
    }
    return "user";
}

template <class Answer>
std::vector<DialogEntry> archive_entries(TelegramSession& session, const TitleFilter& filter,
                                         const Answer& answer) {
    const auto named = named_peers(answer.users, answer.chats);
    const auto messages = messages_by_chat(answer.messages);
    std::vector<DialogEntry> entries;
    for (const tl::Dialog& item : answer.dialogs) {
        const auto* dialog = item.get_if<tl::dialog>();
        if (dialog == nullptr) continue;  // a folder entry
        const std::int64_t key = client::peer_key(dialog->peer);
        const auto found = named.find(key);
        if (found == named.end()) continue;
        const Named& chat = found->second;
        if (!filter.matches(chat.title)) continue;

        DialogEntry entry;
        entry.id = chat_id_text(key);
        entry.title = chat.title;
        entry.kind = kind_of(key);
        session.peer_cache.insert_or_assign(entry.id, chat.peer);
        if (const auto last = messages.find(std::pair{key, dialog->top_message});
            last != messages.end()) {
            if (!last->second.text.empty()) entry.last_message = last->second.text;
            entry.last_date = last->second.date;
        }
        entry.unread_count = dialog->unread_count;
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

runtime::Task<app::AppResult<std::vector<DialogEntry>>> list_archive(SessionLock& session,
                                                                     const TitleFilter& filter) {
    tl::messages::getDialogs request;
    request.exclude_pinned = false;
    request.folder_id = kArchiveFolder;
    request.offset_date = 0;
    request.offset_id = 0;
    request.offset_peer = tl::inputPeerEmpty{};
    request.limit = kPageSize;
    request.hash = 0;
    const std::shared_ptr<client::Client> client = session->client;
    auto answer = co_await client->invoke(std::move(request), session.pauses());
    if (!session.holds_session()) co_return fail(app::AppError::telegram("NO_CLIENT"));
    if (!answer) co_return fail(map_tg_error(answer.error()));
    if (const auto* all = answer->get_if<tl::messages::dialogs>()) {
        co_return archive_entries(*session, filter, *all);
    }
    if (const auto* slice = answer->get_if<tl::messages::dialogsSlice>()) {
        co_return archive_entries(*session, filter, *slice);
    }
    co_return std::vector<DialogEntry>{};  // not modified
}

}  // namespace qm::telegram
