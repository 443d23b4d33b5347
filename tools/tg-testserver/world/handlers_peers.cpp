// People and chats: full info of users, groups and channels, blocking, and leaving a group
// or channel.

#include "mtproto/tl/api/BotInfo.hpp"
#include "mtproto/tl/api/ChatFull.hpp"
#include "mtproto/tl/api/ChatParticipant.hpp"
#include "mtproto/tl/api/ChatParticipants.hpp"
#include "mtproto/tl/api/MessageAction.hpp"
#include "mtproto/tl/api/PeerNotifySettings.hpp"
#include "mtproto/tl/api/PeerSettings.hpp"
#include "mtproto/tl/api/Photo.hpp"
#include "mtproto/tl/api/Update.hpp"
#include "mtproto/tl/api/Updates.hpp"
#include "mtproto/tl/api/UserFull.hpp"
#include "mtproto/tl/api/messages/ChatFull.hpp"
#include "mtproto/tl/api/users/UserFull.hpp"
#include "tg-testserver/world/state.hpp"
#include "tg-testserver/world/tl_peer.hpp"

namespace qm::tg_testserver {

Answer<tl::users::getFullUser> World::Impl::get_full_user(const tl::users::getFullUser& request,
                                                          Call& call) {
    auto user = resolve_user(request.id, call.account);
    if (!user) return user.error();
    const UserRec& rec = users.at(*user);
    tl::userFull full;
    full.blocked = accounts.at(call.account).blocked.contains(*user);
    full.id = *user;
    if (rec.about) full.about = *rec.about;
    full.settings = tl::peerSettings{};
    full.notify_settings = tl::peerNotifySettings{};
    if (*user != call.account) {
        for (const auto& [id, group] : groups) {
            if (group.has(*user) && group.has(call.account)) ++full.common_chats_count;
        }
        for (const auto& [id, channel] : channels) {
            if (channel.members.contains(*user) && channel.members.contains(call.account)) {
                ++full.common_chats_count;
            }
        }
    }
    return tl::users::UserFull(
        tl::users::userFull{std::move(full), {}, {render_user(*user, call.account)}});
}

Answer<tl::users::getUsers> World::Impl::get_users(const tl::users::getUsers& request, Call& call) {
    std::vector<tl::User> out;
    for (const tl::InputUser& input : request.id) {
        if (auto user = resolve_user(input, call.account)) {
            out.push_back(render_user(*user, call.account));
        }
    }
    return out;
}

Answer<tl::messages::getFullChat> World::Impl::get_full_chat(
    const tl::messages::getFullChat& request, Call& call) {
    const auto it = groups.find(request.chat_id);
    if (it == groups.end() ||
        (!it->second.has(call.account) && !it->second.former.contains(call.account))) {
        return rpc_error(400, "CHAT_ID_INVALID");
    }
    const GroupRec& group = it->second;
    tl::chatFull full;
    full.id = group.id;
    full.about = group.about;
    full.notify_settings = tl::peerNotifySettings{};
    Mentions mentions;
    mentions.add(Peer::chat(group.id));
    if (group.participants_hidden || !group.has(call.account)) {
        full.participants = tl::chatParticipantsForbidden{.chat_id = group.id};
    } else {
        tl::chatParticipants participants;
        participants.chat_id = group.id;
        participants.version = group.version;
        for (UserId member : group.members) {
            mentions.users.insert(member);
            if (member == group.creator) {
                participants.participants.emplace_back(
                    tl::chatParticipantCreator{.user_id = member});
            } else {
                participants.participants.emplace_back(tl::chatParticipant{
                    .user_id = member, .inviter_id = group.creator, .date = group.date});
            }
        }
        full.participants = std::move(participants);
    }
    return tl::messages::ChatFull(tl::messages::chatFull{std::move(full),
                                                         render_chats(mentions, call.account),
                                                         render_users(mentions, call.account)});
}

Answer<tl::channels::getFullChannel> World::Impl::get_full_channel(
    const tl::channels::getFullChannel& request, Call& call) {
    auto peer = resolve_channel(request.channel, call.account);
    if (!peer) return peer.error();
    const ChannelRec& channel = channels.at(peer->id);
    if (!channel.members.contains(call.account) && channel.username.empty()) {
        return rpc_error(400, "CHANNEL_PRIVATE");
    }
    const AccountRec& acc = accounts.at(call.account);
    tl::channelFull full;
    full.can_view_participants = true;
    full.id = channel.id;
    full.about = channel.about;
    if (!channel.hide_participants_count) {
        full.participants_count = static_cast<std::int32_t>(channel.members.size());
    }
    if (const auto dialog = acc.dialogs.find(*peer); dialog != acc.dialogs.end()) {
        full.read_inbox_max_id = dialog->second.read_inbox_max_id;
        full.read_outbox_max_id = dialog->second.read_outbox_max_id;
    }
    full.unread_count = unread_count(acc, *peer);
    full.chat_photo = tl::photoEmpty{};
    full.notify_settings = tl::peerNotifySettings{};
    full.pts = channel.log.pts;
    Mentions mentions;
    mentions.add(*peer);
    return tl::messages::ChatFull(
        tl::messages::chatFull{std::move(full), render_chats(mentions, call.account), {}});
}

namespace {

// Blocking is one change of the account's common state: a seq-numbered update for every
// connection of the account, the calling one included.
tl::Updates blocked_update(Peer peer, bool blocked, std::int32_t seq, std::int32_t date) {
    tl::updatePeerBlocked update;
    update.blocked = blocked;
    update.peer_id = tl_peer(peer);
    tl::updates_ out;
    out.updates.emplace_back(update);
    out.date = date;
    out.seq = seq;
    return out;
}

}  // namespace

Answer<tl::contacts::block> World::Impl::block_peer(const tl::contacts::block& request,
                                                    Call& call) {
    auto peer = resolve_peer(request.id, call.account);
    if (!peer) return peer.error();
    if (peer->kind != Peer::Kind::User) return rpc_error(400, "PEER_ID_INVALID");
    if (peer->id == call.account) return rpc_error(400, "CONTACT_ID_INVALID");
    AccountRec& acc = accounts.at(call.account);
    if (acc.blocked.insert(peer->id).second) {
        acc.seq += 1;
        queue_push(call.pushes, acc.user, blocked_update(*peer, true, acc.seq, now()));
    }
    return true;
}

Answer<tl::contacts::unblock> World::Impl::unblock_peer(const tl::contacts::unblock& request,
                                                        Call& call) {
    auto peer = resolve_peer(request.id, call.account);
    if (!peer) return peer.error();
    if (peer->kind != Peer::Kind::User) return rpc_error(400, "PEER_ID_INVALID");
    AccountRec& acc = accounts.at(call.account);
    if (acc.blocked.erase(peer->id) > 0) {
        acc.seq += 1;
        queue_push(call.pushes, acc.user, blocked_update(*peer, false, acc.seq, now()));
    }
    return true;
}

Answer<tl::channels::leaveChannel> World::Impl::leave_channel(
    const tl::channels::leaveChannel& request, Call& call) {
    auto peer = resolve_channel(request.channel, call.account);
    if (!peer) return peer.error();
    ChannelRec& channel = channels.at(peer->id);
    if (!channel.members.contains(call.account)) return rpc_error(400, "USER_NOT_PARTICIPANT");
    channel.members.erase(call.account);
    AccountRec& acc = accounts.at(call.account);
    DialogState& state = acc.dialogs[*peer];
    state.listed = false;
    state.pinned = false;

    acc.seq += 1;
    tl::updates_ updates;
    updates.updates.emplace_back(tl::updateChannel{channel.id});
    Mentions mentions;
    mentions.add(*peer);
    updates.chats = render_chats(mentions, acc.user);
    updates.date = now();
    updates.seq = acc.seq;
    queue_push(call.pushes, acc.user, updates, call.key);
    return tl::Updates(std::move(updates));
}

Answer<tl::messages::deleteChatUser> World::Impl::delete_chat_user(
    const tl::messages::deleteChatUser& request, Call& call) {
    const auto it = groups.find(request.chat_id);
    if (it == groups.end()) return rpc_error(400, "CHAT_ID_INVALID");
    GroupRec& group = it->second;
    if (!group.has(call.account)) {
        // A former member still sees the group, but takes no part in it any more.
        return rpc_error(
            400, group.former.contains(call.account) ? "USER_NOT_PARTICIPANT" : "CHAT_ID_INVALID");
    }
    auto user = resolve_user(request.user_id, call.account);
    if (!user) return user.error();
    if (!group.has(*user)) return rpc_error(400, "USER_NOT_PARTICIPANT");
    if (*user != call.account && group.creator != call.account) {
        return rpc_error(400, "CHAT_ADMIN_REQUIRED");
    }
    // The members, the leaving one included, see the service message; then it is gone.
    const MessageRef ref = store_message({.to = Peer::chat(group.id),
                                          .from = call.account,
                                          .action = tl::messageActionChatDeleteUser{*user}});
    std::erase(group.members, *user);
    group.former.insert(*user);
    group.version += 1;
    announce(call.pushes, ref, false, call.key);
    return new_message_updates(call.account, Peer::chat(group.id), ref.id_for(call.account), false);
}

}  // namespace qm::tg_testserver
