#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/app_context.hpp"
#include "fake_page.hpp"
#include "main_loop.hpp"
#include "shell/plugins/core_plugins.hpp"
#include "shell/plugins/opener_plugin.hpp"
#include "shell/plugins/process_plugin.hpp"
#include "shell/plugins/updater_plugin.hpp"

namespace qm::shell {
namespace {

using nlohmann::json;
using test::FakePage;
using test::run_until;

const config::AssetTable kNoAssets{{}, {}, {}};

class BridgeTest : public ::testing::Test {
  protected:
    BridgeTest() : context_(config::build_app_context(kNoAssets)) {
        BridgeOptions options;
        options.access = context_.access;
        options.dispatcher = [this](runtime::Invocation inv) {
            dispatched_.push_back(inv.name);
            if (inv.name == "echo") {
                inv.responder->resolve(inv.args);
            } else if (inv.name == "fails_on_worker") {
                workers_.emplace_back([r = inv.responder] {
                    r->reject(json{{"code", "NOT_BUILT"}, {"detail", "speech"}});
                });
            } else if (inv.name == "keep") {
                kept_ = std::move(inv);
            } else {
                return false;
            }
            return true;
        };
        options.plugins.push_back(std::make_unique<AppPlugin>());
        options.plugins.push_back(std::make_unique<EventPlugin>());
        options.plugins.push_back(std::make_unique<OpenerPlugin>([this](const std::string& url) {
            launched_.push_back(url);
            return Result<void, std::string>{};
        }));
        options.plugins.push_back(std::make_unique<UpdaterPlugin>());
        options.plugins.push_back(std::make_unique<ProcessPlugin>([this] {
            ++restarts_;
            return std::string("restart failed: test");
        }));
        bridge_ = Bridge::create(std::move(options), PluginHost{&context_, nullptr, nullptr},
                                 MainQueue::create());
        bridge_->set_page_link(&page_);
        bridge_->set_ready();
    }

    // Sends a command as the page does; returns the id pair used.
    std::pair<CallbackId, CallbackId> send(const std::string& cmd, json args = json::object(),
                                           bool local = true) {
        const CallbackId ok = next_id_++, err = next_id_++;
        bridge_->handle_message(
            json{{"cmd", cmd}, {"callback", ok}, {"error", err}, {"args", args}}.dump(), local);
        return {ok, err};
    }

    // The outcome of a call: {"ok": value} or {"err": value}, once it arrived.
    json outcome(std::pair<CallbackId, CallbackId> ids) {
        json result;
        EXPECT_TRUE(run_until([&] {
            if (auto* v = page_.find(ids.first)) result = {{"ok", *v}};
            if (auto* v = page_.find(ids.second)) result = {{"err", *v}};
            return !result.is_null();
        }));
        return result;
    }

    ~BridgeTest() override {
        for (auto& t : workers_) t.join();
    }

