#include "telegram/updates_listener.hpp"

#include <boost/asio/co_spawn.hpp>

#include "mtproto/client/update_stream.hpp"
#include "telegram/message_summary.hpp"
#include "telegram/peer_cache.hpp"

namespace qm::telegram {

namespace client = mtproto::client;

namespace {

constexpr runtime::Duration kPauseAfterError = std::chrono::seconds(2);

runtime::Task<void> listen(std::shared_ptr<client::Client> tg,
                           std::shared_ptr<runtime::EventSink> target,
                           std::shared_ptr<ListenerControl> control) {
    client::UpdateStreamSettings settings;
    settings.catch_up = false;
    settings.queue_limit = 100;
    auto opened = client::UpdateStream::open(co_await boost::asio::this_coro::executor, tg,
                                             std::move(settings));
    // The session store failed: nothing to listen with.
    if (!opened) co_return;
    const std::unique_ptr<client::UpdateStream> stream = std::move(*opened);
    const client::PeerSet none;
    while (!control->stopped()) {
        auto next = co_await stream->next();
        if (!next) {
            co_await tg->sleeper().sleep(kPauseAfterError);
            continue;
        }
        // The client shut down.
        if (!*next) break;
        const mtproto::tl::Message* message = (*next)->message();
        if (message == nullptr || !target) continue;
        const client::PeerSet& peers = (*next)->peers ? *(*next)->peers : none;
        control->emit(*target, new_message_event(*message, peers));
    }
}

}  // namespace

nlohmann::ordered_json new_message_event(const mtproto::tl::Message& message,
                                         const client::PeerSet& peers) {
    const mtproto::tl::Peer* chat = nullptr;
    if (const auto* m = message.get_if<mtproto::tl::message>()) chat = &m->peer_id;
    if (const auto* m = message.get_if<mtproto::tl::messageService>()) chat = &m->peer_id;
    const auto* empty = message.get_if<mtproto::tl::messageEmpty>();
    if (empty != nullptr && empty->peer_id) chat = &*empty->peer_id;

    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["chatId"] = chat_id_text(chat != nullptr ? chat_id_of(*chat) : 0);
    const DeliveredPeers delivered(peers.users(), peers.chats());
    payload["message"] = write_message_record(message_record(message, delivered));
    return payload;
}

void ListenerControl::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
}

bool ListenerControl::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void ListenerControl::emit(runtime::EventSink& target, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    try {
        target.emit(kNewMessageEvent, payload);
    } catch (...) {
        // A failed emit is not retried; the listener goes on.
    }
}

std::shared_ptr<ListenerControl> start_updates_listener(
    runtime::Executor executor, std::shared_ptr<client::Client> client,
    std::shared_ptr<runtime::EventSink> target) {
    auto control = std::make_shared<ListenerControl>();
    boost::asio::co_spawn(std::move(executor),
                          listen(std::move(client), std::move(target), control),
                          [](std::exception_ptr) {});
    return control;
}

}  // namespace qm::telegram
