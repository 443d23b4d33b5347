// The dialog and history iterations against the stand-in's world: the server's order across
// pages, the offsets each page continues from, the stop rules, channel pts stored while the
// dialogs are read, and history pages of min(missing, 100).

#include <gtest/gtest.h>

#include <algorithm>

#include "mtproto/client/dialogs.hpp"
#include "mtproto/client/history.hpp"
#include "mtproto/client/message_fields.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "support/test_accounts.hpp"
#include "world_fixture.hpp"

namespace qm::test {
namespace {

constexpr std::int32_t kStart = 1767225600;

std::int64_t key_of(Peer peer) {
    return peer.chat_id();
}

std::string text_of(const tl::Message& message) {
    const auto* m = message.get_if<tl::message>();
    return m != nullptr ? m->message : "";
}

// "user 5 hash 77" and the like, so that two input peers compare readably.
std::string describe(const tl::InputPeer& peer) {
    if (const auto* p = peer.get_if<tl::inputPeerUser>()) {
        return "user " + std::to_string(p->user_id) + " hash " + std::to_string(p->access_hash);
    }
    if (const auto* p = peer.get_if<tl::inputPeerChat>())
        return "group " + std::to_string(p->chat_id);
    if (const auto* p = peer.get_if<tl::inputPeerChannel>()) {
        return "channel " + std::to_string(p->channel_id) + " hash " +
               std::to_string(p->access_hash);
    }
    return std::string(peer.name());
}

class IterationTest : public WorldClientTest {
  protected:
    // A new account whose main list holds `count` chats of every kind, each with one message
    // one second newer than the previous; the returned peers are oldest first.
    std::vector<Peer> seed_chats(UserId account, int count, std::int32_t first_date) {
        std::vector<Peer> peers;
        for (int i = 0; i < count; ++i) {
            const UserId other = world_.add_user({.first_name = "U" + std::to_string(i)});
            Peer peer = Peer::user(other);
            if (i % 10 == 3)
                peer = world_.add_group(
                    {.title = "G" + std::to_string(i), .members = {account, other}});
            if (i % 10 == 7) {
                peer = world_.add_channel({.title = "C" + std::to_string(i),
                                           .broadcast = i % 20 == 7,
                                           .members = {other, account}});
            }
            world_.add_message({.to = peer.kind == Peer::Kind::User ? Peer::user(account) : peer,
                                .from = other,
                                .text = "m" + std::to_string(i),
                                .date = first_date + i});
            peers.push_back(peer);
        }
        return peers;
    }