    config::AppContext context_;
    std::vector<std::thread> workers_;
    FakePage page_;
    std::shared_ptr<Bridge> bridge_;
    std::vector<std::string> dispatched_;
    std::vector<std::string> launched_;
    std::optional<runtime::Invocation> kept_;
    int restarts_ = 0;
    CallbackId next_id_ = 1;
};

TEST_F(BridgeTest, RoutesShellCommandsThroughTheAccessTableAndTheRestToTheDispatcher) {
    struct Case {
        std::string cmd;
        json args;
        json expected;
    };
    const Case cases[] = {
        {"plugin:app|version", json::object(), {{"ok", "0.2.4"}}},
        {"plugin:app|name", json::object(), {{"ok", "Quellmar PC"}}},
        {"plugin:app|identifier", json::object(), {{"ok", "app.quellmar.pc"}}},
        {"echo", {{"a", 1}}, {{"ok", {{"a", 1}}}}},
        {"fails_on_worker",
         json::object(),
         {{"err", {{"code", "NOT_BUILT"}, {"detail", "speech"}}}}},
        {"tg_nothing", json::object(), {{"err", "Command tg_nothing not found"}}},
        {"Echo", json::object(), {{"err", "Command Echo not found"}}},
        {"echo ", json::object(), {{"err", "Command echo  not found"}}},
        {"plugin:dialog|message",
         json::object(),
         {{"err", "Command plugin:dialog|message not allowed on window \"main\""}}},
        {"plugin:process|exit",
         json::object(),
         {{"err", "Command plugin:process|exit not allowed on window \"main\""}}},
        {"plugin:opener|open_path",
         {{"path", "/etc"}},
         {{"err", "Command plugin:opener|open_path not allowed on window \"main\""}}},
        {"plugin:window|inner_size",
         json::object(),
         {{"err", "Command plugin:window|inner_size is not offered by this application"}}},
        {"plugin:updater|download_and_install",
         {{"rid", 1}},
         {{"err",
           "invalid args `onEvent` for command `download_and_install`: expected a channel"}}},
        {"plugin:opener|open_url",
         json::object(),
         {{"err",
           "invalid args `url` for command `open_url`: command open_url missing required key "
           "url"}}},
        {"plugin:event|listen",
         {{"event", "x"}, {"handler", "one"}},
         {{"err",
           "invalid args `handler` for command `listen`: invalid type: string, expected u32"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(send(c.cmd, c.args)), c.expected) << c.cmd;
    }
    // Shell commands never reach the application's dispatcher.
    EXPECT_EQ(dispatched_,
              (std::vector<std::string>{"echo", "fails_on_worker", "tg_nothing", "Echo", "echo "}));
}

TEST_F(BridgeTest, OpenerHandsOnlyScopedUrlsToTheDesktop) {
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.com/x", true}, {"mailto:a@example.com", true},
        {"tel:+905551112233", true},     {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},  {"HTTPS://example.com", false},
    };
    for (const Case& c : cases) {
        json result = outcome(send("plugin:opener|open_url", {{"url", c.url}}));
        EXPECT_EQ(result.contains("ok"), c.opened) << c.url << " " << result;
    }
    EXPECT_EQ(launched_, (std::vector<std::string>{"https://example.com/x", "mailto:a@example.com",
                                                   "tel:+905551112233"}));
    EXPECT_TRUE(outcome(send("plugin:opener|open_url", {{"url", "https://e.com"}, {"with", "sh"}}))
                    .contains("err"));
    EXPECT_EQ(launched_.size(), 3u);
}

TEST_F(BridgeTest, RestartThatReturnsAnswersItsFailure) {
    EXPECT_EQ(outcome(send("plugin:process|restart")), (json{{"err", "restart failed: test"}}));
    EXPECT_EQ(restarts_, 1);
}

TEST_F(BridgeTest, PagesOtherThanTheApplicationsOwnAreIgnored) {
    auto ids = send("echo", {{"x", 1}}, /*local=*/false);
    send("plugin:app|version", json::object(), false);
    auto probe = send("echo", json::object());  // a local call after them, to wait on
    outcome(probe);
    EXPECT_EQ(dispatched_, std::vector<std::string>{"echo"});
    EXPECT_FALSE(page_.find(ids.first) || page_.find(ids.second));
    EXPECT_EQ(page_.calls.size(), 1u);
}

std::string nested(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += R"({"k":)";
    text += "0";
    text.append(levels, '}');
    return text;
}

TEST_F(BridgeTest, AMessageThatCannotBeReadIsRefusedThroughItsErrorCallbackOrElseDropped) {
    const std::string deep = nested(100000);
    struct Case {
        std::string text;
        CallbackId answered_to;  // 0: nobody can be answered
        std::string reason;      // a part of the refusal's detail
    };
    const Case cases[] = {
        // JSON.stringify writes half of a surrogate pair like this.
        {R"({"cmd":"echo","callback":11,"error":12,"args":{"text":"ab\ud83d"}})", 12, "surrogate"},
        {R"({"cmd":"echo","callback":13,"error":14,"args":)" + deep + "}", 14, "nested"},
        {R"({"cmd":"plugin:event|listen","callback":15,"error":16,"args":{"event":"x","handler":9,"target":)" +
             deep + "}}",
         16, "nested"},
        {R"({"cmd":"plugin:event|emit","callback":17,"error":18,"args":{"event":"x","payload":)" +
             deep + "}}",
         18, "nested"},
        {R"({"cmd":5,"callback":19,"error":20})", 20, "no command name"},
        {R"({"callback":21,"error":22,"args":{}})", 22, "no command name"},
        {R"({"cmd":"echo","callback":0,"error":24})", 24, "no callback ids"},
        {R"({"cmd":"echo","callback":25,"error":26,"args":{"a":1},)", 26, "parse error"},
        {"", 0, ""},
        {"not json", 0, ""},
        {"[]", 0, ""},
        {R"({"cmd":"echo"})", 0, ""},
        {R"({"cmd":"echo","callback":1,"error":0})", 0, ""},
        {R"({"cmd":"echo","callback":1,"error":-2})", 0, ""},
        {R"({"cmd":"echo","callback":1,"error":"2"})", 0, ""},
        {R"({"cmd":"echo","callback":1,"args":{"x":"\ud83d"},"error":2})", 0, ""},
    };
    for (const Case& c : cases) bridge_->handle_message(c.text, true);
    outcome(send("echo"));  // answered after everything before it
    EXPECT_EQ(dispatched_, std::vector<std::string>{"echo"});
    EXPECT_EQ(bridge_->listener_count(), 0u);
    std::size_t answers = 0;
    for (const Case& c : cases) {
        if (!c.answered_to) continue;
        ++answers;
        const json* refusal = page_.find(c.answered_to);
        ASSERT_TRUE(refusal) << c.text.substr(0, 120);
        ASSERT_TRUE(refusal->is_object() && refusal->size() == 2) << *refusal;
        EXPECT_EQ((*refusal)["code"], "UNKNOWN");
        const std::string detail = (*refusal)["detail"];
        EXPECT_TRUE(detail.starts_with("INVALID_MESSAGE:")) << detail;
        EXPECT_NE(detail.find(c.reason), std::string::npos) << detail;
    }
    EXPECT_EQ(page_.calls.size(), answers + 1) << "one answer each, and the probe's";
}

TEST(BridgeReady, CommandsWaitForTheSetupAndThenRunInOrder) {
    const auto context = config::build_app_context(kNoAssets);
    std::vector<std::string> seen;
    BridgeOptions options;
    options.access = context.access;
    options.dispatcher = [&](runtime::Invocation inv) {
        seen.push_back(inv.name);
        inv.responder->resolve(nullptr);
        return true;
    };
    FakePage page;
    auto bridge = Bridge::create(std::move(options), PluginHost{&context, nullptr, nullptr},
                                 MainQueue::create());
    bridge->set_page_link(&page);
    bridge->handle_message(R"({"cmd":"first","callback":1,"error":2})", true);
    bridge->handle_message(R"({"cmd":"second","callback":3,"error":4})", true);
    EXPECT_TRUE(seen.empty());
    bridge->set_ready();
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(run_until([&] { return page.calls.size() == 2; }));
}

TEST_F(BridgeTest, AnAnswerForAReplacedPageIsDropped) {
    send("keep");
    ASSERT_TRUE(kept_);
    bridge_->page_changed();
    kept_->responder->resolve("late");
    auto probe = send("echo");
    outcome(probe);
    EXPECT_EQ(page_.calls.size(), 1u) << "only the probe's answer reached the new page";
}

TEST_F(BridgeTest, EachCallIsAnsweredOnce) {
    auto ids = send("keep");
    kept_->responder->resolve(1);
    kept_->responder->reject("again");
    kept_->responder->resolve(2);
    outcome(ids);
    outcome(send("echo"));
    EXPECT_EQ(page_.calls.size(), 2u);
    EXPECT_EQ(*page_.find(ids.first), 1);
}

TEST_F(BridgeTest, EventsFromWorkerThreadsReachEveryListenerInOrder) {
    const json any = {{"kind", "Any"}};
    json first =
        outcome(send("plugin:event|listen",
                     {{"event", "tg://send-progress"}, {"target", any}, {"handler", 900}}));
    json second =
        outcome(send("plugin:event|listen",
                     {{"event", "tg://send-progress"}, {"target", any}, {"handler", 901}}));
    outcome(send("plugin:event|listen",
                 {{"event", "tg://new-message"}, {"target", any}, {"handler", 902}}));
    ASSERT_TRUE(first.contains("ok") && second.contains("ok"));
    const std::uint32_t first_id = first["ok"];
    EXPECT_NE(first_id, second["ok"].get<std::uint32_t>());

    auto sink = bridge_->event_sink();
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) sink->emit("tg://send-progress", {{"done", i}});
    });
    worker.join();
    std::vector<int> to_first, to_second;
    ASSERT_TRUE(run_until([&] {
        to_first.clear();
        to_second.clear();
        for (auto& [id, payload] : page_.calls) {
            if (id == 900) to_first.push_back(payload["payload"]["done"]);
            if (id == 901) to_second.push_back(payload["payload"]["done"]);
            if (id == 902) ADD_FAILURE() << "listener of another event was called";
        }
        return to_first.size() == 50 && to_second.size() == 50;
    }));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(to_first[i], i);
    const json* event = page_.find(900);
    EXPECT_EQ(
        *event,
        (json{{"event", "tg://send-progress"}, {"id", first_id}, {"payload", {{"done", 0}}}}));

