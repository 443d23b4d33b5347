#include "telegram/dialog_list.hpp"

#include "mtproto/client/dialogs.hpp"
#include "mtproto/client/message_fields.hpp"
#include "mtproto/tl/api/Chat.hpp"
#include "mtproto/tl/api/ChatPhoto.hpp"
#include "mtproto/tl/api/Dialog.hpp"
#include "mtproto/tl/api/User.hpp"
#include "mtproto/tl/api/UserProfilePhoto.hpp"
#include "telegram/map_tg_error.hpp"
#include "telegram/message_summary.hpp"
#include "util/unicode_lower.hpp"
#include "util/unicode_trim.hpp"

namespace qm::telegram {

namespace client = mtproto::client;
using nlohmann::ordered_json;

namespace {

// A main listing shows at most this many chats; a search gives up at the first
// non-matching dialog once more than kSearchBound dialogs have been read.
constexpr std::size_t kMaxEntries = 100;
constexpr std::int64_t kSearchBound = 500;

// What the main list shows of the chat object a dialog names (none when the page lacks it).
struct ChatFacts {
    std::string title;
    std::string_view kind;
    std::int64_t access_hash = 0;
    // The current profile photo: its id and the DC that serves it.
    std::optional<std::pair<std::int64_t, std::int32_t>> photo;
};

template <class Photo>
std::optional<std::pair<std::int64_t, std::int32_t>> photo_of(const Photo* photo) {
    if (photo == nullptr) return std::nullopt;
    return std::pair{photo->photo_id, photo->dc_id};
}

ChatFacts user_facts(const tl::User* object) {
    ChatFacts facts{"", "user", 0, std::nullopt};
    const auto* user = object != nullptr ? object->get_if<tl::user>() : nullptr;
    if (user == nullptr) return facts;
    facts.title = user->first_name.value_or("");
    facts.access_hash = user->access_hash.value_or(0);
    if (user->photo) facts.photo = photo_of(user->photo->get_if<tl::userProfilePhoto>());
    return facts;
}

ChatFacts chat_facts(const tl::Peer& peer, const tl::Chat* object) {
    // Without its object a channel's broadcast flag is unknown, so it counts as a group.
    ChatFacts facts{"", "group", 0, std::nullopt};
    if (object == nullptr) return facts;
    if (const auto* chat = object->get_if<tl::chat>()) {
        facts.title = chat->title;
        facts.photo = photo_of(chat->photo.get_if<tl::chatPhoto>());
    } else if (const auto* chat = object->get_if<tl::chatForbidden>()) {
        facts.title = chat->title;
    } else if (const auto* channel = object->get_if<tl::channel>()) {
        facts.title = channel->title;
        facts.kind = channel->broadcast ? "channel" : "group";
        facts.access_hash = channel->access_hash.value_or(0);
        facts.photo = photo_of(channel->photo.get_if<tl::chatPhoto>());
    } else if (const auto* channel = object->get_if<tl::channelForbidden>()) {
        facts.title = channel->title;
        facts.kind = channel->broadcast ? "channel" : "group";
        facts.access_hash = channel->access_hash;
    }
    if (!peer.is<tl::peerChannel>()) facts.access_hash = 0;
    return facts;
}

ChatFacts facts_of(const client::DialogItem& item) {
    const client::PeerSet::Found object = item.object();
    if (item.peer().is<tl::peerUser>()) {
        const auto* const* user = std::get_if<const tl::User*>(&object);
        return user_facts(user != nullptr ? *user : nullptr);
    }
    const auto* const* chat = std::get_if<const tl::Chat*>(&object);
    return chat_facts(item.peer(), chat != nullptr ? *chat : nullptr);
}

// Where the chat's small profile photo can be downloaded, when the chat can be named: a
// peer that the page gives without a usable access hash is named by the one the session
// store learnt; with neither there is no location.
std::optional<PhotoLocation> photo_location(const client::DialogItem& item, const ChatFacts& facts,
                                            client::Client& client) {
    if (!facts.photo) return std::nullopt;
    tl::InputPeer peer = client::input_peer(item.peer(), *item.peers, client.storage());
    if (const auto* user = peer.get_if<tl::inputPeerUser>(); user && user->access_hash == 0) {
        return std::nullopt;
    }
    if (const auto* channel = peer.get_if<tl::inputPeerChannel>();
        channel && channel->access_hash == 0) {
        return std::nullopt;
    }
    if (peer.is<tl::inputPeerEmpty>()) return std::nullopt;
    tl::inputPeerPhotoFileLocation location;
    location.big = false;
    location.peer = std::move(peer);
    location.photo_id = facts.photo->first;
    return PhotoLocation{std::move(location), facts.photo->second};
}

runtime::Task<app::AppResult<std::vector<DialogEntry>>> list_main(SessionLock& session,
                                                                  const TitleFilter& filter) {
    // The tables are built aside and take the place of the old ones when the walk ends,
    // however it ends: a command that runs while a page's flood wait has let the lock go
    // finds the tables of the listing before, whole.
    PeerCache peers;
    PhotoLocationMap photos;
    const auto install = [&session, &peers, &photos] {
        session->peer_cache = std::move(peers);
        session->photo_locations = std::move(photos);
    };
    const std::shared_ptr<client::Client> client = session->client;
    std::vector<DialogEntry> entries;
    std::int64_t read = 0;
    client::DialogIter dialogs(client, session.pauses());
    while (entries.size() < kMaxEntries) {
        auto next = co_await dialogs.next();
        if (!session.holds_session()) co_return fail(app::AppError::telegram("NO_CLIENT"));
        if (!next) {
            install();
            co_return fail(map_tg_error(next.error()));
        }
        if (!*next) break;
        const client::DialogItem& item = **next;
        // The archive has its own list; its folder entry is no chat of this one.
        if (item.dialog.is<tl::dialogFolder>()) continue;
        ++read;
        ChatFacts facts = facts_of(item);
        if (!filter.matches(facts.title)) {
            if (read > kSearchBound) break;
            continue;
        }
        const std::int64_t key = client::peer_key(item.peer());
        DialogEntry entry;
        entry.id = chat_id_text(key);
        entry.title = std::move(facts.title);
        entry.kind = facts.kind;
        peers.insert_or_assign(entry.id, PeerRef{key, facts.access_hash});
        if (auto location = photo_location(item, facts, *client)) {
            photos.insert_or_assign(entry.id, std::move(*location));
        }
        if (item.top_message) {
            entry.last_message = message_summary(*item.top_message).preview;
            entry.last_date = client::message_date(*item.top_message);
        }
        entry.unread_count = item.dialog.get_if<tl::dialog>()->unread_count;
        entries.push_back(std::move(entry));
    }
    install();
    co_return entries;
}

}  // namespace

ordered_json write_dialog_entry(const DialogEntry& entry) {
    ordered_json out = ordered_json::object();
    out["id"] = entry.id;
    out["title"] = entry.title;
    out["kind"] = entry.kind;
    out["lastMessage"] = entry.last_message ? ordered_json(*entry.last_message) : nullptr;
    out["lastDate"] = entry.last_date;
    out["unreadCount"] = entry.unread_count;
    return out;
}

TitleFilter::TitleFilter(std::string_view query)
    : needle_(util::to_lower(util::trim_white_space(query))) {}

bool TitleFilter::matches(std::string_view title) const {
    return needle_.empty() || util::to_lower(title).find(needle_) != std::string::npos;
}

runtime::Task<app::AppResult<std::vector<DialogEntry>>> list_dialogs(TelegramAccess access,
                                                                     std::string query,
                                                                     bool archived) {
    auto ready = co_await prepare_client(access);
    if (!ready) co_return fail(std::move(ready).error());
    // Held until the listing returns, except while a request sleeps out a pause.
    auto session = co_await lock_session(access.telegram, Needs::Login);
    if (!session) co_return fail(std::move(session).error());
    const TitleFilter filter(query);
    if (archived) co_return co_await list_archive(*session, filter);
    co_return co_await list_main(*session, filter);
}

runtime::Task<app::CommandResult> tg_list_dialogs(TelegramAccess access, std::string query,
                                                  std::optional<bool> archived) {
    auto entries = co_await list_dialogs(access, std::move(query), archived.value_or(false));
    if (!entries) co_return fail(std::move(entries).error());
    ordered_json out = ordered_json::array();
    for (const DialogEntry& entry : *entries) out.push_back(write_dialog_entry(entry));
    co_return out;
}

}  // namespace qm::telegram