    std::vector<client::DialogItem> walk(client::DialogIter& dialogs, std::size_t at_most = 10000) {
        std::vector<client::DialogItem> items;
        while (items.size() < at_most) {
            auto item = run(dialogs.next());
            EXPECT_TRUE(item.ok()) << item.error().display();
            if (!item || !*item) break;
            items.push_back(std::move(**item));
        }
        return items;
    }
};

TEST_F(IterationTest, DialogsInTheServersOrderAcrossPages) {
    const UserId alice = world_.add_account({.phone = kAlice, .first_name = "Alice"});
    std::vector<Peer> chats = seed_chats(alice, 255, kStart);
    // Three pinned (in this order), five archived: 250 dialogs stay in the main list.
    const std::vector<Peer> pinned = {chats[10], chats[3], chats[7]};
    for (const Peer& peer : pinned) world_.add_dialog(alice, peer, {.pinned = true});
    const std::vector<Peer> archived = {chats[0], chats[17], chats[100], chats[201], chats[250]};
    for (const Peer& peer : archived) world_.add_dialog(alice, peer, {.folder = 1});
    auto client = signed_in(kAlice);

    // The archive's entry first (for its newest chat), the pinned ones, then newest first.
    std::vector<std::int64_t> expected = {key_of(chats[250])};
    for (const Peer& peer : pinned) expected.push_back(key_of(peer));
    for (auto it = chats.rbegin(); it != chats.rend(); ++it) {
        if (std::find(pinned.begin(), pinned.end(), *it) != pinned.end() ||
            std::find(archived.begin(), archived.end(), *it) != archived.end()) {
            continue;
        }
        expected.push_back(key_of(*it));
    }
    ASSERT_EQ(expected.size(), 251u);

    client::DialogIter dialogs(client);
    const std::vector<client::DialogItem> items = walk(dialogs);
    std::vector<std::int64_t> listed;
    for (const auto& item : items) listed.push_back(client::peer_key(item.peer()));
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(world_.calls<tl::messages::getDialogs>(), 3u);  // 100, 100, 51
    EXPECT_FALSE(run(dialogs.next())->has_value());
    EXPECT_EQ(world_.calls<tl::messages::getDialogs>(), 3u);

    ASSERT_TRUE(items[0].dialog.is<tl::dialogFolder>());
    EXPECT_TRUE(items[1].dialog.get_if<tl::dialog>()->pinned);
    // Each dialog comes with its top message and its peer's object.
    for (const auto& item : items) {
        const auto* d = item.dialog.get_if<tl::dialog>();
        if (d == nullptr) continue;
        ASSERT_TRUE(item.top_message.has_value());
        EXPECT_EQ(client::message_id(*item.top_message), d->top_message);
        const auto object = item.object();
        if (const auto* user = std::get_if<const tl::User*>(&object)) {
            EXPECT_EQ((*user)->get_if<tl::user>()->first_name.value(),
                      "U" + text_of(*item.top_message).substr(1));
            EXPECT_EQ(d->unread_count, 1);
        } else {
            ASSERT_NE(std::get_if<const tl::Chat*>(&object), nullptr);
        }
    }

    // The last page continued after the 200th dialog: its top message and its peer with the
    // access hash the answer gave.
    const auto last = world_.last_request<tl::messages::getDialogs>();
    ASSERT_TRUE(last.has_value());
    const client::DialogItem& boundary = items[199];
    EXPECT_EQ(last->offset_id, boundary.dialog.get_if<tl::dialog>()->top_message);
    EXPECT_EQ(last->offset_date, client::message_date(*boundary.top_message));
    const auto it = std::find_if(chats.begin(), chats.end(), [&](const Peer& p) {
        return key_of(p) == client::peer_key(boundary.peer());
    });
    ASSERT_NE(it, chats.end());
    EXPECT_EQ(describe(last->offset_peer), describe(world_.input_peer(alice, *it)));
    EXPECT_EQ(last->limit, 100);
    EXPECT_FALSE(last->exclude_pinned);
    ASSERT_TRUE(last->folder_id.has_value());
    EXPECT_EQ(*last->folder_id, 0);
    EXPECT_EQ(last->hash, 0);

    // Every channel of the main list has its pts in the storage; an archived one has not.
    const storage::UpdatesState state = storage_->get_updates_state().value();
    std::size_t channels = 0;
    for (const Peer& peer : chats) {
        if (peer.kind != Peer::Kind::Channel) continue;
        const bool stored = std::any_of(
            state.channels.begin(), state.channels.end(), [&](const storage::ChannelState& c) {
                return c.id == peer.id && c.pts == world_.channel_pts(peer);
            });
        const bool in_archive = std::find(archived.begin(), archived.end(), peer) != archived.end();
        EXPECT_EQ(stored, !in_archive) << "channel " << peer.id;
        channels += in_archive ? 0 : 1;
    }
    EXPECT_EQ(state.channels.size(), channels);
}

TEST_F(IterationTest, DialogWalkStopsWhereTheServerSaysTheListEnds) {
    struct Case {
        int dialogs;
        std::size_t taken;   // what the caller reads (at most)
        std::size_t listed;  // what it gets
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {40, 1000, 40, 1},    // a complete list in one answer
        {100, 1000, 100, 1},  // exactly one page, still complete
        {200, 1000, 200, 2},  // the slice's count is reached with the second page
        {230, 1000, 230, 3},  // the third page is short
        {230, 150, 150, 2},   // the caller stops: nothing is asked beyond its page
        {0, 1000, 0, 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << c.dialogs << " dialogs, taking " << c.taken);
        const std::string phone = "+90555100000" + std::to_string(i);
        const UserId account = world_.add_account({.phone = phone, .first_name = "A"});
        seed_chats(account, c.dialogs, kStart);
        auto client = signed_in(phone);
        const std::size_t before = world_.calls<tl::messages::getDialogs>();
        client::DialogIter dialogs(client);
        EXPECT_EQ(walk(dialogs, c.taken).size(), c.listed);
        EXPECT_EQ(world_.calls<tl::messages::getDialogs>() - before, c.requests);
    }
}

TEST_F(IterationTest, HistoryPagesOfTheMissingCountNewestFirst) {
    const UserId alice = world_.add_account({.phone = kAlice, .first_name = "Alice"});
    const UserId bob = world_.add_user({.first_name = "Bob"});
    const UserId carol = world_.add_user({.first_name = "Carol"});
    for (int i = 0; i < 250; ++i) {
        world_.add_message({.to = Peer::user(alice), .from = bob, .text = std::to_string(i)});
    }
    for (int i = 0; i < 12; ++i) {
        world_.add_message({.to = Peer::user(alice), .from = carol, .text = std::to_string(i)});
    }
    const Peer channel = world_.add_channel({.title = "Haberler", .members = {bob, alice}});
    for (int i = 0; i < 150; ++i) world_.add_message({.to = channel, .text = std::to_string(i)});
    auto client = signed_in(kAlice);

    struct Case {
        const char* name;
        Peer chat;
        std::uint64_t limit;
        std::vector<std::int32_t> pages;  // the limit of each request
    };
    const std::vector<Case> cases = {
        {"250 in pages of 100, 100 and 50", Peer::user(bob), 250, {100, 100, 50}},
        {"a limit smaller than a page", Peer::user(bob), 40, {40}},
        {"limit 0 sends nothing", Peer::user(bob), 0, {}},
        {"a short chat ends with its first answer", Peer::user(carol), 30, {30}},
        {"the chat's beginning before the limit", Peer::user(bob), 1000, {100, 100, 100}},
        {"a channel ends with a short page", channel, 1000, {100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Newest first: what the world holds for the chat, reversed, up to the limit.
        std::vector<tl::Message> all = world_.messages(alice, c.chat);
        std::reverse(all.begin(), all.end());
        if (all.size() > c.limit) all.resize(c.limit);

        const std::size_t before = world_.calls<tl::messages::getHistory>();
        client::HistoryIter history(client, world_.input_peer(alice, c.chat), c.limit);
        std::vector<std::int32_t> ids;
        std::vector<std::int32_t> boundaries;  // the oldest id of each page
        for (;;) {
            auto item = run(history.next());
            ASSERT_TRUE(item.ok()) << item.error().display();
            if (!*item) break;
            ids.push_back(client::message_id((*item)->message));
            // The sender comes with the message (a channel post has none).
            if (c.chat.kind == Peer::Kind::User) {
                EXPECT_NE((*item)->peers->user(c.chat.id), nullptr);
            } else {
                EXPECT_NE((*item)->peers->channel(c.chat.id), nullptr);
            }
            if (ids.size() % 100 == 0) boundaries.push_back(ids.back());
        }
        std::vector<std::int32_t> expected;
        for (const tl::Message& m : all) expected.push_back(client::message_id(m));
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(world_.calls<tl::messages::getHistory>() - before, c.pages.size());
        if (c.pages.empty()) continue;
        const auto last = world_.last_request<tl::messages::getHistory>();
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(last->limit, c.pages.back());
        // The last page continued below the oldest message of the one before it.
        EXPECT_EQ(last->offset_id, c.pages.size() > 1 ? boundaries[c.pages.size() - 2] : 0);
        EXPECT_EQ(last->offset_date, 0);
        EXPECT_EQ(last->add_offset, 0);
        EXPECT_EQ(last->max_id, 0);
        EXPECT_EQ(last->min_id, 0);
    }
}

}  // namespace
}  // namespace qm::test
