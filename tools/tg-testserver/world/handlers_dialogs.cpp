// The dialog list: pinned dialogs first, then the rest by the date of their last message;
// the main list (folder 0) carries the archive as one dialogFolder entry at its top, the
// archive (folder 1) lists its own dialogs, and a request without a folder gets the
// dialogs of every folder, archived ones included, without a folder entry. Pages continue
// after the dialog named by offset_peer, or else after the position that offset_date /
// offset_id describe.

#include <algorithm>
#include <climits>

#include "mtproto/tl/api/Dialog.hpp"
#include "mtproto/tl/api/Folder.hpp"
#include "mtproto/tl/api/FolderPeer.hpp"
#include "mtproto/tl/api/InputFolderPeer.hpp"
#include "mtproto/tl/api/InputPeer.hpp"
#include "mtproto/tl/api/Update.hpp"
#include "mtproto/tl/api/Updates.hpp"
#include "mtproto/tl/api/messages/Dialogs.hpp"
#include "tg-testserver/world/state.hpp"
#include "tg-testserver/world/tl_peer.hpp"

namespace qm::tg_testserver {
namespace {

constexpr std::int32_t kArchive = 1;
constexpr std::int32_t kMaxDialogs = 100;

struct Entry {
    Peer peer;
    bool folder_entry = false;
    bool pinned = false;
    std::int64_t pin_order = 0;
    std::int32_t date = 0;
    std::int32_t top = 0;
};

}  // namespace

Answer<tl::messages::getDialogs> World::Impl::get_dialogs(const tl::messages::getDialogs& request,
                                                          Call& call) {
    const AccountRec& acc = accounts.at(call.account);
    const std::optional<std::int32_t> folder =
        request.folder_id ? std::optional(*request.folder_id) : std::nullopt;
    if (folder && *folder != 0 && *folder != kArchive) return rpc_error(400, "FOLDER_ID_INVALID");

    // The dialogs of one folder, or of every folder.
    auto entries_of = [&](std::optional<std::int32_t> wanted) {
        std::vector<Entry> list;
        for (const auto& [peer, state] : acc.dialogs) {
            if (!state.listed || (wanted && state.folder != *wanted)) continue;
            Entry entry{peer, false, state.pinned, state.pin_order, state.date, 0};
            const MessageLog* log = log_of(acc.user, peer);
            entry.top = log != nullptr ? log->top_message(peer) : 0;
            if (entry.top != 0) entry.date = log->messages.at(entry.top).date;
            list.push_back(entry);
        }
        std::sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
            if (a.pinned != b.pinned) return a.pinned;
            if (a.pinned) return a.pin_order < b.pin_order;
            if (a.date != b.date) return a.date > b.date;
            if (a.top != b.top) return a.top > b.top;
            return b.peer < a.peer;
        });
        return list;
    };

    std::vector<Entry> list = entries_of(folder);
    if (folder == 0) {
        const std::vector<Entry> archived = entries_of(kArchive);
        if (!archived.empty()) {
            Entry entry = archived.front();
            entry.folder_entry = true;
            entry.pinned = true;
            list.insert(list.begin(), entry);
        }
    }
    if (request.exclude_pinned) std::erase_if(list, [](const Entry& e) { return e.pinned; });

    std::size_t start = 0;
    bool found = false;
    if (!request.offset_peer.is<tl::inputPeerEmpty>()) {
        auto peer = resolve_peer(request.offset_peer, acc.user);
        if (!peer) return rpc_error(400, "OFFSET_PEER_ID_INVALID");
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list[i].folder_entry && list[i].peer == *peer) {
                start = i + 1;
                found = true;
                break;
            }
        }
    }
    if (!found && (request.offset_date != 0 || request.offset_id != 0)) {
        const std::int32_t date = request.offset_date != 0 ? request.offset_date : INT_MAX;
        const std::int32_t id = request.offset_id != 0 ? request.offset_id : INT_MAX;
        start = list.size();
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Entry& e = list[i];
            if (!e.pinned && (e.date < date || (e.date == date && e.top < id))) {
                start = i;
                break;
            }
        }
    }
    const std::int32_t limit =
        request.limit <= 0 || request.limit > kMaxDialogs ? kMaxDialogs : request.limit;
    const std::size_t end = std::min(list.size(), start + static_cast<std::size_t>(limit));

    std::vector<tl::Dialog> dialogs;
    std::vector<tl::Message> messages;
    Mentions mentions;
    for (std::size_t i = start; i < end; ++i) {
        const Entry& e = list[i];
        mentions.add(e.peer);
        if (e.folder_entry) {
            tl::dialogFolder entry;
            entry.pinned = true;
            entry.folder = tl::folder{.id = kArchive, .title = "Archived Chats"};
            entry.peer = tl_peer(e.peer);
            entry.top_message = e.top;
            for (const auto& [peer, state] : acc.dialogs) {
                if (!state.listed || state.folder != kArchive) continue;
                const std::int32_t unread = unread_count(acc, peer);
                if (unread > 0) ++entry.unread_unmuted_peers_count;
                entry.unread_unmuted_messages_count += unread;
            }
            dialogs.emplace_back(std::move(entry));
        } else {
            dialogs.push_back(render_dialog(acc, e.peer));
        }
        if (e.top != 0) {
            const StoredMessage& top = log_of(acc.user, e.peer)->messages.at(e.top);
            mentions.add(top);
            messages.push_back(render_message(top, acc.user, e.peer.kind == Peer::Kind::Channel));
        }
    }
    std::vector<tl::Chat> chats = render_chats(mentions, acc.user);
    std::vector<tl::User> users_out = render_users(mentions, acc.user);
    if (start == 0 && end == list.size()) {
        return tl::messages::Dialogs(tl::messages::dialogs{std::move(dialogs), std::move(messages),
                                                           std::move(chats), std::move(users_out)});
    }
    return tl::messages::Dialogs(
        tl::messages::dialogsSlice{static_cast<std::int32_t>(list.size()), std::move(dialogs),
                                   std::move(messages), std::move(chats), std::move(users_out)});
}

