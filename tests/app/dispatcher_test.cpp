#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "app/command_runner.hpp"
#include "support/hang_limit.hpp"

namespace qm::app {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Collects the answers of many calls; each call must answer exactly once.
struct Answers {
    struct Entry {
        std::string kind;
        ordered_json value;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Entry>> log;  // call tag → answer, in answer order

    void wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, test::kHangLimit, [&] { return log.size() >= count; }));
    }
    std::vector<std::string> tags() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& [tag, entry] : log) out.push_back(tag);
        return out;
    }
};

class Recorder final : public runtime::Responder {
  public:
    Recorder(Answers& answers, std::string tag) : answers_(answers), tag_(std::move(tag)) {}
    void resolve(ordered_json value) override { add("ok", std::move(value)); }
    void reject(ordered_json value) override { add("err", std::move(value)); }

  private:
    void add(const char* kind, ordered_json value) {
        std::lock_guard lock(answers_.mutex);
        answers_.log.push_back({tag_, {kind, std::move(value)}});
        answers_.changed.notify_all();
    }
    Answers& answers_;
    std::string tag_;
};

struct NullSink final : runtime::EventSink {
    void emit(const std::string&, const ordered_json&) override {}
};

struct DispatcherTest : ::testing::Test {
    DispatcherTest()
        : state(std::make_shared<AppState>(
              std::move(backend::build_api_client("http://127.0.0.1:9").value()))) {}
    // The HTTP transport's thread ends first, then the workers, before anything the
    // calls use goes: what a command still holds then goes with the runtime.
    ~DispatcherTest() override {
        state->api.transport->shutdown();
        rt.shutdown();
    }

    runtime::Invocation call(std::string name, const char* args, std::string tag = "") {
        runtime::Invocation c;
        c.name = std::move(name);
        c.args = nlohmann::json::parse(args);
        c.responder = std::make_shared<Recorder>(answers, tag.empty() ? c.name : tag);
        c.app = sink;
        return c;
    }

    // Runs one call through run_command and returns its single answer.
    template <auto Body, class... Args>
    Answers::Entry run(const char* args) {
        auto c = call("test_command", args);
        boost::asio::co_spawn(rt.executor(), run_command<Body, Args...>(rt, state, std::move(c)),
                              boost::asio::use_future)
            .get();
        std::lock_guard lock(answers.mutex);
        EXPECT_EQ(answers.log.size(), 1u);
        auto entry = answers.log.back().second;
        answers.log.clear();
        return entry;
    }

    std::shared_ptr<runtime::ManualSleeper> sleeper =
        std::make_shared<runtime::ManualSleeper>(false);
    Answers answers;
    std::shared_ptr<NullSink> sink = std::make_shared<NullSink>();
    runtime::Runtime rt{{.workers = 2, .blocking_threads = 1, .sleeper = sleeper}};
    std::shared_ptr<AppState> state;
};

const char* const kCommandNames[] = {
    "generate_speech",      "fetch_audio_base64", "tg_status",        "tg_start_login",
    "tg_submit_code",       "tg_submit_2fa",      "tg_logout",        "tg_list_dialogs",
    "tg_history",           "tg_chat_photo",      "tg_message_media", "tg_set_archived",
    "tg_set_blocked",       "tg_delete_chat",     "tg_peer_profile",  "tg_send_voice",
    "tg_send_voice_direct", "tg_send_text",       "tg_send_media",    "tg_send_media_bytes",
};

TEST_F(DispatcherTest, KnowsExactlyTheTwentyNames) {
    for (const char* name : kCommandNames) EXPECT_TRUE(is_command(name)) << name;
    for (const char* name :
         {"", "TG_STATUS", "Tg_status", "tg_status ", " tg_status", "tg_statu", "tg_statuss",
          "tg_send_voice_direct_", "generate-speech", "plugin:opener|open_url", "tg_status\n"}) {
        EXPECT_FALSE(is_command(name)) << '"' << name << '"';
        EXPECT_FALSE(Dispatcher(rt, state).dispatch_command(call(name, "{}")));
    }
    EXPECT_EQ(runtime::command_not_found("TG_STATUS "), "Command TG_STATUS  not found");
}

TEST_F(DispatcherTest, EveryCommandStartsAndAnswersExactlyOnce) {
    Dispatcher dispatcher(rt, state);
    for (const char* name : kCommandNames) {
        EXPECT_TRUE(dispatcher.dispatch_command(call(name, "{}")));
    }
    answers.wait_for(std::size(kCommandNames));
    rt.shutdown();
    std::multiset<std::string> answered;
    for (auto& tag : answers.tags()) answered.insert(tag);
    for (const char* name : kCommandNames) EXPECT_EQ(answered.count(name), 1u) << name;
    EXPECT_EQ(answered.size(), std::size(kCommandNames));
}

