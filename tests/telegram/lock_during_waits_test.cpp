// The commands that hold the session lock across their requests let it go while the
// client sleeps out a request's flood wait: in virtual time, held until the test moves the
// clock, another chat command answers meanwhile; a logout in that time ends the waiting
// command with "NO_CLIENT".

#include "mtproto/tl/api/auth/functions.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "mtproto/tl/api/upload/functions.hpp"
#include "send_fixture.hpp"

namespace qm::telegram::test {
namespace {

namespace tl = mtproto::tl;

// A wait the client sleeps out by itself (at most 60 s) before it asks once more.
constexpr std::int32_t kWait = 20;

class LockDuringWaitsTest : public SendTest {
  protected:
    struct Case {
        const char* name;
        std::uint32_t flooded;  // the function answered once with FLOOD_WAIT_20
        std::string command;
        json args;
        std::string answer;  // of the flooded command once the wait is over
        // Its answer (or code) when a logout comes during the wait; empty: not tried.
        std::string after_logout;
    };

    // Starts the command with its flood wait held; false when the client never came to
    // sleep it out.
    bool start_waiting(const Case& c, std::future<Answer>& answer) {
        world().inject(c.flooded, Fault::flood_wait(kWait));
        sleeper_->hold_from(std::chrono::seconds(1));
        const std::size_t mark = mark_sleeps();
        json args = c.args;
        if (c.command == "tg_submit_code") args["code"] = world().login_code(kAlice).value_or("");
        answer = send(c.command, args, sink());
        return eventually([&] {
            const auto sleeps = sleeps_since(mark);
            return std::find(sleeps.begin(), sleeps.end(), kWait * 1000) != sleeps.end();
        });
    }
    // Ends the held wait and lets the command finish.
    Answer finish(std::future<Answer>& answer) {
        sleeper_->advance(std::chrono::seconds(kWait + 1));
        Answer done = wait(answer);
        sleeper_->hold_from(std::chrono::seconds(120));
        return done;
    }
    void relogin_if_logged_out() {
        if (std::filesystem::exists(session_path())) return;
        seed_session_file();
        login(kAlice);
        for (const Peer peer : {Peer::user(bob_), group_, read_only_}) remember(peer);
    }
    std::vector<Case> cases() {
        const std::string clip = make_clip(3000);
        const std::string bob = chat(Peer::user(bob_));
        const json voice = {{"speechId", clip}, {"chatIds", {bob}}};
        const std::string sent_one = R"({"sent":1,"failed":[]})";
        const std::string voice_no_client =
            R"({"sent":0,"failed":[{"chatId":")" + bob + R"(","code":"TELEGRAM_NO_CLIENT"}]})";
        return {
            {"a voice note's send", tl::messages::sendMedia::ID, "tg_send_voice", voice, sent_one,
             voice_no_client},
            {"a voice note's upload", tl::upload::saveFilePart::ID, "tg_send_voice", voice,
             sent_one, voice_no_client},
            {"the main list",
             tl::messages::getDialogs::ID,
             "tg_list_dialogs",
             {{"query", ""}},
             "",
             "TELEGRAM_NO_CLIENT"},
            {"the archive",
             tl::messages::getDialogs::ID,
             "tg_list_dialogs",
             {{"query", ""}, {"archived", true}},
             "[]",
             ""},
            {"a login code",
             tl::auth::sendCode::ID,
             "tg_start_login",
             {{"phone", kAlice}},
             "null",
             "TELEGRAM_NO_CLIENT"},
            // The code of the login code's case, added when the command starts.
            {"a sign-in", tl::auth::signIn::ID, "tg_submit_code", json::object(),
             R"({"step":"done"})", ""},
            // A second logout finds the session gone already.
            {"a logout", tl::auth::logOut::ID, "tg_logout", json::object(), "null", "null"},
        };
    }
};

TEST_F(LockDuringWaitsTest, AnotherChatCommandAnswersWhileAFloodWaitIsSleptOut) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        relogin_if_logged_out();
        std::future<Answer> waiting;
        ASSERT_TRUE(start_waiting(c, waiting));

        // The clock stands still: only a free session lock lets this through.
        auto other = send("tg_send_text", {{"chatId", chat(group_)}, {"text", "bu arada"}});
        EXPECT_EQ(other.wait_for(kHangLimit), std::future_status::ready)
            << "the other command waited for the flood wait";

        const Answer done = finish(waiting);
        EXPECT_TRUE(done.ok) << done.text();
        if (!c.answer.empty()) {
            EXPECT_EQ(done.text(), c.answer);
        }
        EXPECT_EQ(wait(other).text(), "null");
        // The listing rebuilt the chat tables from what it listed.
        for (const Peer peer : {Peer::user(bob_), group_, read_only_}) remember(peer);
    }
}

TEST_F(LockDuringWaitsTest, ALogoutDuringTheWaitEndsTheWaitingCommandWithNoClient) {
    for (const Case& c : cases()) {
        if (c.after_logout.empty()) continue;
        SCOPED_TRACE(c.name);
        relogin_if_logged_out();
        std::future<Answer> waiting;
        ASSERT_TRUE(start_waiting(c, waiting));

        auto logout = send("tg_logout");
        EXPECT_EQ(logout.wait_for(kHangLimit), std::future_status::ready)
            << "the logout waited for the flood wait";

        const Answer done = finish(waiting);
        EXPECT_EQ(wait(logout).text(), "null");
        EXPECT_EQ(done.ok ? done.text() : done.code(), c.after_logout);
        EXPECT_FALSE(std::filesystem::exists(session_path()));
        EXPECT_TRUE(tmp_entries().empty());
    }
}

}  // namespace
}  // namespace qm::telegram::test
