#pragma once
// The application's Telegram side against the Telegram stand-in, through the real
// dispatcher and a real AppState:
//
//   - the stand-in (DCs 1, 2 and 4 on loopback) with a World installed in it;
//   - a back-end on loopback answering /v1/app-config with credentials (or a failure);
//   - LOCALAPPDATA and the data home (the protection key) in a temporary folder, with a
//     session file seeded there that lists the stand-in's DCs, so the application never
//     reaches for Telegram's real DCs (a fresh state would);
//   - a runtime with two workers; every timed wait of the clients, update streams and
//     listeners goes through a TestSleeper (virtual time).
//
//   class MyTest : public TelegramTest {};
//   TEST_F(MyTest, Something) {
//       const UserId alice = world().add_account({.phone = "+905550000001", ...});
//       login("+905550000001");                       // status, code request, code
//       Answer a = call("tg_list_dialogs", {{"query", ""}});
//       EXPECT_EQ(a.code(), "");                      // "" on success
//   }
//
// Chats helpers reuse it: add_message / push_new_message on world(), then call() the
// commands; events pushed to the page land in events().

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "mtproto/crypto/message_crypto.hpp"
#include "runtime/runtime.hpp"
#include "support/command_answer.hpp"
#include "support/hang_limit.hpp"
#include "support/loopback_server.hpp"
#include "support/run_task.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "telegram/ensure_client.hpp"
#include "telegram/session_store.hpp"
#include "tg-testserver/test_server.hpp"
#include "tg-testserver/world/world.hpp"

namespace qm::telegram::test {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using tg_testserver::Fault;
using tg_testserver::Peer;
using tg_testserver::TestServer;
using tg_testserver::UserId;
using tg_testserver::World;

inline constexpr std::int32_t kApiId = 12345;
inline constexpr const char* kApiHash = "0123456789abcdef0123456789abcdef";

using qm::test::Answer;
using qm::test::eventually;
using qm::test::kHangLimit;
using qm::test::PromiseResponder;

// The page's side of events: records every emit.
class RecordingSink final : public runtime::EventSink {
  public:
    struct Event {
        std::string name;
        ordered_json payload;
    };

    void emit(const std::string& event, const ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload});
        changed_.notify_all();
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits until at least `count` events arrived; false when the limit passed first.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = kHangLimit) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

// Virtual time for the Telegram tests. Waits shorter than the hold (the client's retry
// pauses and flood waits, the listener's pause after an error) pass at once; longer ones
// (the update stream's idle deadline of 900 s) wait until advance() or until cancelled, as
// a real timer's would. Every wait is recorded. A test that watches the listener's pause
// lowers the hold before it is reached.
class TestSleeper final : public runtime::Sleeper {
  public:
    runtime::Task<void> sleep(runtime::Duration d) override {
        bool hold = false;
        {
            std::lock_guard lock(mutex_);
            requested_.push_back(d);
            hold = d >= hold_from_;
        }
        if (hold) co_await held_.sleep(d);
    }

    std::vector<runtime::Duration> requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    void hold_from(runtime::Duration d) {
        std::lock_guard lock(mutex_);
        hold_from_ = d;
    }
    // Moves the held waits' clock forward.
    void advance(runtime::Duration d) { held_.advance(d); }
    // How many waits are held right now.
    std::size_t held() const { return held_.waiting(); }

  private:
    mutable std::mutex mutex_;
    std::vector<runtime::Duration> requested_;
    runtime::Duration hold_from_ = std::chrono::seconds(120);
    runtime::ManualSleeper held_{false};
};

// The back-end on loopback: the credentials route answers 200 with the test credentials
// until told to fail; the speech route answers the audio it was given (none at first).
class CredentialsServer {
  public:
    CredentialsServer() {
        server_.server().Post("/v1/ai/speech",
                              [this](const httplib::Request& req, httplib::Response& res) {
                                  std::lock_guard lock(mutex_);
                                  speech_requests_.push_back(req.body);
                                  res.set_content(speech_audio_, "audio/ogg");
                              });
        server_.server().Post(
            "/v1/app-config", [this](const httplib::Request&, httplib::Response& res) {
                std::lock_guard lock(mutex_);
                ++requests_;
                res.status = status_;
                if (status_ == 200) {
                    res.set_content(json{{"api_id", kApiId}, {"api_hash", kApiHash}}.dump(),
                                    "application/json");
                } else {
                    res.set_content(R"({"detail":"down"})", "application/json");
                }
            });
        server_.start();
    }