runtime::Task<CommandResult> throwing_body(AppState&, std::string) {
    throw std::runtime_error("boom");
    co_return ordered_json();
}

bool body_ran = false;
runtime::Task<CommandResult> echo_body(AppState&, std::string text,
                                       std::optional<std::uint32_t> limit,
                                       std::shared_ptr<runtime::EventSink> handle) {
    body_ran = true;
    ordered_json out = ordered_json::object();
    out["text"] = text;
    out["limit"] = limit ? ordered_json(*limit) : ordered_json();
    out["handle"] = handle != nullptr;
    co_return out;
}

runtime::Task<CommandResult> failing_body(AppState&) {
    co_return fail(AppError::telegram("CHAT_NOT_FOUND"));
}

TEST_F(DispatcherTest, AnswersTheBodysResultItsErrorRecordOrTheRejection) {
    using namespace args;
    auto echoed = run<&echo_body, Text<"text">, OptU32<"limit">, AppHandle>(
        R"({"limit":3,"text":"ş","extra":1})");
    EXPECT_EQ(echoed.kind, "ok");
    EXPECT_EQ(echoed.value.dump(), R"({"text":"ş","limit":3,"handle":true})");

    body_ran = false;
    auto rejected =
        run<&echo_body, Text<"text">, OptU32<"limit">, AppHandle>(R"({"text":"a","limit":-1})");
    EXPECT_FALSE(body_ran) << "a bad argument keeps the body from running";
    EXPECT_EQ(rejected.kind, "err");
    EXPECT_EQ(rejected.value,
              "invalid args `limit` for command `test_command`: invalid value: "
              "integer `-1`, expected u32");

    auto failed = run<&failing_body>("{}");
    EXPECT_EQ(failed.kind, "err");
    EXPECT_EQ(failed.value.dump(),
              R"({"code":"TELEGRAM_CHAT_NOT_FOUND","detail":"TELEGRAM_CHAT_NOT_FOUND"})");

    auto thrown = run<&throwing_body, Text<"x">>(R"({"x":"y"})");
    EXPECT_EQ(thrown.kind, "err");
    EXPECT_EQ(thrown.value.dump(), R"({"code":"UNKNOWN","detail":"INTERNAL:boom"})");
}

const char* received_text = nullptr;
runtime::Task<CommandResult> keeping_body(AppState&, std::string text) {
    received_text = text.data();
    co_return ordered_json(text.size());
}

// The body gets the very text the call carried, not a copy of it: a file the page gives
// as Base64 is not held twice before it is even decoded.
TEST_F(DispatcherTest, TheBodyTakesTheArgumentTextOver) {
    auto c = call("test_command", "{}");
    c.args["data"] = std::string(1 << 20, 'Q');
    const char* const sent = c.args["data"].get_ref<const std::string&>().data();
    boost::asio::co_spawn(rt.executor(),
                          run_command<&keeping_body, args::Text<"data">>(rt, state, std::move(c)),
                          boost::asio::use_future)
        .get();
    EXPECT_EQ(received_text, sent);
}

runtime::Sleeper* test_sleeper = nullptr;
runtime::Task<CommandResult> waiting_body(AppState&, std::uint32_t seconds) {
    co_await test_sleeper->sleep(std::chrono::seconds(seconds));
    co_return ordered_json(seconds);
}

TEST_F(DispatcherTest, CallsRunSideBySideAndAnswerAsTheyFinish) {
    using namespace args;
    test_sleeper = sleeper.get();
    auto start = [&](const char* args, std::string tag) {
        rt.spawn(run_command<&waiting_body, Required<std::uint32_t, "wait">>(
            rt, state, call("wait", args, std::move(tag))));
    };
    start(R"({"wait":10})", "slow");
    start(R"({"wait":1})", "fast");
    ASSERT_TRUE(test::eventually([&] { return sleeper->waiting() >= 2; }));
    sleeper->advance(1s);
    answers.wait_for(1);
    EXPECT_EQ(answers.tags(), std::vector<std::string>{"fast"});
    sleeper->advance(9s);
    answers.wait_for(2);
    EXPECT_EQ(answers.tags(), (std::vector<std::string>{"fast", "slow"}));
}

}  // namespace
}  // namespace qm::app
