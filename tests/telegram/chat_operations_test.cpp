// Archiving, blocking and deleting chats through the dispatcher against the stand-in: the
// one request each sends, what the world shows afterwards, and what a deletion forgets.

#include "chats_fixture.hpp"
#include "mtproto/tl/api/InputUser.hpp"
#include "mtproto/tl/api/channels/functions.hpp"
#include "mtproto/tl/api/contacts/functions.hpp"
#include "mtproto/tl/api/folders/functions.hpp"
#include "mtproto/tl/api/messages/functions.hpp"

namespace qm::telegram::test {
namespace {

namespace tl = mtproto::tl;

class ChatOperationsTest : public ChatsTest {
  protected:
    void SetUp() override {
        ChatsTest::SetUp();
        bob_ = Peer::user(world().add_account(
            {.phone = "+905550000002", .first_name = "Bob", .photo = PhotoSpec{}}));
        family_ = world().add_group({.title = "Aile", .members = {alice(), bob_.id}});
        support_ = world().add_channel(
            {.title = "Destek", .broadcast = false, .members = {alice(), bob_.id}});
        news_ = world().add_channel({.title = "Haberler", .members = {alice()}});
        world().add_message({.to = me(), .from = bob_.id, .text = "Merhaba"});
        world().add_message({.to = bob_, .from = alice(), .text = "Selam"});
    }

    Answer run_op(const char* command, Peer chat, const char* flag, bool value) {
        return call(command, {{"chatId", id(chat)}, {flag, value}});
    }

    // Whether a fresh main listing holds the chat.
    bool listed(Peer chat) {
        Answer listing = call("tg_list_dialogs", {{"query", ""}});
        EXPECT_TRUE(listing.ok) << listing.text();
        for (const auto& row : listing.value) {
            if (row.value("id", "") == id(chat)) return true;
        }
        return false;
    }

