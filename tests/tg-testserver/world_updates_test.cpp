// Updates over real MTProto: new and edited messages pushed to the connections of every
// account that has them, with the pts of the account or channel, gaps that only the
// difference fills, and the difference in its slice, too-long and empty forms.

#include "mtproto/tl/api/ChannelMessagesFilter.hpp"
#include "mtproto/tl/api/Message.hpp"
#include "mtproto/tl/api/Update.hpp"
#include "mtproto/tl/api/Updates.hpp"
#include "mtproto/tl/api/User.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "mtproto/tl/api/updates/ChannelDifference.hpp"
#include "mtproto/tl/api/updates/Difference.hpp"
#include "mtproto/tl/api/updates/State.hpp"
#include "mtproto/tl/api/updates/functions.hpp"
#include "support/test_accounts.hpp"
#include "tg-testserver/world/media.hpp"
#include "tg-testserver/world_support.hpp"

namespace qm::test {
namespace {

std::int32_t pts_of(const Reply<tl::updates::State>& state) {
    return state.ok() ? state.value->get_if<tl::updates::state>()->pts : -1;
}

class WorldUpdatesTest : public WorldTest {
  protected:
    void SetUp() override {
        world_options_.difference_limit = 5;
        world_options_.too_long_after = 50;
        WorldTest::SetUp();
        alice_ = world_->add_account({.phone = kAlice, .first_name = "Alice"});
        bob_ = world_->add_account({.phone = kBob, .first_name = "Bob"});
        carol_ = world_->add_user({.first_name = "Carol"});
        client_ = signed_in(kAlice);
    }

    UserId alice_ = 0;
    UserId bob_ = 0;
    UserId carol_ = 0;
    std::unique_ptr<WorldClient> client_;
};

TEST_F(WorldUpdatesTest, NewMessagesArePushedWithTheNextPts) {
    const std::int32_t pts = pts_of(client_->call(tl::updates::getState{}));
    world_->push_new_message({.to = Peer::user(alice_), .from = carol_, .text = "selam"});
    auto first = client_->next_update();
    ASSERT_TRUE(first.has_value());
    const auto* short_message = first->get_if<tl::updateShortMessage>();
    ASSERT_NE(short_message, nullptr);
    EXPECT_EQ(short_message->message, "selam");
    EXPECT_EQ(short_message->user_id, carol_);
    EXPECT_FALSE(short_message->out);
    EXPECT_EQ(short_message->pts, pts + 1);
    EXPECT_EQ(short_message->pts_count, 1);

    // Media does not fit the short form: a full update with the sender's user.
    world_->push_new_message(
        {.to = Peer::user(alice_), .from = carol_, .media = tg_testserver::geo_media(41, 29)});
    auto second = client_->next_update();
    ASSERT_TRUE(second.has_value());
    const auto* full = second->get_if<tl::updates_>();
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->seq, 0);
    const auto* added = full->updates.at(0).get_if<tl::updateNewMessage>();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->pts, pts + 2);
    ASSERT_EQ(full->users.size(), 1u);
    EXPECT_EQ(full->users[0].get_if<tl::user>()->id, carol_);

    // An edit is a step of its own; the message keeps its id and date.
    const auto ref =
        world_->push_new_message({.to = Peer::user(alice_), .from = carol_, .text = "a"});
    ASSERT_TRUE(client_->next_update().has_value());
    world_->advance(30);
    world_->edit_message(ref, "b");
    auto edited = client_->next_update();
    ASSERT_TRUE(edited.has_value());
    const auto* edit =
        edited->get_if<tl::updates_>()->updates.at(0).get_if<tl::updateEditMessage>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->pts, pts + 4);
    const auto& message = *edit->message.get_if<tl::message>();
    EXPECT_EQ(message.id, ref.id_for(alice_));
    EXPECT_EQ(message.message, "b");
    EXPECT_EQ(*message.edit_date, message.date + 30);
}

