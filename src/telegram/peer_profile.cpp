#include "telegram/peer_profile.hpp"

#include "mtproto/tl/api/ChatFull.hpp"
#include "mtproto/tl/api/ChatParticipants.hpp"
#include "mtproto/tl/api/InputUser.hpp"
#include "mtproto/tl/api/User.hpp"
#include "mtproto/tl/api/UserFull.hpp"
#include "mtproto/tl/api/channels/functions.hpp"
#include "mtproto/tl/api/messages/ChatFull.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "mtproto/tl/api/users/UserFull.hpp"
#include "mtproto/tl/api/users/functions.hpp"
#include "telegram/map_tg_error.hpp"
#include "util/unicode_trim.hpp"

namespace qm::telegram {

namespace client = mtproto::client;
using nlohmann::ordered_json;

namespace {

struct Profile {
    std::string_view kind;
    std::optional<std::string> name;
    std::optional<std::string> username;
    std::optional<std::string> phone;
    std::optional<std::string> bio;
    bool blocked = false;
    std::int32_t common_chats = 0;
    std::optional<std::int32_t> members;
};

ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json write_profile(const Profile& profile) {
    ordered_json out = ordered_json::object();
    out["kind"] = profile.kind;
    out["name"] = text_or_null(profile.name);
    out["username"] = text_or_null(profile.username);
    out["phone"] = text_or_null(profile.phone);
    out["bio"] = text_or_null(profile.bio);
    out["blocked"] = profile.blocked;
    out["commonChats"] = profile.common_chats;
    out["members"] = profile.members ? ordered_json(*profile.members) : ordered_json(nullptr);
    return out;
}

std::optional<std::string> optional_text(const tl::Opt<std::string>& text) {
    if (!text) return std::nullopt;
    return *text;
}

Profile user_profile(const tl::users::UserFull& boxed) {
    Profile profile;
    profile.kind = "user";
    const auto* answer_if = boxed.get_if<tl::users::userFull>();
    if (answer_if == nullptr) return profile;
    const tl::users::userFull& answer = *answer_if;
    // The first user of the answer is the one asked about; its id is not compared.
    const auto* user = answer.users.empty() ? nullptr : answer.users.front().get_if<tl::user>();
    if (user != nullptr) {
        const std::string joined =
            user->first_name.value_or("") + " " + user->last_name.value_or("");
        const std::string_view name = util::trim_white_space(joined);
        if (!name.empty()) profile.name = std::string(name);
        profile.username = optional_text(user->username);
        profile.phone = optional_text(user->phone);
    }
    if (const auto* full = answer.full_user.get_if<tl::userFull>()) {
        profile.bio = optional_text(full->about);
        profile.blocked = full->blocked;
        profile.common_chats = full->common_chats_count;
    }
    return profile;
}

std::optional<std::string> description(const std::string& about) {
    if (about.empty()) return std::nullopt;
    return about;
}

// A group's or channel's bio and members, read by whichever full-info object came back.
Profile chat_profile(std::string_view kind, const tl::messages::ChatFull& boxed) {
    Profile profile;
    profile.kind = kind;
    const auto* answer = boxed.get_if<tl::messages::chatFull>();
    if (answer == nullptr) return profile;
    if (const auto* chat = answer->full_chat.get_if<tl::chatFull>()) {
        profile.bio = description(chat->about);
        if (const auto* list = chat->participants.get_if<tl::chatParticipants>()) {
            profile.members = static_cast<std::int32_t>(list->participants.size());
        }
    } else if (const auto* channel = answer->full_chat.get_if<tl::channelFull>()) {
        profile.bio = description(channel->about);
        if (channel->participants_count) profile.members = *channel->participants_count;
    }
    return profile;
}

app::CommandResult user_answer(const client::InvokeResult<tl::users::UserFull>& answer) {
    if (!answer) return fail(map_tg_error(answer.error()));
    return write_profile(user_profile(*answer));
}

app::CommandResult chat_answer(std::string_view kind,
                               const client::InvokeResult<tl::messages::ChatFull>& answer) {
    if (!answer) return fail(map_tg_error(answer.error()));
    return write_profile(chat_profile(kind, *answer));
}

}  // namespace

runtime::Task<app::CommandResult> tg_peer_profile(TelegramAccess access, std::string chat_id) {
    auto chat = co_await chat_prologue(access, chat_id);
    if (!chat) co_return fail(std::move(chat).error());
    const PeerRef& peer = chat->peer;
    switch (chat_kind(peer.key).value_or(ChatKind::User)) {
        case ChatKind::User: {
            tl::users::getFullUser request;
            request.id = tl::inputUser{peer.key, peer.access_hash};
            co_return user_answer(co_await chat->client->invoke(std::move(request)));
        }
        case ChatKind::Group: {
            tl::messages::getFullChat request;
            request.chat_id = -peer.key;
            co_return chat_answer("group", co_await chat->client->invoke(std::move(request)));
        }
        case ChatKind::Channel: {
            tl::channels::getFullChannel request;
            request.channel = input_channel(peer);
            co_return chat_answer("channel", co_await chat->client->invoke(std::move(request)));
        }
    }
    co_return ordered_json(nullptr);  // not reached: every kind is handled above
}

}  // namespace qm::telegram
