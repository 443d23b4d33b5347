// People and chats over real MTProto: full info of users, groups and channels, blocking,
// leaving groups and channels, and what a chat refuses to be sent.

#include "mtproto/tl/api/ChatFull.hpp"
#include "mtproto/tl/api/ChatParticipants.hpp"
#include "mtproto/tl/api/InputChannel.hpp"
#include "mtproto/tl/api/InputPeer.hpp"
#include "mtproto/tl/api/InputUser.hpp"
#include "mtproto/tl/api/Message.hpp"
#include "mtproto/tl/api/MessageAction.hpp"
#include "mtproto/tl/api/Update.hpp"
#include "mtproto/tl/api/Updates.hpp"
#include "mtproto/tl/api/UserFull.hpp"
#include "mtproto/tl/api/channels/functions.hpp"
#include "mtproto/tl/api/contacts/functions.hpp"
#include "mtproto/tl/api/messages/AffectedHistory.hpp"
#include "mtproto/tl/api/messages/ChatFull.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "mtproto/tl/api/users/UserFull.hpp"
#include "mtproto/tl/api/users/functions.hpp"
#include "support/test_accounts.hpp"
#include "tg-testserver/world_support.hpp"

namespace qm::test {
namespace {

class WorldPeersTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        alice_ = world_->add_account({.phone = kAlice, .first_name = "Alice"});
        bob_ =
            world_->add_user({.first_name = "Bob", .phone = "+905551112233", .about = "Merhaba"});
        carol_ = world_->add_user({.first_name = "Carol", .about = ""});
        dave_ = world_->add_user({.first_name = "Dave"});
        client_ = signed_in(kAlice);
    }

    Reply<tl::users::UserFull> full_user(UserId user) {
        return client_->call(tl::users::getFullUser{world_->input_user(alice_, user)});
    }

    UserId alice_ = 0;
    UserId bob_ = 0;
    UserId carol_ = 0;
    UserId dave_ = 0;
    std::unique_ptr<WorldClient> client_;
};

const tl::userFull& user_full(const Reply<tl::users::UserFull>& reply) {
    return *reply.value->get_if<tl::users::userFull>()->full_user.get_if<tl::userFull>();
}

TEST_F(WorldPeersTest, AUsersFullInfoTellsTheBioTheBlockAndTheChatsInCommon) {
    world_->add_group({.title = "A", .members = {alice_, bob_}});
    world_->add_channel({.title = "B", .broadcast = false, .members = {bob_, alice_}});
    world_->add_group({.title = "C", .members = {bob_, carol_}});
    auto bob = full_user(bob_);
    ASSERT_TRUE(bob.ok()) << bob.error_text();
    EXPECT_EQ(*user_full(bob).about, "Merhaba");
    EXPECT_EQ(user_full(bob).common_chats_count, 2);
    EXPECT_FALSE(user_full(bob).blocked);
    const auto& users = bob.value->get_if<tl::users::userFull>()->users;
    ASSERT_EQ(users.size(), 1u);
    // Telegram sends a number's digits alone, whatever the world was told.
    EXPECT_EQ(*users[0].get_if<tl::user>()->phone, "905551112233");
    // An empty bio is sent empty; none is not sent at all.
    EXPECT_EQ(*user_full(full_user(carol_)).about, "");
    EXPECT_FALSE(user_full(full_user(dave_)).about.has_value());
    auto self = client_->call(tl::users::getFullUser{tl::inputUserSelf{}});
    ASSERT_TRUE(self.ok());
    EXPECT_EQ(user_full(self).id, alice_);

    // Blocking: the flag, a seq-numbered update to every connection, and sends refused.
    auto second = signed_in(kAlice);
    auto blocked =
        client_->call(tl::contacts::block{.id = world_->input_peer(alice_, Peer::user(bob_))});
    ASSERT_TRUE(blocked.ok());
    EXPECT_TRUE(*blocked.value);
    EXPECT_TRUE(world_->is_blocked(alice_, bob_));
    EXPECT_TRUE(user_full(full_user(bob_)).blocked);
    auto pushed = second->next_update();
    ASSERT_TRUE(pushed.has_value());
    const auto& updates = *pushed->get_if<tl::updates_>();
    EXPECT_EQ(updates.seq, world_->seq(alice_));
    EXPECT_TRUE(updates.updates.at(0).get_if<tl::updatePeerBlocked>()->blocked);
    EXPECT_EQ(
        client_
            ->call(tl::messages::sendMessage{.peer = world_->input_peer(alice_, Peer::user(bob_)),
                                             .message = "x",
                                             .random_id = 1})
            .error_text(),
        "YOU_BLOCKED_USER");
    ASSERT_TRUE(
        client_->call(tl::contacts::block{.id = world_->input_peer(alice_, Peer::user(bob_))}).ok())
        << "blocking twice is no error";
    ASSERT_TRUE(
        client_->call(tl::contacts::unblock{.id = world_->input_peer(alice_, Peer::user(bob_))})
            .ok());
    EXPECT_FALSE(world_->is_blocked(alice_, bob_));
    EXPECT_EQ(client_->call(tl::contacts::block{.id = tl::inputPeerSelf{}}).error_text(),
              "CONTACT_ID_INVALID");
}

