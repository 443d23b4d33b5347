#include "telegram/chat_history.hpp"

#include "mtproto/client/history.hpp"
#include "mtproto/tl/api/channels/functions.hpp"
#include "mtproto/tl/api/messages/AffectedMessages.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "telegram/map_tg_error.hpp"
#include "telegram/message_summary.hpp"

namespace qm::telegram {

namespace client = mtproto::client;
using nlohmann::ordered_json;

namespace {

// Marks every message of the chat read. Its outcome does not matter: the history is read
// either way.
runtime::Task<void> mark_read(const ResolvedChat& chat) {
    if (chat_kind(chat.peer.key) == ChatKind::Channel) {
        tl::channels::readHistory request;
        request.channel = input_channel(chat.peer);
        request.max_id = 0;
        (void)co_await chat.client->invoke(std::move(request));
    } else {
        tl::messages::readHistory request;
        request.peer = input_peer(chat.peer);
        request.max_id = 0;
        (void)co_await chat.client->invoke(std::move(request));
    }
}

}  // namespace

runtime::Task<app::CommandResult> tg_history(TelegramAccess access, std::string chat_id,
                                             std::optional<std::uint32_t> limit) {
    auto chat = co_await chat_prologue(access, chat_id);
    if (!chat) co_return fail(std::move(chat).error());
    co_await mark_read(*chat);

    client::HistoryIter history(chat->client, input_peer(chat->peer),
                                limit.value_or(kDefaultHistoryLimit));
    ordered_json out = ordered_json::array();
    // One naming table per page: the messages of a page share its users and chats.
    client::SharedPeers page;
    DeliveredPeers peers;
    for (;;) {
        auto next = co_await history.next();
        if (!next) co_return fail(map_tg_error(next.error()));
        if (!*next) break;
        const client::HistoryItem& item = **next;
        if (item.peers != page) {
            page = item.peers;
            peers = DeliveredPeers(page->users(), page->chats());
        }
        out.push_back(write_message_record(message_record(item.message, peers)));
    }
    co_return out;
}

}  // namespace qm::telegram
