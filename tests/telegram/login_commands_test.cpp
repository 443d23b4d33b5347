// The connection, the login commands, the status and the logout, through the dispatcher
// against the Telegram stand-in.

#include "telegram/login_commands.hpp"

#include "mtproto/tl/api/auth/functions.hpp"
#include "mtproto/tl/api/updates/functions.hpp"
#include "support/test_accounts.hpp"
#include "telegram/prologue.hpp"
#include "telegram_fixture.hpp"

namespace qm::telegram::test {
namespace {

namespace tl = mtproto::tl;

using qm::test::kAlice;                       // no cloud password
using qm::test::kBob;                         // cloud password "hunter2"
const std::string kNobody = "+905559999999";  // no account
constexpr const char* kLoggedOut = R"({"loggedIn":false,"phone":null})";

class LoginTest : public TelegramTest {
  protected:
    void SetUp() override {
        TelegramTest::SetUp();
        alice_ = world().add_account({.phone = kAlice, .first_name = "Alice", .dc = 2});
        bob_ = world().add_account(
            {.phone = kBob, .first_name = "Bob", .password = "hunter2", .dc = 2});
    }

    std::string wrong_code(const std::string& phone) {
        return world().login_code(phone) == "11111" ? "22222" : "11111";
    }

    UserId alice_ = 0;
    UserId bob_ = 0;
};

TEST_F(LoginTest, StatusFollowsTheLoginFromCodeRequestToSignIn) {
    EXPECT_EQ(status().text(), kLoggedOut);

    Answer started = call("tg_start_login", {{"phone", kAlice}});
    EXPECT_EQ(started.text(), "null");
    EXPECT_EQ(status().text(), R"({"loggedIn":false,"phone":"+905550000001"})");
    // The code request carries the session's API id and hash, as received.
    const auto request = world().last_request<tl::auth::sendCode>();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->api_id, kApiId);
    EXPECT_EQ(request->api_hash, kApiHash);

    EXPECT_EQ(call("tg_submit_code", {{"code", wrong_code(kAlice)}}).code(),
              "TELEGRAM_PHONE_CODE_INVALID");
    // The token survived the wrong code.
    Answer done = call("tg_submit_code", {{"code", *world().login_code(kAlice)}});
    EXPECT_EQ(done.text(), R"({"step":"done"})");
    EXPECT_EQ(status().text(), R"({"loggedIn":true,"phone":"+905550000001"})");
    EXPECT_EQ(call("tg_submit_code", {{"code", "12345"}}).code(), "TELEGRAM_NO_LOGIN_TOKEN");

    // The key is signed in at the server, and the sign-in stored the account's own user.
    const auto key = home_key_id();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(world().signed_in(*key), alice_);
    const auto stored = session_file_state();
    ASSERT_TRUE(stored.has_value());
    const auto self = stored->peer_infos.find(alice_);
    ASSERT_NE(self, stored->peer_infos.end());
    const auto* user = std::get_if<mtproto::storage::PeerInfo::User>(&self->second.value);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->is_self, true);
}

TEST_F(LoginTest, TheConnectionDescribesThisProgram) {
    ASSERT_EQ(status().text(), kLoggedOut);
    const auto key = home_key_id();
    ASSERT_TRUE(key.has_value());
    const auto info = world().client_info(*key);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->api_id, kApiId);
    EXPECT_EQ(info->device_model, "Linux 64-bit");
    EXPECT_FALSE(info->system_version.empty());
    EXPECT_EQ(info->app_version, "0.10.0");
    EXPECT_EQ(info->system_lang_code, "tr-TR");
    EXPECT_EQ(info->lang_code, "tr-TR");
}

TEST_F(LoginTest, CloudPasswordFlowUsesEachTokenOnce) {
    ASSERT_EQ(status().code(), "");
    ASSERT_TRUE(call("tg_start_login", {{"phone", kBob}}).ok);
    EXPECT_EQ(call("tg_submit_code", {{"code", *world().login_code(kBob)}}).text(),
              R"({"step":"password"})");
    EXPECT_EQ(call("tg_submit_code", {{"code", "12345"}}).code(), "TELEGRAM_NO_LOGIN_TOKEN");
    EXPECT_EQ(call("tg_submit_2fa", {{"password", "hunter3"}}).code(), "TELEGRAM_PASSWORD_INVALID");
    EXPECT_EQ(call("tg_submit_2fa", {{"password", "hunter2"}}).code(),
              "TELEGRAM_NO_PASSWORD_TOKEN");
    EXPECT_EQ(status().text(), R"({"loggedIn":false,"phone":"+905550000002"})");

    // A new code and the right password.
    ASSERT_TRUE(call("tg_start_login", {{"phone", kBob}}).ok);
    EXPECT_EQ(call("tg_submit_code", {{"code", *world().login_code(kBob)}}).text(),
              R"({"step":"password"})");
    EXPECT_EQ(call("tg_submit_2fa", {{"password", "hunter2"}}).text(), R"({"step":"done"})");
    EXPECT_EQ(status().text(), R"({"loggedIn":true,"phone":"+905550000002"})");
    EXPECT_EQ(world().signed_in(*home_key_id()), bob_);
}