TEST_F(WorldPeersTest, GroupAndChannelInfoCountsTheirMembers) {
    const Peer group =
        world_->add_group({.title = "Aile", .members = {alice_, bob_, carol_}, .about = "Biz"});
    const Peer hidden = world_->add_group(
        {.title = "Gizli", .members = {alice_, bob_}, .participants_hidden = true});
    auto chat = client_->call(tl::messages::getFullChat{group.id});
    ASSERT_TRUE(chat.ok()) << chat.error_text();
    const auto& full =
        *chat.value->get_if<tl::messages::chatFull>()->full_chat.get_if<tl::chatFull>();
    EXPECT_EQ(full.about, "Biz");
    EXPECT_EQ(full.participants.get_if<tl::chatParticipants>()->participants.size(), 3u);
    auto withheld = client_->call(tl::messages::getFullChat{hidden.id});
    ASSERT_TRUE(withheld.ok());
    EXPECT_TRUE(withheld.value->get_if<tl::messages::chatFull>()
                    ->full_chat.get_if<tl::chatFull>()
                    ->participants.is<tl::chatParticipantsForbidden>());
    EXPECT_EQ(client_->call(tl::messages::getFullChat{999}).error_text(), "CHAT_ID_INVALID");

    const Peer channel = world_->add_channel(
        {.title = "Haberler", .members = {bob_, alice_, carol_}, .about = "Her gün"});
    const Peer quiet = world_->add_channel(
        {.title = "Sessiz", .members = {alice_}, .hide_participants_count = true});
    auto counted =
        client_->call(tl::channels::getFullChannel{world_->input_channel(alice_, channel)});
    ASSERT_TRUE(counted.ok()) << counted.error_text();
    const auto& channel_full =
        *counted.value->get_if<tl::messages::chatFull>()->full_chat.get_if<tl::channelFull>();
    EXPECT_EQ(*channel_full.participants_count, 3);
    EXPECT_EQ(channel_full.about, "Her gün");
    auto uncounted =
        client_->call(tl::channels::getFullChannel{world_->input_channel(alice_, quiet)});
    ASSERT_TRUE(uncounted.ok());
    EXPECT_FALSE(uncounted.value->get_if<tl::messages::chatFull>()
                     ->full_chat.get_if<tl::channelFull>()
                     ->participants_count.has_value());
}