    Peer bob_, family_, support_, news_;
};

TEST_F(ChatOperationsTest, ArchivingMovesTheChatAndKeepsItKnown) {
    sign_in_and_list();
    for (const Peer& chat : {bob_, family_, support_}) {
        EXPECT_EQ(run_op("tg_set_archived", chat, "archived", true).text(), "null");
        EXPECT_EQ(world().dialog(alice(), chat).folder, 1) << id(chat);
        EXPECT_EQ(run_op("tg_set_archived", chat, "archived", false).text(), "null");
        EXPECT_EQ(world().dialog(alice(), chat).folder, 0) << id(chat);
    }
    // Unarchiving a chat that is not archived still asks Telegram.
    const std::size_t sent = world().calls<tl::folders::editPeerFolders>();
    EXPECT_EQ(run_op("tg_set_archived", bob_, "archived", false).text(), "null");
    EXPECT_EQ(world().calls<tl::folders::editPeerFolders>(), sent + 1);
    EXPECT_EQ(world().last_request<tl::folders::editPeerFolders>()->folder_peers.size(), 1u);
    EXPECT_TRUE(tables().peers.contains(id(bob_)));
}

TEST_F(ChatOperationsTest, BlockingIsForUsersOnly) {
    sign_in_and_list();
    EXPECT_EQ(run_op("tg_set_blocked", bob_, "blocked", true).text(), "null");
    EXPECT_TRUE(world().is_blocked(alice(), bob_.id));
    // Already blocked: Telegram's answer is not examined, so this is no failure either.
    EXPECT_EQ(run_op("tg_set_blocked", bob_, "blocked", true).text(), "null");
    EXPECT_EQ(run_op("tg_set_blocked", bob_, "blocked", false).text(), "null");
    EXPECT_FALSE(world().is_blocked(alice(), bob_.id));
    const auto request = world().last_request<tl::contacts::unblock>();
    ASSERT_TRUE(request.has_value());
    EXPECT_FALSE(request->my_stories_from);

    for (const Peer& chat : {family_, support_, news_}) {
        EXPECT_EQ(run_op("tg_set_blocked", chat, "blocked", true).code(), "TELEGRAM_NOT_A_USER");
    }
    EXPECT_EQ(call("tg_set_blocked", {{"chatId", "123"}, {"blocked", true}}).code(),
              "TELEGRAM_CHAT_NOT_FOUND");
    EXPECT_EQ(world().calls<tl::contacts::block>(), 2u);
    // Chat ids always travel as text.
    EXPECT_TRUE(call("tg_set_blocked", {{"chatId", bob_.id}, {"blocked", true}})
                    .code()
                    .starts_with("invalid args `chatId` for command `tg_set_blocked`: "
                                 "invalid type: "));
}

TEST_F(ChatOperationsTest, DeletingEveryKindOfChatForgetsIt) {
    sign_in_and_list();
    ASSERT_TRUE(tables().photos.contains(id(bob_)));

    // A private chat for everyone: Bob loses his copies too.
    EXPECT_EQ(run_op("tg_delete_chat", bob_, "forEveryone", true).text(), "null");
    const auto history = world().last_request<tl::messages::deleteHistory>();
    ASSERT_TRUE(history.has_value());
    EXPECT_TRUE(history->revoke);
    EXPECT_FALSE(history->just_clear);
    EXPECT_EQ(history->max_id, 0);
    EXPECT_TRUE(world().messages(alice(), bob_).empty());
    EXPECT_TRUE(world().messages(bob_.id, me()).empty());
    // Forgotten until the next listing: chat commands do not find it, and it has no photo.
    EXPECT_EQ(call("tg_history", {{"chatId", id(bob_)}}).code(), "TELEGRAM_CHAT_NOT_FOUND");
    EXPECT_EQ(call("tg_chat_photo", {{"chatId", id(bob_)}}).text(), "null");

    // Groups and channels are left; forEveryone plays no part. A basic group's history is
    // then deleted for the account alone, which takes the left group out of the list.
    EXPECT_EQ(run_op("tg_delete_chat", family_, "forEveryone", true).text(), "null");
    const auto left = world().last_request<tl::messages::deleteChatUser>();
    ASSERT_TRUE(left.has_value());
    EXPECT_FALSE(left->revoke_history);
    EXPECT_EQ(left->chat_id, family_.id);
    EXPECT_TRUE(left->user_id.is<tl::inputUserSelf>());
    EXPECT_EQ(world().members(family_), std::vector<UserId>{bob_.id});
    const auto cleared = world().last_request<tl::messages::deleteHistory>();
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(world().calls<tl::messages::deleteHistory>(), 2u);
    EXPECT_FALSE(cleared->revoke);
    EXPECT_FALSE(cleared->just_clear);
    ASSERT_TRUE(cleared->peer.is<tl::inputPeerChat>());
    EXPECT_EQ(cleared->peer.get_if<tl::inputPeerChat>()->chat_id, family_.id);
    EXPECT_FALSE(world().dialog(alice(), family_).exists);
    EXPECT_TRUE(world().messages(alice(), family_).empty());
    for (const Peer& channel : {support_, news_}) {
        EXPECT_EQ(run_op("tg_delete_chat", channel, "forEveryone", false).text(), "null");
        const auto members = world().members(channel);
        EXPECT_EQ(std::count(members.begin(), members.end(), alice()), 0) << id(channel);
    }
    EXPECT_TRUE(tables().peers.empty());
    for (const Peer& chat : {bob_, family_, support_, news_}) {
        EXPECT_FALSE(listed(chat)) << id(chat);
    }
}

TEST_F(ChatOperationsTest, AGroupLeftBeforeLeavesTheListWithTheNextDeletion) {
    sign_in_and_list();
    // A leave that fails otherwise fails the command: no history is deleted.
    world().inject<tl::messages::deleteChatUser>(Fault::error(400, "CHAT_ID_INVALID"));
    EXPECT_EQ(run_op("tg_delete_chat", family_, "forEveryone", false).code(),
              "TELEGRAM_CHAT_ID_INVALID");
    EXPECT_EQ(world().calls<tl::messages::deleteHistory>(), 0u);
    EXPECT_TRUE(tables().peers.contains(id(family_)));

    // The leave goes through but the history stays: the group is still listed, as left.
    world().inject<tl::messages::deleteHistory>(Fault::flood_wait(30, 2));
    EXPECT_EQ(run_op("tg_delete_chat", family_, "forEveryone", false).code(),
              "TELEGRAM_FLOOD_WAIT_30");
    EXPECT_EQ(world().members(family_), std::vector<UserId>{bob_.id});
    ASSERT_TRUE(listed(family_));

    // Deleting it again: Telegram answers that the account is no participant, and the
    // history deletion still takes the group away.
    EXPECT_EQ(run_op("tg_delete_chat", family_, "forEveryone", false).text(), "null");
    EXPECT_EQ(world().calls<tl::messages::deleteChatUser>(), 3u);
    EXPECT_FALSE(world().dialog(alice(), family_).exists);
    EXPECT_FALSE(tables().peers.contains(id(family_)));
    EXPECT_FALSE(listed(family_));
}

TEST_F(ChatOperationsTest, ALongHistoryIsDeletedBatchByBatchUntilNoneRemains) {
    // The stand-in deletes 1000 messages per request and answers the rest as an offset.
    for (int i = 0; i < 2100; ++i) world().add_message({.to = me(), .from = bob_.id, .text = "m"});
    sign_in_and_list();
    const std::size_t total = world().messages(alice(), bob_).size();
    // A batch that fails fails the command, and the chat stays known.
    world().inject<tl::messages::deleteHistory>(Fault::error(400, "PEER_ID_INVALID").after(1));
    EXPECT_EQ(run_op("tg_delete_chat", bob_, "forEveryone", false).code(),
              "TELEGRAM_PEER_ID_INVALID");
    EXPECT_EQ(world().messages(alice(), bob_).size(), total - 1000);
    EXPECT_TRUE(tables().peers.contains(id(bob_)));

    EXPECT_EQ(run_op("tg_delete_chat", bob_, "forEveryone", false).text(), "null");
    EXPECT_EQ(world().calls<tl::messages::deleteHistory>(), 2u + 2u);
    EXPECT_TRUE(world().messages(alice(), bob_).empty());
    EXPECT_FALSE(tables().peers.contains(id(bob_)));
}

TEST_F(ChatOperationsTest, DeletingOnlyForMeLeavesTheOtherSideAndFailuresForgetNothing) {
    sign_in_and_list();
    world().inject<tl::contacts::block>(Fault::peer_flood());
    EXPECT_EQ(run_op("tg_set_blocked", bob_, "blocked", true).code(), "TELEGRAM_PEER_FLOOD");
    EXPECT_FALSE(world().is_blocked(alice(), bob_.id));
    world().inject<tl::messages::deleteHistory>(Fault::flood_wait(30, 2));
    EXPECT_EQ(run_op("tg_delete_chat", bob_, "forEveryone", false).code(),
              "TELEGRAM_FLOOD_WAIT_30");
    // Still known and usable.
    EXPECT_EQ(call("tg_peer_profile", {{"chatId", id(bob_)}}).code(), "");

    EXPECT_EQ(run_op("tg_delete_chat", bob_, "forEveryone", false).text(), "null");
    EXPECT_FALSE(world().last_request<tl::messages::deleteHistory>()->revoke);
    EXPECT_TRUE(world().messages(alice(), bob_).empty());
    EXPECT_EQ(world().messages(bob_.id, me()).size(), 2u);

    // Other failures are mapped as they come.
    world().inject<tl::folders::editPeerFolders>(Fault::error(400, "PEER_ID_INVALID"));
    EXPECT_EQ(run_op("tg_set_archived", news_, "archived", true).code(),
              "TELEGRAM_PEER_ID_INVALID");
    world().inject<tl::channels::leaveChannel>(Fault::slowmode_wait(5, 2));
    EXPECT_EQ(run_op("tg_delete_chat", news_, "forEveryone", false).code(),
              "TELEGRAM_SLOWMODE_WAIT_5");
    EXPECT_TRUE(tables().peers.contains(id(news_)));
}

}  // namespace
}  // namespace qm::telegram::test
