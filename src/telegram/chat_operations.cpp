#include "telegram/chat_operations.hpp"

#include <limits>

#include "mtproto/tl/api/InputFolderPeer.hpp"
#include "mtproto/tl/api/InputUser.hpp"
#include "mtproto/tl/api/Updates.hpp"
#include "mtproto/tl/api/channels/functions.hpp"
#include "mtproto/tl/api/contacts/functions.hpp"
#include "mtproto/tl/api/folders/functions.hpp"
#include "mtproto/tl/api/messages/AffectedHistory.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "telegram/folders.hpp"
#include "telegram/map_tg_error.hpp"

namespace qm::telegram {

namespace client = mtproto::client;
using nlohmann::ordered_json;

namespace {

// Null for a request that went through; its answer is dropped.
template <class T>
app::CommandResult done(const client::InvokeResult<T>& answer) {
    if (!answer) return fail(map_tg_error(answer.error()));
    return ordered_json(nullptr);
}

// Telegram deletes a long history in batches: an answer with a positive offset means that
// messages remain and the same request must be sent again. Answering after the first batch
// would report a chat as deleted that still holds messages. The offset shrinks from batch
// to batch; one that does not ends the loop rather than ask forever.
runtime::Task<app::CommandResult> delete_history(const ResolvedChat& chat, bool for_everyone) {
    std::int32_t remaining = std::numeric_limits<std::int32_t>::max();
    for (;;) {
        tl::messages::deleteHistory request;
        request.just_clear = false;
        request.revoke = for_everyone;
        request.peer = input_peer(chat.peer);
        request.max_id = 0;
        auto answer = co_await chat.client->invoke(std::move(request));
        if (!answer) co_return fail(map_tg_error(answer.error()));
        const auto* affected = answer->get_if<tl::messages::affectedHistory>();
        if (affected == nullptr || affected->offset <= 0 || affected->offset >= remaining) {
            co_return ordered_json(nullptr);
        }
        remaining = affected->offset;
    }
}

// Leaving a basic group keeps its dialog in the list, with the service message of the
// leave; deleting the history afterwards removes it, as it does for a private chat. A group
// left before answers the leave with USER_NOT_PARTICIPANT and only needs the deletion, so
// deleting it again clears what an interrupted deletion left behind.
runtime::Task<app::CommandResult> leave_group(const ResolvedChat& chat) {
    tl::messages::deleteChatUser request;
    request.revoke_history = false;
    request.chat_id = -chat.peer.key;
    request.user_id = tl::inputUserSelf{};
    auto left = co_await chat.client->invoke(std::move(request));
    if (!left && !left.error().is("USER_NOT_PARTICIPANT")) {
        co_return fail(map_tg_error(left.error()));
    }
    co_return co_await delete_history(chat, false);
}

runtime::Task<app::CommandResult> leave_or_clear(const ResolvedChat& chat, bool for_everyone) {
    switch (chat_kind(chat.peer.key).value_or(ChatKind::User)) {
        case ChatKind::User:
            co_return co_await delete_history(chat, for_everyone);
        case ChatKind::Group:
            co_return co_await leave_group(chat);
        case ChatKind::Channel: {
            tl::channels::leaveChannel request;
            request.channel = input_channel(chat.peer);
            co_return done(co_await chat.client->invoke(std::move(request)));
        }
    }
    co_return ordered_json(nullptr);
}

runtime::Task<void> forget_chat(TelegramState& state, const std::string& chat_id) {
    auto slot = co_await state.session.lock();
    if (!slot->has_value()) co_return;  // logged out meanwhile: nothing to forget
    (*slot)->peer_cache.erase(chat_id);
    (*slot)->photo_locations.erase(chat_id);
}

}  // namespace

runtime::Task<app::CommandResult> tg_set_archived(TelegramAccess access, std::string chat_id,
                                                  bool archived) {
    auto chat = co_await chat_prologue(access, chat_id);
    if (!chat) co_return fail(std::move(chat).error());
    tl::inputFolderPeer folder_peer;
    folder_peer.peer = input_peer(chat->peer);
    folder_peer.folder_id = archived ? kArchiveFolder : kMainFolder;
    tl::folders::editPeerFolders request;
    request.folder_peers.emplace_back(std::move(folder_peer));
    co_return done(co_await chat->client->invoke(std::move(request)));
}

runtime::Task<app::CommandResult> tg_set_blocked(TelegramAccess access, std::string chat_id,
                                                 bool blocked) {
    auto chat = co_await chat_prologue(access, chat_id);
    if (!chat) co_return fail(std::move(chat).error());
    if (chat_kind(chat->peer.key) != ChatKind::User) {
        co_return fail(app::AppError::telegram("NOT_A_USER"));
    }
    // Telegram's Bool answer is not examined: blocking someone already blocked is no failure.
    if (blocked) {
        tl::contacts::block request;
        request.my_stories_from = false;
        request.id = input_peer(chat->peer);
        co_return done(co_await chat->client->invoke(std::move(request)));
    }
    tl::contacts::unblock request;
    request.my_stories_from = false;
    request.id = input_peer(chat->peer);
    co_return done(co_await chat->client->invoke(std::move(request)));
}

runtime::Task<app::CommandResult> tg_delete_chat(TelegramAccess access, std::string chat_id,
                                                 bool for_everyone) {
    auto chat = co_await chat_prologue(access, chat_id);
    if (!chat) co_return fail(std::move(chat).error());
    app::CommandResult result = co_await leave_or_clear(*chat, for_everyone);
    if (result) co_await forget_chat(access.telegram, chat_id);
    co_return result;
}

}  // namespace qm::telegram