TEST_F(WorldPeersTest, LeavingAGroupOrChannel) {
    const Peer group = world_->add_group({.title = "Aile", .members = {bob_, alice_}});
    auto left = client_->call(
        tl::messages::deleteChatUser{.chat_id = group.id, .user_id = tl::inputUserSelf{}});
    ASSERT_TRUE(left.ok()) << left.error_text();
    const auto* update =
        left.value->get_if<tl::updates_>()->updates.at(0).get_if<tl::updateNewMessage>();
    ASSERT_NE(update, nullptr);
    const auto* service = update->message.get_if<tl::messageService>();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->action.get_if<tl::messageActionChatDeleteUser>()->user_id, alice_);
    EXPECT_EQ(world_->members(group), std::vector<UserId>{bob_});
    // Left, the group stays in the list with the service message, until its history goes.
    EXPECT_TRUE(world_->dialog(alice_, group).exists);
    const auto leave_again = [&](Peer chat) {
        return client_
            ->call(tl::messages::deleteChatUser{.chat_id = chat.id, .user_id = tl::inputUserSelf{}})
            .error_text();
    };
    EXPECT_EQ(leave_again(group), "USER_NOT_PARTICIPANT");
    EXPECT_EQ(client_
                  ->call(tl::messages::sendMessage{
                      .peer = tl::inputPeerChat{group.id}, .message = "x", .random_id = 1})
                  .error_text(),
              "CHAT_WRITE_FORBIDDEN");
    auto deleted = client_->call(tl::messages::deleteHistory{
        .just_clear = false, .revoke = false, .peer = tl::inputPeerChat{group.id}, .max_id = 0});
    ASSERT_TRUE(deleted.ok()) << deleted.error_text();
    EXPECT_EQ(deleted.value->get_if<tl::messages::affectedHistory>()->offset, 0);
    EXPECT_FALSE(world_->dialog(alice_, group).exists);
    EXPECT_TRUE(world_->messages(alice_, group).empty());
    EXPECT_EQ(leave_again(group), "USER_NOT_PARTICIPANT");
    // A group the account never belonged to is unknown to it.
    EXPECT_EQ(leave_again(world_->add_group({.title = "Yabancı", .members = {bob_, carol_}})),
              "CHAT_ID_INVALID");

    const Peer other = world_->add_group({.title = "Başka", .members = {bob_, alice_, carol_}});
    EXPECT_EQ(client_
                  ->call(tl::messages::deleteChatUser{
                      .chat_id = other.id, .user_id = world_->input_user(alice_, carol_)})
                  .error_text(),
              "CHAT_ADMIN_REQUIRED");

    const Peer channel = world_->add_channel({.title = "Haberler", .members = {bob_, alice_}});
    EXPECT_TRUE(world_->dialog(alice_, channel).exists);
    const std::int32_t seq = world_->seq(alice_);
    auto gone = client_->call(tl::channels::leaveChannel{world_->input_channel(alice_, channel)});
    ASSERT_TRUE(gone.ok()) << gone.error_text();
    const auto& updates = *gone.value->get_if<tl::updates_>();
    EXPECT_EQ(updates.updates.at(0).get_if<tl::updateChannel>()->channel_id, channel.id);
    EXPECT_EQ(updates.seq, seq + 1);
    EXPECT_FALSE(world_->dialog(alice_, channel).exists);
    EXPECT_EQ(client_->call(tl::channels::leaveChannel{world_->input_channel(alice_, channel)})
                  .error_text(),
              "USER_NOT_PARTICIPANT");
}

TEST_F(WorldPeersTest, ChatsRefuseWhatTheyCannotTake) {
    const Peer broadcast = world_->add_channel({.title = "Duyuru", .members = {bob_, alice_}});
    struct Case {
        const char* name;
        tl::InputPeer peer;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty text", world_->input_peer(alice_, Peer::user(bob_)), "", "MESSAGE_EMPTY"},
        {"too long", world_->input_peer(alice_, Peer::user(bob_)), std::string(4097, 'a'),
         "MESSAGE_TOO_LONG"},
        {"4096 letters of two bytes", world_->input_peer(alice_, Peer::user(bob_)),
         [] {
             std::string s;
             for (int i = 0; i < 4096; ++i) s += "ş";
             return s;
         }(),
         ""},
        {"someone else's channel", world_->input_peer(alice_, broadcast), "x",
         "CHAT_WRITE_FORBIDDEN"},
    };
    std::int64_t random_id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = client_->call(
            tl::messages::sendMessage{.peer = c.peer, .message = c.text, .random_id = ++random_id});
        EXPECT_EQ(reply.ok() ? "" : reply.error_text(), c.expected);
    }
}

}  // namespace
}  // namespace qm::test