    std::string url() const { return server_.url(); }
    void set_status(int status) {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    int requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    void set_speech_audio(std::string audio) {
        std::lock_guard lock(mutex_);
        speech_audio_ = std::move(audio);
    }
    // The bodies of the speech requests so far.
    std::vector<std::string> speech_requests() const {
        std::lock_guard lock(mutex_);
        return speech_requests_;
    }

  private:
    mutable std::mutex mutex_;
    int status_ = 200;
    int requests_ = 0;
    std::string speech_audio_;
    std::vector<std::string> speech_requests_;
    // Last: it stops, and its threads end, before what they use goes.
    qm::test::LoopbackServer server_;
};

class TelegramTest : public ::testing::Test {
  protected:
    TelegramTest() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            env_.set(name, std::nullopt);
        }
        env_.set("LOCALAPPDATA", (temp_ / "local").string())
            .set("APPDATA", std::nullopt)
            .set("XDG_DATA_HOME", (temp_ / "data").string())
            .set("LC_ALL", std::nullopt)
            .set("LC_MESSAGES", std::nullopt)
            .set("LANG", "tr_TR.UTF-8");
        tg_testserver::TestServerOptions options;
        options.dcs = {{1, 0}, {2, 0}, {4, 0}};
        server_ = std::make_unique<TestServer>(std::move(options));
    }

    void SetUp() override {
        world_.install(*server_);
        ASSERT_TRUE(server_->start().ok());
        seed_session_file();
        start_app();
    }

    void TearDown() override {
        close_app();
        runtime_.shutdown();
        server_->stop();
    }

    World& world() { return world_; }
    TestServer& server() { return *server_; }
    app::AppState& state() { return *state_; }
    runtime::Runtime& runtime() { return runtime_; }
    const std::shared_ptr<RecordingSink>& sink() const { return sink_; }
    std::vector<RecordingSink::Event> events() const { return sink_->events(); }

    // ---- the session file ----
    std::filesystem::path session_path() const {
        return temp_ / "local/app.quellmar.pc/tg-session.bin";
    }
    // The stand-in's DCs on loopback without keys, home DC 2.
    SessionState stand_in_state() const {
        SessionState state;
        state.home_dc = 2;
        for (const auto& dc : server_->dcs())
            state.dc_options.emplace(dc.id, loopback(dc.id, dc.port));
        return state;
    }
    // Every DC on a loopback port where nothing listens (held so for the whole test, so
    // no server running beside it can take it): Telegram is unreachable.
    SessionState unreachable_state() const {
        SessionState state = stand_in_state();
        for (auto& [id, option] : state.dc_options) {
            option.ipv4.port = static_cast<std::uint16_t>(unreachable_port_.port());
        }
        return state;
    }
    void seed_session_file(std::optional<SessionState> state = std::nullopt) const {
        save_snapshot(session_path(), state ? *state : stand_in_state());
    }
    // The state the session file holds now (none when it is missing or unreadable).
    std::optional<SessionState> session_file_state() const {
        if (!std::filesystem::exists(session_path())) return std::nullopt;
        LoadedSession loaded = load_session(session_path());
        return loaded.state;
    }
    // The id of the key the session file holds for the home DC.
    std::optional<std::uint64_t> home_key_id() const {
        auto state = session_file_state();
        if (!state) return std::nullopt;
        auto option = state->dc_options.find(state->home_dc);
        if (option == state->dc_options.end() || !option->second.auth_key) return std::nullopt;
        return mtproto::crypto::auth_key_id(*option->second.auth_key);
    }

    // ---- the application ----
    void start_app() {
        // Time limits of the requests and connections that only a hang reaches.
        auto api = backend::build_api_client(
            credentials_.url(),
            {.connect_timeout = kHangLimit, .total_timeout = kHangLimit, .ca_pem = {}});
        ASSERT_TRUE(api.ok());
        state_ = std::make_shared<app::AppState>(std::move(api).value());
        state_->telegram.client_settings.sleeper = sleeper_;
        auto& pool = state_->telegram.client_settings.pool;
        pool.reconnect_delay = 5ms;
        pool.max_reconnect_delay = 100ms;
        pool.connect_timeout = kHangLimit;
        pool.receive_timeout = kHangLimit;
        dispatcher_ = std::make_unique<app::Dispatcher>(runtime_, state_);
    }
    // Ends the session's tasks (as the process's end would) and drops the state once no
    // command uses it any more (a test that stopped early may have left one running); the
    // session file stays as it is.
    void close_app() {
        if (!state_) return;
        run(close_session(state_->telegram));
        // Virtual time runs on until every command has ended: one that was pausing goes on.
        const bool ended = eventually([this] {
            sleeper_->advance(std::chrono::hours(1));
            return commands_ended();
        });
        if (!ended) {
            std::fprintf(stderr, "a command still ran %lld s after its application closed\n",
                         static_cast<long long>(kHangLimit.count()));
            std::abort();
        }
        // A command that went on may have started a session of its own.
        run(close_session(state_->telegram));
        dispatcher_.reset();
        state_.reset();
    }
    // The program started again over the same session file.
    void restart_app() {
        close_app();
        start_app();
    }

    // Sends a command through the dispatcher without waiting for its answer. Commands
    // that may create a client refuse to run without a session file: the fresh state
    // would send the application to Telegram's real DCs.
    std::future<Answer> send(const std::string& name, const json& args = json::object(),
                             std::shared_ptr<runtime::EventSink> app = nullptr) {
        auto responder = std::make_shared<PromiseResponder>();
        auto answer = responder->answer();
        if (may_connect(name) && !std::filesystem::exists(session_path())) {
            ADD_FAILURE() << name << " without a session file would leave loopback";
            responder->reject("not sent");
            return answer;
        }
        // The command's task holds the responder until it ends.
        std::erase_if(commands_, [](const auto& command) { return command.expired(); });
        commands_.push_back(responder);
        EXPECT_TRUE(dispatcher_->dispatch_command({name, args, responder, std::move(app)}));
        return answer;
    }
    // Waits for a sent command's answer; one that does not come is a hang.
    static Answer wait(std::future<Answer>& answer) {
        if (answer.wait_for(kHangLimit) != std::future_status::ready) {
            std::fprintf(stderr, "a command did not answer within %lld s\n",
                         static_cast<long long>(kHangLimit.count()));
            std::abort();
        }
        return answer.get();
    }
    Answer call(const std::string& name, const json& args = json::object(),
                std::shared_ptr<runtime::EventSink> app = nullptr) {
        auto answer = send(name, args, std::move(app));
        return wait(answer);
    }
    Answer status() { return call("tg_status", json::object(), sink_); }

    // Signs the application in through the login commands; the code comes from the world.
    void login(const std::string& phone, const std::string& password = "") {
        ASSERT_EQ(status().code(), "");
        Answer started = call("tg_start_login", {{"phone", phone}});
        ASSERT_TRUE(started.ok) << started.text();
        const auto code = world_.login_code(phone);
        ASSERT_TRUE(code.has_value());
        Answer step = call("tg_submit_code", {{"code", *code}});
        ASSERT_TRUE(step.ok) << step.text();
        if (password.empty()) {
            ASSERT_EQ(step.text(), R"({"step":"done"})");
            return;
        }
        ASSERT_EQ(step.text(), R"({"step":"password"})");
        Answer done = call("tg_submit_2fa", {{"password", password}});
        ASSERT_EQ(done.text(), R"({"step":"done"})");
    }

    // The session's client, or null when there is no session.
    std::shared_ptr<mtproto::client::Client> session_client() {
        return run(client_of(state_->telegram));
    }

    // Runs a task on the runtime and waits (a bounded real time) for it.
    template <class T>
    T run(runtime::Task<T> task) {
        return qm::test::run_task(runtime_.executor(), std::move(task));
    }

    // The test's virtual time (and record of every timed wait).
    std::shared_ptr<TestSleeper> sleeper_ = std::make_shared<TestSleeper>();

  private:
    static mtproto::storage::DcOption loopback(std::int32_t dc, std::uint16_t port) {
        mtproto::storage::DcOption option;
        option.id = dc;
        option.ipv4 = mtproto::storage::Ipv4Socket{{127, 0, 0, 1}, port};
        return option;
    }
    // Whether the task of every command sent has ended.
    bool commands_ended() const {
        for (const auto& command : commands_) {
            if (!command.expired()) return false;
        }
        return true;
    }
    static bool may_connect(const std::string& name) {
        return name != "tg_submit_code" && name != "tg_submit_2fa" && name != "tg_logout";
    }
    static runtime::Task<void> close_session(TelegramState& state) {
        auto slot = co_await state.session.lock();
        if (slot->has_value()) co_await end_session_tasks(**slot);
        slot->reset();
    }
    static runtime::Task<std::shared_ptr<mtproto::client::Client>> client_of(TelegramState& state) {
        auto slot = co_await state.session.lock();
        if (!slot->has_value()) co_return nullptr;
        co_return (*slot)->client;
    }

    qm::test::TempFolder temp_;
    qm::test::ScopedEnv env_;
    // The world outlives the stand-in it is installed in.
    World world_;
    std::unique_ptr<TestServer> server_;

  protected:
    CredentialsServer credentials_;

  private:
    qm::test::ClosedPort unreachable_port_;
    runtime::Runtime runtime_{runtime::RuntimeOptions{2, 2, nullptr}};
    std::shared_ptr<app::AppState> state_;
    std::unique_ptr<app::Dispatcher> dispatcher_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::vector<std::weak_ptr<PromiseResponder>> commands_;
};

}  // namespace qm::telegram::test
