// Faults injected into the world's functions, seen by a client over real MTProto: errors
// for the first calls, after some calls, or on every function; dropped connections,
// garbage answers and answers held until the world's clock moves on.

#include "mtproto/tl/api/InputUser.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "mtproto/tl/api/updates/State.hpp"
#include "mtproto/tl/api/updates/functions.hpp"
#include "mtproto/tl/api/users/functions.hpp"
#include "tg-testserver/world_support.hpp"

namespace qm::test {
namespace {

class WorldFaultsTest : public AliceAndBobTest {
  protected:
    Reply<tl::Updates> send(std::int64_t random_id) {
        return client_->call(
            tl::messages::sendMessage{.peer = world_->input_peer(alice_, Peer::user(bob_)),
                                      .message = "x",
                                      .random_id = random_id});
    }
};

TEST_F(WorldFaultsTest, ErrorsHitTheFirstCallsAndLeaveNoTrace) {
    world_->inject<tl::messages::sendMessage>(Fault::flood_wait(20, 2));
    for (std::int64_t id : {1, 2}) {
        auto refused = send(id);
        EXPECT_EQ(refused.error_code(), 420);
        EXPECT_EQ(refused.error_text(), "FLOOD_WAIT_20");
        EXPECT_EQ(refused.error->value, 20);
    }
    EXPECT_TRUE(world_->messages(alice_, Peer::user(bob_)).empty());
    EXPECT_TRUE(send(1).ok()) << "a refused call used up nothing, not even its random_id";
    EXPECT_EQ(world_->calls<tl::messages::sendMessage>(), 3u);
    EXPECT_EQ(world_->last_request<tl::messages::sendMessage>()->random_id, 1);

    struct Case {
        const char* name;
        Fault fault;
        std::int32_t code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"slow mode", Fault::slowmode_wait(7), 420, "SLOWMODE_WAIT_7"},
        {"peer flood", Fault::peer_flood(), 400, "PEER_FLOOD"},
        {"code refused", Fault::phone_code_invalid(), 400, "PHONE_CODE_INVALID"},
        {"password wanted", Fault::session_password_needed(), 401, "SESSION_PASSWORD_NEEDED"},
        {"key unknown", Fault::auth_key_unregistered(), 401, "AUTH_KEY_UNREGISTERED"},
        {"anything", Fault::error(500, "INTERNAL_SERVER_ERROR"), 500, "INTERNAL_SERVER_ERROR"},
    };
    std::int64_t random_id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world_->inject<tl::messages::sendMessage>(c.fault);
        auto refused = send(++random_id);
        EXPECT_EQ(refused.error_code(), c.code);
        EXPECT_EQ(refused.error_text(), c.message);
        EXPECT_TRUE(send(++random_id).ok());
    }
}

TEST_F(WorldFaultsTest, FaultsCanWaitForTheirTurnOrHitEveryFunction) {
    world_->inject<tl::updates::getState>(Fault::flood_wait(3).after(2));
    EXPECT_TRUE(client_->call(tl::updates::getState{}).ok());
    EXPECT_TRUE(client_->call(tl::updates::getState{}).ok());
    EXPECT_EQ(client_->call(tl::updates::getState{}).error_text(), "FLOOD_WAIT_3");
    EXPECT_TRUE(client_->call(tl::updates::getState{}).ok());

    world_->inject(0, Fault::flood_wait(9));
    EXPECT_EQ(client_->call(tl::users::getUsers{{tl::inputUserSelf{}}}).error_text(),
              "FLOOD_WAIT_9");
    EXPECT_TRUE(client_->call(tl::updates::getState{}).ok());

    world_->inject<tl::updates::getState>(Fault::flood_wait(1, 5));
    world_->clear_faults();
    EXPECT_TRUE(client_->call(tl::updates::getState{}).ok());
}

TEST_F(WorldFaultsTest, ADroppedConnectionKeepsTheAnswerForTheNextOne) {
    world_->inject<tl::updates::getState>(Fault::drop_connection());
    const auto id = client_->invoke(tl::updates::getState{});
    auto lost = client_->wait<tl::updates::getState>(id);
    EXPECT_FALSE(lost.ok());
    EXPECT_FALSE(lost.error.has_value()) << "the connection failed, the server did not refuse";
    ASSERT_TRUE(client_->reconnect());
    auto answer = client_->wait<tl::updates::getState>(id);
    EXPECT_TRUE(answer.ok()) << answer.error_text();
}

TEST_F(WorldFaultsTest, AGarbageAnswerFailsOnlyItsRequest) {
    world_->inject<tl::updates::getState>(Fault::garbage());
    auto garbage = client_->call(tl::updates::getState{});
    EXPECT_FALSE(garbage.ok());
    EXPECT_FALSE(garbage.error.has_value());
    EXPECT_TRUE(client_->call(tl::updates::getState{}).ok());
}

TEST_F(WorldFaultsTest, ADelayedAnswerWaitsForTheWorldsClock) {
    world_->inject<tl::updates::getState>(Fault::delay(30));
    const auto held = client_->invoke(tl::updates::getState{});
    // Answers are sent in order: once a later call is answered, an earlier answer that
    // was due would have come first.
    EXPECT_TRUE(client_->call(tl::users::getUsers{{tl::inputUserSelf{}}}).ok());
    EXPECT_TRUE(client_->pending(held));
    world_->advance(29);
    EXPECT_TRUE(client_->call(tl::users::getUsers{{tl::inputUserSelf{}}}).ok());
    EXPECT_TRUE(client_->pending(held));
    world_->advance(1);
    auto answer = client_->wait<tl::updates::getState>(held);
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    // The state was taken when the call came, not when the answer went.
    EXPECT_EQ(answer.value->get_if<tl::updates::state>()->date, world_->now() - 30);
}

}  // namespace
}  // namespace qm::test
