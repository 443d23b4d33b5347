#include "mtproto/client/dialogs.hpp"

#include <map>

#include "mtproto/client/message_fields.hpp"
#include "mtproto/tl/api/messages/Dialogs.hpp"
#include "mtproto/tl/api/messages/functions.hpp"

namespace qm::mtproto::client {
namespace {

const tl::Peer& peer_of(const tl::Dialog& dialog) {
    if (const auto* d = dialog.get_if<tl::dialog>()) return d->peer;
    return dialog.get_if<tl::dialogFolder>()->peer;
}

std::int32_t top_of(const tl::Dialog& dialog) {
    if (const auto* d = dialog.get_if<tl::dialog>()) return d->top_message;
    return dialog.get_if<tl::dialogFolder>()->top_message;
}

// One page of the list as the server sent it.
struct DialogPage {
    std::vector<tl::Dialog> dialogs;
    std::vector<tl::Message> messages;
    std::vector<tl::User> users;
    std::vector<tl::Chat> chats;
    bool complete = false;
    std::optional<std::int32_t> count;
};

std::optional<DialogPage> page_of(tl::messages::Dialogs answer) {
    if (const auto* all = answer.get_if<tl::messages::dialogs>()) {
        return DialogPage{all->dialogs, all->messages, all->users, all->chats, true, std::nullopt};
    }
    if (const auto* slice = answer.get_if<tl::messages::dialogsSlice>()) {
        return DialogPage{slice->dialogs, slice->messages, slice->users,
                          slice->chats,   false,           slice->count};
    }
    return std::nullopt;  // dialogsNotModified: nothing to show
}

}  // namespace

const tl::Peer& DialogItem::peer() const {
    return peer_of(dialog);
}

DialogIter::DialogIter(std::shared_ptr<Client> client, runtime::Sleeper* pauses)
    : client_(std::move(client)), pauses_(pauses), offset_peer_(tl::inputPeerEmpty{}) {}

runtime::Task<InvokeResult<std::optional<DialogItem>>> DialogIter::next() {
    while (buffered_.empty() && !exhausted_) {
        if (auto fetched = co_await fetch_page(); !fetched) co_return fail(fetched.error());
    }
    if (buffered_.empty()) co_return std::optional<DialogItem>{};
    DialogItem item = std::move(buffered_.front());
    buffered_.pop_front();
    co_return std::optional<DialogItem>(std::move(item));
}

runtime::Task<InvokeResult<void>> DialogIter::fetch_page() {
    tl::messages::getDialogs request;
    request.exclude_pinned = false;
    // Without a folder Telegram answers with the dialogs of every folder, archived ones too.
    request.folder_id = 0;
    request.offset_date = offset_date_;
    request.offset_id = offset_id_;
    request.offset_peer = offset_peer_;
    request.limit = kPageSize;
    request.hash = 0;
    auto answer = co_await client_->invoke(std::move(request), pauses_);
    if (!answer) co_return fail(std::move(answer).error());
    std::optional<DialogPage> page = page_of(std::move(*answer));
    if (!page) {
        exhausted_ = true;
        co_return InvokeResult<void>{};
    }

    // Where each channel stands, for the update stream (before the page is handed out, so a
    // refused write leaves the walk where it was).
    for (const tl::Dialog& dialog : page->dialogs) {
        const auto* d = dialog.get_if<tl::dialog>();
        if (d == nullptr || !d->pts) continue;
        const auto* channel = d->peer.get_if<tl::peerChannel>();
        if (channel == nullptr) continue;
        auto stored = client_->storage().apply_update_state(
            storage::UpdateStateChange::ChannelPts{channel->channel_id, *d->pts});
        if (!stored) co_return fail(InvocationError::from(stored.error()));
    }

    auto peers = std::make_shared<PeerSet>(page->users, page->chats);
    std::map<std::pair<std::int64_t, std::int32_t>, const tl::Message*> messages;
    for (const tl::Message& message : page->messages) {
        if (auto chat = chat_of(message))
            messages[{peer_key(*chat), message_id(message)}] = &message;
    }
    const tl::Message* last_top = nullptr;
    for (const tl::Dialog& dialog : page->dialogs) {
        const std::int64_t key = peer_key(peer_of(dialog));
        const auto top = messages.find({key, top_of(dialog)});
        const tl::Message* message = top == messages.end() ? nullptr : top->second;
        last_top = message;
        // Pages of a list that changes meanwhile may overlap: each chat is handed out once.
        if (dialog.is<tl::dialog>() && !yielded_.insert(key).second) continue;
        DialogItem item{dialog, std::nullopt, peers};
        if (message != nullptr) item.top_message = *message;
        buffered_.push_back(std::move(item));
    }

    const auto size = static_cast<std::int64_t>(page->dialogs.size());
    received_ += size;
    if (page->complete || size < kPageSize || (page->count && received_ >= *page->count)) {
        exhausted_ = true;
        co_return InvokeResult<void>{};
    }
    const tl::Dialog& last = page->dialogs.back();
    const std::int32_t next_date = last_top != nullptr ? message_date(*last_top) : 0;
    const std::int32_t next_id = top_of(last);
    const std::int64_t next_key = peer_key(peer_of(last));
    if (next_date == offset_date_ && next_id == offset_id_ && next_key == offset_key_) {
        // The same position as before: the server would send the same page again.
        exhausted_ = true;
        co_return InvokeResult<void>{};
    }
    offset_date_ = next_date;
    offset_id_ = next_id;
    offset_key_ = next_key;
    offset_peer_ = input_peer(peer_of(last), *peers, client_->storage());
    co_return InvokeResult<void>{};
}

}  // namespace qm::mtproto::client
