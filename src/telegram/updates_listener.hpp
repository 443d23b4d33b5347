#pragma once
// The updates listener: one task per client, the only place where the program reacts to
// Telegram without a command. It reads the client's update stream (catch-up off, so
// nothing from before the start is replayed; at most 100 updates queued) and turns every
// new or edited message, in any chat, into the page's event
//
//   "tg://new-message"  {"chatId":"<chat id>","message":<MessageRecord>}
//
// through the event target it was started with (none: messages are dropped, the stream
// goes on). A failure of the stream costs a pause of 2 seconds before it is asked again;
// every other update is ignored. It never takes the session lock and never writes the
// session store.
//
// It ends with its session: after ListenerControl::stop() it emits nothing more, and it
// leaves once the client shuts down (the stream ends then).

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "mtproto/client/client.hpp"
#include "mtproto/client/peer_set.hpp"
#include "mtproto/tl/api/Message.hpp"
#include "runtime/invocation.hpp"
#include "runtime/task.hpp"

namespace qm::telegram {

inline constexpr const char* kNewMessageEvent = "tg://new-message";

// The payload of the event for one message and the users and chats delivered with it.
nlohmann::ordered_json new_message_event(const mtproto::tl::Message& message,
                                         const mtproto::client::PeerSet& peers);

// What the session keeps of its running listener.
class ListenerControl {
  public:
    // Nothing is emitted once this returns.
    void stop();
    bool stopped() const;
    // Emits the event unless stopped; stopping waits for an emit under way.
    void emit(runtime::EventSink& target, const nlohmann::ordered_json& payload);

  private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
};

// Starts the listener of `client` as its own task; `target` may be null.
std::shared_ptr<ListenerControl> start_updates_listener(
    runtime::Executor executor, std::shared_ptr<mtproto::client::Client> client,
    std::shared_ptr<runtime::EventSink> target);

}  // namespace qm::telegram