Answer<tl::folders::editPeerFolders> World::Impl::edit_peer_folders(
    const tl::folders::editPeerFolders& request, Call& call) {
    AccountRec& acc = accounts.at(call.account);
    std::vector<std::pair<Peer, std::int32_t>> moves;
    for (const tl::InputFolderPeer& item : request.folder_peers) {
        const auto* folder_peer = item.get_if<tl::inputFolderPeer>();
        if (folder_peer == nullptr) return rpc_error(400, "INPUT_CONSTRUCTOR_INVALID");
        auto peer = resolve_peer(folder_peer->peer, acc.user);
        if (!peer) return peer.error();
        if (folder_peer->folder_id != 0 && folder_peer->folder_id != kArchive) {
            return rpc_error(400, "FOLDER_ID_INVALID");
        }
        moves.emplace_back(*peer, folder_peer->folder_id);
    }
    if (moves.empty()) return rpc_error(400, "FOLDER_PEERS_EMPTY");

    tl::updateFolderPeers update;
    Mentions mentions;
    for (const auto& [peer, folder] : moves) {
        acc.dialogs[peer].folder = folder;
        update.folder_peers.emplace_back(tl::folderPeer{tl_peer(peer), folder});
        mentions.add(peer);
    }
    const auto count = static_cast<std::int32_t>(moves.size());
    acc.box.pts += count;
    update.pts = acc.box.pts;
    update.pts_count = count;
    acc.box.events.push_back(PtsEvent{acc.box.pts, count, PtsEvent::Kind::Other, 0, update});

    tl::updates_ updates;
    updates.updates.emplace_back(update);
    updates.users = render_users(mentions, acc.user);
    updates.chats = render_chats(mentions, acc.user);
    updates.date = now();
    queue_push(call.pushes, acc.user, updates, call.key);
    return tl::Updates(std::move(updates));
}

}  // namespace qm::tg_testserver