TEST_F(WorldUpdatesTest, AGapIsFilledByTheDifference) {
    const std::int32_t pts = pts_of(client_->call(tl::updates::getState{}));
    world_->push_new_message({.to = Peer::user(alice_), .from = carol_, .text = "third"},
                             {.gap = 2});
    auto pushed = client_->next_update();
    ASSERT_TRUE(pushed.has_value());
    const auto* update = pushed->get_if<tl::updateShortMessage>();
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->pts - update->pts_count, pts + 2) << "two steps were never pushed";

    auto difference = client_->call(tl::updates::getDifference{.pts = pts, .date = 0, .qts = 0});
    ASSERT_TRUE(difference.ok()) << difference.error_text();
    const auto* full = difference.value->get_if<tl::updates::difference>();
    ASSERT_NE(full, nullptr);
    ASSERT_EQ(full->new_messages.size(), 3u);
    EXPECT_EQ(full->new_messages[2].get_if<tl::message>()->message, "third");
    EXPECT_EQ(full->state.get_if<tl::updates::state>()->pts, pts + 3);
    ASSERT_EQ(full->users.size(), 1u);

    auto empty = client_->call(tl::updates::getDifference{.pts = pts + 3});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value->is<tl::updates::differenceEmpty>());
    EXPECT_EQ(client_->call(tl::updates::getDifference{.pts = pts + 4}).error_text(),
              "PERSISTENT_TIMESTAMP_INVALID");
}

TEST_F(WorldUpdatesTest, ALongDifferenceComesInSlicesOrNotAtAll) {
    const std::int32_t pts = pts_of(client_->call(tl::updates::getState{}));
    for (int i = 0; i < 12; ++i) {
        world_->add_message({.to = Peer::user(alice_), .from = carol_, .text = std::to_string(i)});
    }
    std::vector<std::size_t> sizes;
    std::int32_t from = pts;
    for (int round = 0; round < 5; ++round) {
        auto reply = client_->call(tl::updates::getDifference{.pts = from});
        ASSERT_TRUE(reply.ok());
        if (const auto* slice = reply.value->get_if<tl::updates::differenceSlice>()) {
            sizes.push_back(slice->new_messages.size());
            from = slice->intermediate_state.get_if<tl::updates::state>()->pts;
            continue;
        }
        const auto* last = reply.value->get_if<tl::updates::difference>();
        ASSERT_NE(last, nullptr);
        sizes.push_back(last->new_messages.size());
        EXPECT_EQ(last->state.get_if<tl::updates::state>()->pts, pts + 12);
        break;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{5, 5, 2}));

    for (int i = 0; i < 60; ++i) {
        world_->add_message({.to = Peer::user(alice_), .from = carol_, .text = "more"});
    }
    auto too_long = client_->call(tl::updates::getDifference{.pts = pts});
    ASSERT_TRUE(too_long.ok());
    const auto* answer = too_long.value->get_if<tl::updates::differenceTooLong>();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->pts, world_->pts(alice_));
}

