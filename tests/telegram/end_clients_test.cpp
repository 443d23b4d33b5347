// The application's end on the Telegram side: a request waiting on Telegram fails at
// once instead of keeping the end waiting, and no client is made afterwards.

#include "app/app_end.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "support/test_accounts.hpp"
#include "telegram_fixture.hpp"

namespace qm::telegram::test {
namespace {

namespace tl = mtproto::tl;

class EndTest : public TelegramTest {};

TEST_F(EndTest, TheApplicationsEndFailsTheWaitingRequestsAndMakesNoClientAfterwards) {
    world().add_account({.phone = qm::test::kAlice, .first_name = "Alice", .dc = 2});
    // Only the end may end the wait below: the connection is not given up meanwhile.
    state().telegram.client_settings.pool.receive_timeout = std::chrono::hours(1);
    login(qm::test::kAlice);
    // The chat list's answer goes out once the world's clock moves on, which it never does.
    world().inject<tl::messages::getDialogs>(Fault::delay(5));
    auto listing = send("tg_list_dialogs", {{"query", ""}});
    ASSERT_TRUE(eventually([&] { return world().calls<tl::messages::getDialogs>() >= 1; }));

    app::end_outside_waits(runtime(), state());
    const Answer failed = wait(listing);
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.code().starts_with("TELEGRAM_")) << failed.text();

    // The logout leaves no session, and none is made again: the stand-in, where the
    // session file sends a new client, is not reached.
    const std::size_t connections = server().stats().connections;
    EXPECT_EQ(call("tg_logout").text(), "null");
    seed_session_file();
    EXPECT_EQ(status().text(), R"({"loggedIn":false,"phone":null})");
    EXPECT_EQ(server().stats().connections, connections);
}

}  // namespace
}  // namespace qm::telegram::test