TEST_F(LoginTest, FailedStepsAnswerTheirCodesAndKeepWhatTheyShould) {
    ASSERT_EQ(status().code(), "");
    // A number without an account would have to sign up: refused, the token stays.
    ASSERT_TRUE(call("tg_start_login", {{"phone", kNobody}}).ok);
    const std::string code = *world().login_code(kNobody);
    EXPECT_EQ(call("tg_submit_code", {{"code", code}}).code(), "TELEGRAM_SIGN_IN_FAILED");
    EXPECT_EQ(call("tg_submit_code", {{"code", code}}).code(), "TELEGRAM_SIGN_IN_FAILED");

    // Too many code requests: a wait the client does not sleep out reaches the page.
    world().inject<tl::auth::sendCode>(Fault::flood_wait(120));
    EXPECT_EQ(call("tg_start_login", {{"phone", kAlice}}).code(), "TELEGRAM_FLOOD_WAIT_120");
    // A short wait is slept out once; a second one in a row reaches the page.
    world().inject<tl::auth::sendCode>(Fault::flood_wait(20, 2));
    const auto sleeps_before = sleeper_->requested().size();
    EXPECT_EQ(call("tg_start_login", {{"phone", kAlice}}).code(), "TELEGRAM_FLOOD_WAIT_20");
    const auto sleeps = sleeper_->requested();
    ASSERT_EQ(sleeps.size(), sleeps_before + 1);
    EXPECT_EQ(sleeps.back(), std::chrono::seconds(20));
    // The failed requests changed nothing: the phone and the pending token are the old.
    EXPECT_EQ(status().text(), R"({"loggedIn":false,"phone":"+905559999999"})");
    EXPECT_EQ(call("tg_submit_code", {{"code", code}}).code(), "TELEGRAM_SIGN_IN_FAILED");
}

TEST_F(LoginTest, ANewCodeRequestReplacesThePendingToken) {
    ASSERT_EQ(status().code(), "");
    ASSERT_TRUE(call("tg_start_login", {{"phone", kAlice}}).ok);
    ASSERT_TRUE(call("tg_start_login", {{"phone", kAlice}}).ok);
    // The world refuses the first request's hash once a newer one exists, so this only
    // signs in when the newer token is the one sent.
    EXPECT_EQ(call("tg_submit_code", {{"code", *world().login_code(kAlice)}}).text(),
              R"({"step":"done"})");
}

TEST_F(LoginTest, StepsWithoutASessionOrTokenAnswerTheirCodes) {
    // Before any command created a session, and the session file untouched by them.
    const auto before = qm::test::read_bytes(session_path());
    EXPECT_EQ(call("tg_submit_code", {{"code", "12345"}}).code(), "TELEGRAM_NO_CLIENT");
    EXPECT_EQ(call("tg_submit_2fa", {{"password", "x"}}).code(), "TELEGRAM_NO_CLIENT");
    EXPECT_EQ(call("tg_logout").text(), "null");
    EXPECT_EQ(qm::test::read_bytes(session_path()), before);
    EXPECT_EQ(world().calls<tl::auth::logOut>(), 0u);

    ASSERT_EQ(status().code(), "");
    EXPECT_EQ(call("tg_submit_code", {{"code", "12345"}}).code(), "TELEGRAM_NO_LOGIN_TOKEN");
    EXPECT_EQ(call("tg_submit_2fa", {{"password", "x"}}).code(), "TELEGRAM_NO_PASSWORD_TOKEN");
}

TEST_F(LoginTest, TwoCommandsAtOnceShareOneNewClient) {
    auto status_answer = send("tg_status", json::object(), sink());
    auto login_answer = send("tg_start_login", {{"phone", kAlice}});
    EXPECT_EQ(wait(status_answer).code(), "");
    EXPECT_EQ(wait(login_answer).text(), "null");
    // One client: one key made with the home DC, one authorisation probe.
    EXPECT_EQ(server().stats().handshakes, 1u);
    EXPECT_EQ(world().calls<tl::updates::getState>(), 1u);
    EXPECT_EQ(status().text(), R"({"loggedIn":false,"phone":"+905550000001"})");
}

TEST_F(LoginTest, SessionFileSurvivesARestartButTokensDoNot) {
    login(kAlice);
    ASSERT_TRUE(call("tg_start_login", {{"phone", kAlice}}).ok);  // a pending token
    restart_app();
    EXPECT_EQ(status().text(), R"({"loggedIn":true,"phone":null})");
    EXPECT_EQ(call("tg_submit_code", {{"code", "12345"}}).code(), "TELEGRAM_NO_LOGIN_TOKEN");
}