TEST_F(WorldUpdatesTest, AChannelGapIsFilledByTheChannelDifference) {
    const Peer channel = world_->add_channel({.title = "Haberler", .members = {carol_, alice_}});
    const std::int32_t pts = world_->channel_pts(channel);
    world_->push_new_message({.to = channel, .text = "post"}, {.gap = 3});
    auto pushed = client_->next_update();
    ASSERT_TRUE(pushed.has_value());
    const auto* update =
        pushed->get_if<tl::updates_>()->updates.at(0).get_if<tl::updateNewChannelMessage>();
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->pts, pts + 4);

    auto ask = [&](std::int32_t from, std::int32_t limit) {
        return client_->call(
            tl::updates::getChannelDifference{.channel = world_->input_channel(alice_, channel),
                                              .filter = tl::channelMessagesFilterEmpty{},
                                              .pts = from,
                                              .limit = limit});
    };
    auto partial = ask(pts, 2);
    ASSERT_TRUE(partial.ok()) << partial.error_text();
    const auto* first = partial.value->get_if<tl::updates::channelDifference>();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->final);
    EXPECT_EQ(first->pts, pts + 2);
    EXPECT_EQ(first->new_messages.size(), 2u);
    auto rest = ask(first->pts, 100);
    const auto* second = rest.value->get_if<tl::updates::channelDifference>();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->final);
    EXPECT_EQ(second->pts, pts + 4);
    EXPECT_EQ(second->new_messages.back().get_if<tl::message>()->message, "post");
    EXPECT_TRUE(ask(pts + 4, 100).value->is<tl::updates::channelDifferenceEmpty>());

    // An edited post is a step of the channel's pts, pushed and in the difference.
    world_->edit_message(world_->push_new_message({.to = channel, .text = "taslak"}), "son");
    ASSERT_TRUE(client_->next_update().has_value());
    auto edited = client_->next_update();
    ASSERT_TRUE(edited.has_value());
    const auto* edit =
        edited->get_if<tl::updates_>()->updates.at(0).get_if<tl::updateEditChannelMessage>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->pts, pts + 6);
    EXPECT_EQ(edit->message.get_if<tl::message>()->message, "son");
    auto replay = ask(pts + 4, 100);
    const auto* replayed = replay.value->get_if<tl::updates::channelDifference>();
    ASSERT_NE(replayed, nullptr);
    ASSERT_EQ(replayed->other_updates.size(), 1u);
    EXPECT_NE(replayed->other_updates[0].get_if<tl::updateEditChannelMessage>(), nullptr);

    for (int i = 0; i < 60; ++i) world_->add_message({.to = channel, .text = "flood"});
    auto too_long = ask(pts, 100);
    ASSERT_TRUE(too_long.ok());
    const auto* answer = too_long.value->get_if<tl::updates::channelDifferenceTooLong>();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->messages.size(), 5u);
}

TEST_F(WorldUpdatesTest, SentMessagesReachTheOtherAccountsAndTheSendersOtherConnections) {
    auto bob = signed_in(kBob);
    auto second_alice = signed_in(kAlice);
    auto sent = client_->call(
        tl::messages::sendMessage{.peer = world_->input_peer(alice_, Peer::user(bob_)),
                                  .message = "merhaba",
                                  .random_id = 1});
    ASSERT_TRUE(sent.ok()) << sent.error_text();
    const auto* answer = sent.value->get_if<tl::updateShortSentMessage>();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->pts, world_->pts(alice_));

    auto received = bob->next_update();
    ASSERT_TRUE(received.has_value());
    const auto* incoming = received->get_if<tl::updateShortMessage>();
    ASSERT_NE(incoming, nullptr);
    EXPECT_FALSE(incoming->out);
    EXPECT_EQ(incoming->user_id, alice_);
    EXPECT_EQ(incoming->pts, world_->pts(bob_));
    auto echoed = second_alice->next_update();
    ASSERT_TRUE(echoed.has_value());
    ASSERT_NE(echoed->get_if<tl::updateShortMessage>(), nullptr);
    EXPECT_TRUE(echoed->get_if<tl::updateShortMessage>()->out);

    // A group message reaches the other member as the short chat form.
    const Peer group = world_->add_group({.title = "Aile", .members = {alice_, bob_, carol_}});
    ASSERT_TRUE(
        client_
            ->call(tl::messages::sendMessage{
                .peer = world_->input_peer(alice_, group), .message = "herkese", .random_id = 2})
            .ok());
    auto in_group = bob->next_update();
    ASSERT_TRUE(in_group.has_value());
    const auto* chat_message = in_group->get_if<tl::updateShortChatMessage>();
    ASSERT_NE(chat_message, nullptr);
    EXPECT_EQ(chat_message->chat_id, group.id);
    EXPECT_EQ(chat_message->from_id, alice_);
    EXPECT_EQ(
        client_
            ->call(tl::messages::sendMessage{
                .peer = world_->input_peer(alice_, group), .message = "again", .random_id = 2})
            .error_text(),
        "RANDOM_ID_DUPLICATE");
}

}  // namespace
}  // namespace qm::test