    // After unlisten only the second listener hears; a new page has none at all.
    outcome(
        send("plugin:event|unlisten", {{"event", "tg://send-progress"}, {"eventId", first_id}}));
    page_.calls.clear();
    sink->emit("tg://send-progress", 7);
    outcome(send("echo"));
    EXPECT_FALSE(page_.find(900));
    EXPECT_TRUE(page_.find(901));
    bridge_->page_changed();
    EXPECT_EQ(bridge_->listener_count(), 0u);
}

TEST_F(BridgeTest, ChannelDeliversItsMessagesInOrderToTheNamedCallback) {
    auto channel = bridge_->channel("__CHANNEL__:77");
    ASSERT_TRUE(channel);
    for (const json& bad : {json("__CHANNEL__:"), json("__CHANNEL__:7x"), json("77"), json(77),
                            json("__CHANNEL__:0")}) {
        EXPECT_FALSE(bridge_->channel(bad)) << bad;
    }
    std::thread worker([&] {
        channel->send({{"event", "Started"}, {"data", {{"contentLength", 10}}}});
        channel->send({{"event", "Progress"}, {"data", {{"chunkLength", 10}}}});
        channel->send({{"event", "Finished"}});
    });
    worker.join();
    ASSERT_TRUE(run_until([&] { return page_.calls.size() == 3; }));
    EXPECT_EQ(page_.calls[0].first, 77u);
    EXPECT_EQ(page_.calls[0].second["event"], "Started");
    EXPECT_EQ(page_.calls[2].second["event"], "Finished");
}

}  // namespace
}  // namespace qm::shell
