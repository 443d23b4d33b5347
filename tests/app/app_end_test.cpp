// The state's life and the end of the application's work: a command owns what it
// reaches, so its owners may let go of the state while commands still wait; the end
// ends what commands wait on outside the runtime instead of waiting for it.

#include "app/app_end.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "app/dispatcher.hpp"
#include "support/command_answer.hpp"
#include "support/handler_gate.hpp"
#include "support/loopback_server.hpp"
#include "support/run_task.hpp"
#include "telegram/prologue.hpp"

namespace qm::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Answer;

using SessionAccess = telegram::SessionLock::Access;

struct AppEndTest : ::testing::Test {
    std::shared_ptr<AppState> make_state(const std::string& backend_url) {
        // A request the end does not end waits longer than the test waits for an answer.
        auto api = backend::build_api_client(
            backend_url, {.connect_timeout = 10s, .total_timeout = 1h, .ca_pem = {}});
        EXPECT_TRUE(api.ok());
        // Apart from its reference count, as setup_app's: its memory goes when it goes.
        return std::shared_ptr<AppState>(std::make_unique<AppState>(std::move(api).value()));
    }

    static std::future<Answer> send(Dispatcher& dispatcher, std::string name, json args) {
        auto responder = std::make_shared<test::PromiseResponder>();
        auto answer = responder->answer();
        EXPECT_TRUE(dispatcher.dispatch_command({std::move(name), std::move(args), responder, {}}));
        return answer;
    }

    // One worker: the test decides what it runs and when.
    runtime::Runtime rt{{.workers = 1, .blocking_threads = 1, .sleeper = nullptr}};
};

runtime::Task<std::optional<SessionAccess>> take_session_lock(telegram::TelegramState& telegram) {
    co_return co_await telegram.session.lock();
}

// Tells the test it runs, then keeps the runtime's one worker until the test lets it go.
runtime::Task<void> occupy_worker(std::promise<void>& running, std::shared_future<void> go) {
    running.set_value();
    go.wait();
    co_return;
}

TEST_F(AppEndTest, ACommandWaitingForTheSessionLockKeepsTheStateItsOwnersLetGo) {
    auto state = make_state("http://127.0.0.1:9");
    const std::weak_ptr<AppState> watch = state;
    auto dispatcher = std::make_unique<Dispatcher>(rt, state);

    auto held = test::run_task(rt.executor(), take_session_lock(state->telegram));
    auto answer = send(*dispatcher, "tg_submit_code", {{"code", "12345"}});
    // Tasks start in the order they were spawned: once this one runs, the command has
    // run up to its wait for the lock.
    std::promise<void> running;
    std::promise<void> go;
    rt.spawn(occupy_worker(running, go.get_future().share()));
    running.get_future().wait();

    // The lock goes to the command, which resumes only once the worker is free; by then
    // every owner but the command has let go of the state.
    held.reset();
    dispatcher.reset();
    state.reset();
    EXPECT_FALSE(watch.expired());
    go.set_value();

    EXPECT_EQ(test::wait_for_answer(answer).code(), "TELEGRAM_NO_CLIENT");
    rt.shutdown();
    EXPECT_TRUE(watch.expired()) << "the state goes with the last command";
}

TEST_F(AppEndTest, ARequestToTheBackEndInFlightFailsAtOnceWhenTheApplicationEnds) {
    test::LoopbackServer backend;
    // Declared after the server: it opens, letting the held request go, before the server
    // stops.
    test::HandlerGate speech_held;
    backend.server().Post("/v1/ai/speech",
                          [waiter = speech_held.waiter()](const httplib::Request&,
                                                          httplib::Response&) { waiter.pass(); });
    backend.start();
    auto state = make_state(backend.url());
    Dispatcher dispatcher(rt, state);
    const json speech = {{"text", "merhaba"}, {"mode", "balanced"}};

    auto waiting = send(dispatcher, "generate_speech", speech);
    ASSERT_TRUE(speech_held.wait_for_arrivals(1));
    end_outside_waits(rt, *state);
    EXPECT_EQ(test::wait_for_answer(waiting).code(), "NETWORK");

    // A later request fails without reaching the back-end.
    auto later = send(dispatcher, "generate_speech", speech);
    EXPECT_EQ(test::wait_for_answer(later).code(), "NETWORK");
    EXPECT_EQ(speech_held.arrivals(), 1);
    rt.shutdown();
}

}  // namespace
}  // namespace qm::app