TEST_F(LoginTest, AKeyTelegramNoLongerAcceptsStartsLoggedOutAndCanLogInAgain) {
    login(kAlice);
    restart_app();
    world().revoke_authorizations(alice_);
    EXPECT_EQ(status().text(), kLoggedOut);
    // The session was kept: the same key signs in again.
    const auto key = home_key_id();
    login(kAlice);
    EXPECT_EQ(home_key_id(), key);
    EXPECT_EQ(status().text(), R"({"loggedIn":true,"phone":"+905550000001"})");
}

TEST_F(LoginTest, UnreachableTelegramLeavesTheSessionLoggedOut) {
    seed_session_file(unreachable_state());
    EXPECT_EQ(status().text(), kLoggedOut);
    // The probe's I/O failure was retried once after a second, then given up.
    const auto sleeps = sleeper_->requested();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.front(), std::chrono::seconds(1));
    // The session exists all the same: chat commands are refused as not logged in.
    auto chat = run(resolve_chat(state().telegram, "42"));
    ASSERT_FALSE(chat.ok());
    EXPECT_EQ(chat.error(), app::AppError::telegram("NOT_LOGGED_IN"));
    // A login step fails with the client's own text of the failure.
    const std::string code = call("tg_start_login", {{"phone", kAlice}}).code();
    EXPECT_TRUE(code.starts_with("TELEGRAM_")) << code;
    EXPECT_NE(code, "TELEGRAM_NO_CLIENT");
}

TEST_F(LoginTest, StatusWithoutCredentialsAnswersLoggedOutAndKeepsTheHandle) {
    credentials_.set_status(503);
    auto first = std::make_shared<RecordingSink>();
    EXPECT_EQ(call("tg_status", json::object(), first).text(), kLoggedOut);
    EXPECT_EQ(call("tg_start_login", {{"phone", kAlice}}).code(), "SPEECH_UNAVAILABLE");
    credentials_.set_status(200);
    auto second = std::make_shared<RecordingSink>();
    EXPECT_EQ(call("tg_status", json::object(), second).text(), kLoggedOut);
    // The first handle stays in place.
    auto slot = state().telegram.event_target.lock();
    ASSERT_TRUE(slot.ok());
    EXPECT_EQ((**slot).get(), first.get());
}

TEST_F(LoginTest, LogoutEndsTheSessionAndItsFile) {
    login(kAlice);
    std::weak_ptr<mtproto::client::Client> old = session_client();
    const auto key = home_key_id();
    ASSERT_TRUE(key.has_value());

    EXPECT_EQ(call("tg_logout").text(), "null");
    EXPECT_FALSE(std::filesystem::exists(session_path()));
    EXPECT_EQ(world().signed_in(*key), std::nullopt);
    EXPECT_EQ(world().calls<tl::auth::logOut>(), 1u);
    EXPECT_EQ(call("tg_submit_code", {{"code", "1"}}).code(), "TELEGRAM_NO_CLIENT");
    // Nothing of the old client is left running: its pool and its updates listener (whose
    // stream holds the client) have ended.
    EXPECT_TRUE(eventually([&] { return old.expired(); }));

    // The next connection starts from a fresh, unauthorised state.
    seed_session_file();
    EXPECT_EQ(status().text(), kLoggedOut);
    EXPECT_NE(home_key_id(), key);
}

TEST_F(LoginTest, LogoutOfflineStillForgetsEverything) {
    login(kAlice);
    server().stop();
    EXPECT_EQ(call("tg_logout").text(), "null");
    EXPECT_FALSE(std::filesystem::exists(session_path()));
    seed_session_file(unreachable_state());
    EXPECT_EQ(status().text(), kLoggedOut);
}

TEST_F(LoginTest, LogoutBetweenConnectingAndTakingTheSessionAnswersNoClient) {
    ASSERT_EQ(status().code(), "");
    // The prologue's steps with a logout in between, in the order two racing commands
    // could take them.
    const TelegramAccess access{state().api, state().telegram_config, state().telegram};
    auto outcome = run([](TelegramAccess access) -> runtime::Task<app::AppResult<ResolvedChat>> {
        auto ready = co_await prepare_client(access);
        if (!ready) co_return fail(ready.error());
        co_await tg_logout(access.telegram);
        co_return co_await resolve_chat(access.telegram, "42");
    }(access));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), app::AppError::telegram("NO_CLIENT"));
    auto locked = run([](TelegramState& tg) -> runtime::Task<std::optional<app::AppError>> {
        auto session = co_await lock_session(tg, Needs::Client);
        if (session) co_return std::nullopt;
        co_return session.error();
    }(state().telegram));
    EXPECT_EQ(locked, app::AppError::telegram("NO_CLIENT"));
}

}  // namespace
}  // namespace qm::telegram::test
