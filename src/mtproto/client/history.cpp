#include "mtproto/client/history.hpp"

#include <algorithm>

#include "mtproto/client/message_fields.hpp"
#include "mtproto/tl/api/messages/Messages.hpp"
#include "mtproto/tl/api/messages/functions.hpp"

namespace qm::mtproto::client {
namespace {

struct HistoryPage {
    std::vector<tl::Message> messages;
    std::vector<tl::User> users;
    std::vector<tl::Chat> chats;
    bool complete = false;
    std::optional<std::int32_t> count;
};

HistoryPage page_of(const tl::messages::Messages& answer) {
    if (const auto* all = answer.get_if<tl::messages::messages>()) {
        return HistoryPage{all->messages, all->users, all->chats, true, std::nullopt};
    }
    if (const auto* slice = answer.get_if<tl::messages::messagesSlice>()) {
        return HistoryPage{slice->messages, slice->users, slice->chats, false, slice->count};
    }
    if (const auto* channel = answer.get_if<tl::messages::channelMessages>()) {
        return HistoryPage{channel->messages, channel->users, channel->chats, false,
                           channel->count};
    }
    return HistoryPage{{}, {}, {}, true, std::nullopt};  // messagesNotModified
}

}  // namespace

HistoryIter::HistoryIter(std::shared_ptr<Client> client, tl::InputPeer peer, std::uint64_t limit)
    : client_(std::move(client)), peer_(std::move(peer)), missing_(limit) {}

runtime::Task<InvokeResult<std::optional<HistoryItem>>> HistoryIter::next() {
    while (buffered_.empty() && !exhausted_ && missing_ > 0) {
        if (auto fetched = co_await fetch_page(); !fetched) co_return fail(fetched.error());
    }
    if (buffered_.empty()) co_return std::optional<HistoryItem>{};
    HistoryItem item = std::move(buffered_.front());
    buffered_.pop_front();
    co_return std::optional<HistoryItem>(std::move(item));
}

runtime::Task<InvokeResult<void>> HistoryIter::fetch_page() {
    const auto asked = static_cast<std::int32_t>(
        std::min<std::uint64_t>(missing_, static_cast<std::uint64_t>(kPageSize)));
    tl::messages::getHistory request;
    request.peer = peer_;
    request.offset_id = offset_id_;
    request.offset_date = 0;
    request.add_offset = 0;
    request.limit = asked;
    request.max_id = 0;
    request.min_id = 0;
    request.hash = 0;
    auto answer = co_await client_->invoke(std::move(request));
    if (!answer) co_return fail(std::move(answer).error());
    HistoryPage page = page_of(*answer);

    // A server that sends more than asked for still gets no more than the limit from here.
    if (page.messages.size() > static_cast<std::size_t>(asked)) page.messages.resize(asked);
    const auto size = static_cast<std::int32_t>(page.messages.size());
    auto peers = std::make_shared<PeerSet>(std::move(page.users), std::move(page.chats));
    std::int32_t oldest = 0;
    for (tl::Message& message : page.messages) {
        const std::int32_t id = message_id(message);
        if (id > 0 && (oldest == 0 || id < oldest)) oldest = id;
        buffered_.push_back(HistoryItem{std::move(message), peers});
    }
    missing_ -= static_cast<std::uint64_t>(size);
    received_ += size;
    // The next page starts below the oldest message; without one there is nothing older.
    if (page.complete || size < asked || oldest == 0 || (page.count && received_ >= *page.count) ||
        (offset_id_ != 0 && oldest >= offset_id_)) {
        exhausted_ = true;
    }
    offset_id_ = oldest;
    co_return InvokeResult<void>{};
}

}  // namespace qm::mtproto::client
