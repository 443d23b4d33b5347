#include "shell/bridge.hpp"

#include <atomic>
#include <charconv>

#include "errors/app_error.hpp"
#include "util/json_members.hpp"

namespace qm::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

class BridgeResponder final : public runtime::Responder {
  public:
    BridgeResponder(std::weak_ptr<Bridge> bridge, std::shared_ptr<MainQueue> queue, PageId page,
                    CallbackId ok, CallbackId err)
        : bridge_(std::move(bridge)), queue_(std::move(queue)), page_(page), ok_(ok), err_(err) {}

    void resolve(nlohmann::ordered_json value) override { answer(ok_, std::move(value)); }
    void reject(nlohmann::ordered_json value) override { answer(err_, std::move(value)); }

  private:
    void answer(CallbackId callback, nlohmann::ordered_json value) {
        if (answered_.exchange(true)) return;  // a call has exactly one answer
        queue_->post(
            [bridge = bridge_, page = page_, callback, value = std::move(value)]() mutable {
                if (auto b = bridge.lock()) b->deliver(page, callback, std::move(value));
            });
    }

    std::weak_ptr<Bridge> bridge_;
    std::shared_ptr<MainQueue> queue_;
    PageId page_;
    CallbackId ok_, err_;
    std::atomic<bool> answered_{false};
};

class BridgeEvents final : public runtime::EventSink {
  public:
    BridgeEvents(std::weak_ptr<Bridge> bridge, std::shared_ptr<MainQueue> queue)
        : bridge_(std::move(bridge)), queue_(std::move(queue)) {}

    void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
        queue_->post([bridge = bridge_, event, payload] {
            if (auto b = bridge.lock()) b->emit(event, payload);
        });
    }

  private:
    std::weak_ptr<Bridge> bridge_;
    std::shared_ptr<MainQueue> queue_;
};

std::optional<CallbackId> callback_id(const nlohmann::json& v) {
    if (!v.is_number_unsigned()) return std::nullopt;
    auto n = v.get<std::uint64_t>();
    if (n == 0 || n > UINT32_MAX) return std::nullopt;
    return static_cast<CallbackId>(n);
}

}  // namespace

Result<BridgeMessage, UnreadableMessage> parse_bridge_message(std::string_view text) {
    util::ObjectMembers read = util::read_object_members(text);
    nlohmann::json& members = read.members;
    auto id = [&](const char* key) {
        auto found = members.find(key);
        return found == members.end() ? std::nullopt : callback_id(*found);
    };
    const auto ok = id("callback");
    const auto err = id("error");
    auto unreadable = [&](std::string reason) {
        return fail(UnreadableMessage{err, std::move(reason)});
    };
    if (read.error) return unreadable(std::move(*read.error));
    auto cmd = members.find("cmd");
    if (cmd == members.end() || !cmd->is_string()) return unreadable("message has no command name");
    if (!ok || !err) return unreadable("message has no callback ids");
    BridgeMessage m;
    m.cmd = std::move(cmd->get_ref<std::string&>());
    m.callback = *ok;
    m.error = *err;
    auto args = members.find("args");
    m.args =
        (args == members.end() || args->is_null()) ? nlohmann::json::object() : std::move(*args);
    return m;
}

nlohmann::ordered_json unreadable_message_record(std::string_view reason) {
    return app::to_error_record(app::AppError::other("INVALID_MESSAGE:" + std::string(reason)));
}

std::string access_refused_text(std::string_view name, std::string_view window) {
    return "Command " + std::string(name) + " not allowed on window \"" + std::string(window) +
           "\"";
}

std::string not_offered_text(std::string_view name) {
    return "Command " + std::string(name) + " is not offered by this application";
}

void Channel::send(nlohmann::ordered_json message) const {
    queue_->post(
        [bridge = bridge_, page = page_, id = id_, message = std::move(message)]() mutable {
            if (auto b = bridge.lock()) b->deliver(page, id, std::move(message));
        });
}

Bridge::Bridge(BridgeOptions options, PluginHost host, std::shared_ptr<MainQueue> queue)
    : options_(std::move(options)), host_(host), queue_(std::move(queue)) {}

std::shared_ptr<Bridge> Bridge::create(BridgeOptions options, PluginHost host,
                                       std::shared_ptr<MainQueue> queue) {
    std::shared_ptr<Bridge> bridge(new Bridge(std::move(options), host, queue));
    bridge->host_.bridge = bridge.get();
    bridge->events_ = std::make_shared<BridgeEvents>(bridge, std::move(queue));
    return bridge;
}

