#pragma once
// Native side of the page bridge. The page posts JSON texts
// {"cmd", "callback", "error", "args"}; shell commands ("plugin:…") are checked
// against the access table and handed to their plugin, every other name goes to the
// application's dispatcher. Answers, events and channel messages are queued to the
// main thread and handed to the page in batches as calls of its callbacks.
//
// Everything here runs on the main thread except Responder, EventSink and Channel
// methods, which may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/access_table.hpp"
#include "runtime/invocation.hpp"
#include "shell/main_queue.hpp"
#include "shell/plugin.hpp"
#include "util/result.hpp"

namespace qm::shell {

using CommandDispatcher = std::function<bool(runtime::Invocation)>;
using CallbackId = std::uint32_t;
// Counts committed documents; answers for an earlier document are dropped.
using PageId = std::uint64_t;

struct BridgeMessage {
    std::string cmd;
    CallbackId callback = 0;
    CallbackId error = 0;
    nlohmann::json args;  // an object; {} when the page sent none
};

// A message the bridge cannot act on. It is still answered, with an error record,
// when the page's error callback can be read from it; otherwise nobody waits for it.
struct UnreadableMessage {
    std::optional<CallbackId> error;
    std::string reason;
};

// Reads a message, its nesting bounded (util::kMaxJsonDepth levels).
Result<BridgeMessage, UnreadableMessage> parse_bridge_message(std::string_view text);

// The refusal of an unreadable message: the application's error record of a failed
// local step (code "UNKNOWN", detail "INVALID_MESSAGE:<reason>").
nlohmann::ordered_json unreadable_message_record(std::string_view reason);

// The shell's own refusals, as the page receives them.
std::string access_refused_text(std::string_view name, std::string_view window);
std::string not_offered_text(std::string_view name);

// Where batches of callback calls go: evaluates script in the current document.
class PageLink {
  public:
    virtual ~PageLink() = default;
    virtual void run_script(const std::string& script) = 0;
};

// A page channel (a Channel object the page passed as an argument). Messages reach
// its onmessage in the order they were sent, from any thread.
class Channel {
  public:
    void send(nlohmann::ordered_json message) const;
    CallbackId id() const { return id_; }

  private:
    friend class Bridge;
    Channel(std::weak_ptr<Bridge> bridge, std::shared_ptr<MainQueue> queue, PageId page,
            CallbackId id)
        : bridge_(std::move(bridge)), queue_(std::move(queue)), page_(page), id_(id) {}
    std::weak_ptr<Bridge> bridge_;
    std::shared_ptr<MainQueue> queue_;
    PageId page_;
    CallbackId id_;
};

struct BridgeOptions {
    std::string window_label = "main";
    const config::AccessTable* access = nullptr;
    CommandDispatcher dispatcher;
    std::vector<std::unique_ptr<Plugin>> plugins;
};

class Bridge : public std::enable_shared_from_this<Bridge> {
  public:
    static std::shared_ptr<Bridge> create(BridgeOptions options, PluginHost host,
                                          std::shared_ptr<MainQueue> queue);

    void set_page_link(PageLink* link) { page_link_ = link; }
    PluginHost& host() { return host_; }
    void set_window(GtkWindow* window) { host_.window = window; }

    // One message from the page. local_page: the calling document is served by the
    // application itself; messages from any other page are ignored.
    void handle_message(std::string_view text, bool local_page);
    // A new document replaced the old one: its callbacks and listeners are gone.
    void page_changed();
    PageId current_page() const { return page_; }
    // Application commands that arrived before this are started now, in order.
    void set_ready();

    // Calls page callback `callback` with payload, if `page` is still the current
    // document. Main thread.
    void deliver(PageId page, CallbackId callback, nlohmann::ordered_json payload);
    std::shared_ptr<runtime::Responder> make_responder(CallbackId ok, CallbackId err);
    // The application handle: emits to every listener of the current page.
    std::shared_ptr<runtime::EventSink> event_sink();
    // The channel a page argument names ("__CHANNEL__:<id>"), or nothing.
    std::optional<Channel> channel(const nlohmann::json& value);

    // Event subscriptions of the page.
    std::uint32_t listen(std::string event, CallbackId handler);
    void unlisten(std::string_view event, std::uint32_t event_id);
    void emit(std::string_view event, const nlohmann::ordered_json& payload);
    std::size_t listener_count() const { return listeners_.size(); }

  private:
    Bridge(BridgeOptions options, PluginHost host, std::shared_ptr<MainQueue> queue);
    void route(BridgeMessage message);
    void route_plugin(BridgeMessage message, std::shared_ptr<runtime::Responder> responder);
    void flush();

    struct Listener {
        std::uint32_t id;
        std::string event;
        CallbackId handler;
    };

    BridgeOptions options_;
    PluginHost host_;
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<runtime::EventSink> events_;
    PageLink* page_link_ = nullptr;
    PageId page_ = 1;
    bool ready_ = false;
    std::vector<BridgeMessage> waiting_;
    std::vector<std::pair<CallbackId, nlohmann::ordered_json>> batch_;
    std::vector<Listener> listeners_;
    std::uint32_t next_event_id_ = 1;
};

}  // namespace qm::shell