void Bridge::handle_message(std::string_view text, bool local_page) {
    if (!local_page) return;
    auto message = parse_bridge_message(text);
    if (!message) {
        // A call that is never answered would keep the page waiting for good.
        const UnreadableMessage& unreadable = message.error();
        if (unreadable.error) {
            make_responder(0, *unreadable.error)
                ->reject(unreadable_message_record(unreadable.reason));
        }
        return;
    }
    if (!ready_) {
        waiting_.push_back(std::move(message).value());
        return;
    }
    route(std::move(message).value());
}

void Bridge::set_ready() {
    ready_ = true;
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& message : waiting) route(std::move(message));
}

void Bridge::route(BridgeMessage message) {
    auto responder = make_responder(message.callback, message.error);
    if (message.cmd.starts_with(kPluginPrefix)) {
        route_plugin(std::move(message), std::move(responder));
        return;
    }
    const std::string name = message.cmd;
    runtime::Invocation invocation{std::move(message.cmd), std::move(message.args), responder,
                                   events_};
    if (!options_.dispatcher || !options_.dispatcher(std::move(invocation))) {
        responder->reject(runtime::command_not_found(name));
    }
}

void Bridge::route_plugin(BridgeMessage message, std::shared_ptr<runtime::Responder> responder) {
    const std::string& name = message.cmd;
    if (!options_.access || !options_.access->allows(name, options_.window_label, true)) {
        responder->reject(access_refused_text(name, options_.window_label));
        return;
    }
    const std::string_view rest = std::string_view(name).substr(kPluginPrefix.size());
    const std::size_t bar = rest.find('|');
    if (bar != std::string_view::npos) {
        const std::string_view plugin_name = rest.substr(0, bar);
        for (auto& plugin : options_.plugins) {
            if (plugin->name() != plugin_name) continue;
            if (!message.args.is_object()) {
                responder->reject("invalid args for command `" + std::string(rest.substr(bar + 1)) +
                                  "`: expected an object");
                return;
            }
            PluginCall call{std::string(rest.substr(bar + 1)), std::move(message.args), responder,
                            &host_};
            if (plugin->handle(call)) return;
            break;
        }
    }
    responder->reject(not_offered_text(name));
}

std::shared_ptr<runtime::Responder> Bridge::make_responder(CallbackId ok, CallbackId err) {
    return std::make_shared<BridgeResponder>(weak_from_this(), queue_, page_, ok, err);
}

std::shared_ptr<runtime::EventSink> Bridge::event_sink() {
    return events_;
}

void Bridge::page_changed() {
    ++page_;
    listeners_.clear();
    batch_.clear();
}

void Bridge::deliver(PageId page, CallbackId callback, nlohmann::ordered_json payload) {
    if (page != page_) return;
    if (batch_.empty()) {
        queue_->post([weak = weak_from_this()] {
            if (auto b = weak.lock()) b->flush();
        });
    }
    batch_.emplace_back(callback, std::move(payload));
}

void Bridge::flush() {
    if (batch_.empty() || !page_link_) {
        batch_.clear();
        return;
    }
    nlohmann::ordered_json calls = nlohmann::ordered_json::array();
    for (auto& [id, payload] : batch_) calls.push_back({id, std::move(payload)});
    batch_.clear();
    page_link_->run_script(
        "window.__QM_BRIDGE__&&window.__QM_BRIDGE__.__run(" +
        calls.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + ")");
}

std::optional<Channel> Bridge::channel(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    std::string_view text = value.get_ref<const std::string&>();
    if (!text.starts_with(kChannelPrefix)) return std::nullopt;
    text.remove_prefix(kChannelPrefix.size());
    CallbackId id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc() || end != text.data() + text.size() || id == 0) return std::nullopt;
    return Channel(weak_from_this(), queue_, page_, id);
}

std::uint32_t Bridge::listen(std::string event, CallbackId handler) {
    const std::uint32_t id = next_event_id_++;
    listeners_.push_back({id, std::move(event), handler});
    return id;
}

void Bridge::unlisten(std::string_view event, std::uint32_t event_id) {
    std::erase_if(listeners_,
                  [&](const Listener& l) { return l.id == event_id && l.event == event; });
}

void Bridge::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    for (const Listener& l : listeners_) {
        if (l.event != event) continue;
        deliver(page_, l.handler,
                nlohmann::ordered_json{{"event", l.event}, {"id", l.id}, {"payload", payload}});
    }
}

}  // namespace qm::shell
