// The dialog list over real MTProto: paging through hundreds of dialogs with the offsets a
// client takes from each page, pinned dialogs, the archive and its folder entry, moves
// between folders, and access hashes checked per viewer.

#include <algorithm>
#include <set>

#include "mtproto/tl/api/Chat.hpp"
#include "mtproto/tl/api/Dialog.hpp"
#include "mtproto/tl/api/InputChannel.hpp"
#include "mtproto/tl/api/InputFolderPeer.hpp"
#include "mtproto/tl/api/InputPeer.hpp"
#include "mtproto/tl/api/InputUser.hpp"
#include "mtproto/tl/api/Message.hpp"
#include "mtproto/tl/api/Peer.hpp"
#include "mtproto/tl/api/Update.hpp"
#include "mtproto/tl/api/Updates.hpp"
#include "mtproto/tl/api/channels/functions.hpp"
#include "mtproto/tl/api/folders/functions.hpp"
#include "mtproto/tl/api/messages/ChatFull.hpp"
#include "mtproto/tl/api/messages/Dialogs.hpp"
#include "mtproto/tl/api/messages/Messages.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "mtproto/tl/api/users/UserFull.hpp"
#include "mtproto/tl/api/users/functions.hpp"
#include "support/test_accounts.hpp"
#include "tg-testserver/world_support.hpp"

namespace qm::test {
namespace {

struct Page {
    bool complete = false;  // messages.dialogs
    std::int32_t count = 0;
    std::vector<tl::Dialog> dialogs;
    std::vector<tl::Message> messages;
    std::vector<tl::User> users;
    std::vector<tl::Chat> chats;
};

Page page_of(const tl::messages::Dialogs& answer) {
    if (const auto* all = answer.get_if<tl::messages::dialogs>()) {
        return {true,         static_cast<std::int32_t>(all->dialogs.size()),
                all->dialogs, all->messages,
                all->users,   all->chats};
    }
    const auto* slice = answer.get_if<tl::messages::dialogsSlice>();
    return {false, slice->count, slice->dialogs, slice->messages, slice->users, slice->chats};
}

Peer peer_of(const tl::Peer& peer) {
    if (const auto* u = peer.get_if<tl::peerUser>()) return Peer::user(u->user_id);
    if (const auto* c = peer.get_if<tl::peerChat>()) return Peer::chat(c->chat_id);
    return Peer::channel(peer.get_if<tl::peerChannel>()->channel_id);
}

// The input peer a client builds from an answer: the access hash comes from the answer.
tl::InputPeer input_from(const Page& page, Peer peer) {
    if (peer.kind == Peer::Kind::User) {
        for (const tl::User& user : page.users) {
            if (const auto* u = user.get_if<tl::user>(); u != nullptr && u->id == peer.id) {
                return tl::inputPeerUser{u->id, *u->access_hash};
            }
        }
    } else if (peer.kind == Peer::Kind::Chat) {
        return tl::inputPeerChat{peer.id};
    } else {
        for (const tl::Chat& chat : page.chats) {
            if (const auto* c = chat.get_if<tl::channel>(); c != nullptr && c->id == peer.id) {
                return tl::inputPeerChannel{c->id, *c->access_hash};
            }
        }
    }
    return tl::inputPeerEmpty{};
}

struct Listed {
    Peer peer;
    bool folder_entry = false;
    bool pinned = false;
};

class WorldDialogsTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        alice_ = world_->add_account({.phone = kAlice, .first_name = "Alice"});
        const std::int32_t start = world_->now();
        for (int i = 0; i < kUsers; ++i) {
            const UserId user = world_->add_user({.first_name = "User " + std::to_string(i)});
            users_.push_back(user);
            // Pairs of dialogs share a date, so paging must not rely on dates alone.
            world_->add_message({.to = Peer::user(alice_),
                                 .from = user,
                                 .text = "hello " + std::to_string(i),
                                 .date = start + (i / 2) * 60});
        }
        for (int i : {10, 200, 5}) {
            world_->add_dialog(alice_, Peer::user(users_[i]), {.pinned = true});
            pinned_.push_back(Peer::user(users_[i]));
        }
        for (int i = 20; i < 30; ++i) {
            world_->add_dialog(alice_, Peer::user(users_[i]), {.folder = 1});
            archived_.insert(Peer::user(users_[i]));
        }
        group_ = world_->add_group({.title = "Aile", .members = {alice_, users_[0]}});
        channel_ = world_->add_channel({.title = "Haberler", .members = {users_[1], alice_}});
        world_->add_message({.to = channel_, .text = "news", .date = start - 10});
        client_ = signed_in(kAlice);
    }

    // Every dialog of a folder, page after page, as a client walks them.
    std::vector<Listed> walk(std::optional<std::int32_t> folder, bool exclude_pinned,
                             std::int32_t limit, std::vector<Page>* pages = nullptr) {
        std::vector<Listed> out;
        tl::messages::getDialogs request{
            .exclude_pinned = exclude_pinned, .offset_peer = tl::inputPeerEmpty{}, .limit = limit};
        if (folder) request.folder_id = *folder;
        for (int round = 0; round < 20; ++round) {
            auto reply = client_->call(request);
            EXPECT_TRUE(reply.ok()) << reply.error_text();
            if (!reply.ok()) break;
            const Page page = page_of(*reply.value);
            if (pages != nullptr) pages->push_back(page);
            for (const tl::Dialog& d : page.dialogs) {
                if (const auto* dialog = d.get_if<tl::dialog>()) {
                    out.push_back({peer_of(dialog->peer), false, dialog->pinned});
                } else {
                    out.push_back({peer_of(d.get_if<tl::dialogFolder>()->peer), true, true});
                }
            }
            if (page.complete || static_cast<std::int32_t>(page.dialogs.size()) < limit) break;
            // The next page starts after the last dialog: its peer and its top message.
            const tl::Dialog& last = page.dialogs.back();
            const auto* dialog = last.get_if<tl::dialog>();
            const Peer peer = dialog != nullptr ? peer_of(dialog->peer)
                                                : peer_of(last.get_if<tl::dialogFolder>()->peer);
            const std::int32_t top = dialog != nullptr
                                         ? dialog->top_message
                                         : last.get_if<tl::dialogFolder>()->top_message;
            request.offset_peer = input_from(page, peer);
            request.offset_id = top;
            for (const tl::Message& m : page.messages) {
                const auto* message = m.get_if<tl::message>();
                if (message != nullptr && message->id == top && peer_of(message->peer_id) == peer) {
                    request.offset_date = message->date;
                }
            }
        }
        return out;
    }

    static constexpr int kUsers = 260;
    UserId alice_ = 0;
    std::vector<UserId> users_;
    std::vector<Peer> pinned_;
    std::set<Peer> archived_;
    Peer group_;
    Peer channel_;
    std::unique_ptr<WorldClient> client_;
};

TEST_F(WorldDialogsTest, PagesOfTheMainListCoverEveryDialogOnceInTelegramsOrder) {
    std::vector<Page> pages;
    const std::vector<Listed> listed = walk(0, false, 100, &pages);
    // 260 users - 10 archived + group + channel, and the archive's folder entry.
    const std::size_t expected = kUsers - 10 + 2 + 1;
    ASSERT_EQ(listed.size(), expected);
    ASSERT_EQ(pages.size(), 3u);
    for (const Page& page : pages) {
        EXPECT_FALSE(page.complete);
        EXPECT_EQ(page.count, static_cast<std::int32_t>(expected));
    }
    // The archive first, carrying its latest dialog; then the pins in the order they were made.
    EXPECT_TRUE(listed[0].folder_entry);
    EXPECT_TRUE(archived_.contains(listed[0].peer));
    for (std::size_t i = 0; i < pinned_.size(); ++i) {
        EXPECT_EQ(listed[1 + i].peer, pinned_[i]);
        EXPECT_TRUE(listed[1 + i].pinned);
    }
    // Then newest first: user 259 (latest date) down to the channel (oldest message).
    EXPECT_EQ(listed[4].peer, Peer::user(users_[259]));
    EXPECT_EQ(listed.back().peer, channel_);
    std::set<Peer> seen;
    for (const Listed& l : listed) {
        if (!l.folder_entry) {
            EXPECT_TRUE(seen.insert(l.peer).second) << "listed twice";
            EXPECT_FALSE(archived_.contains(l.peer));
        }
    }
    EXPECT_TRUE(seen.contains(group_));
    // Every page carries the top messages (the new group has none yet) and the peers.
    for (const Page& page : pages) {
        std::size_t with_messages = 0;
        for (const tl::Dialog& d : page.dialogs) {
            const auto* dialog = d.get_if<tl::dialog>();
            with_messages += dialog == nullptr || dialog->top_message != 0 ? 1 : 0;
        }
        EXPECT_EQ(page.messages.size(), with_messages);
        EXPECT_FALSE(page.users.empty());
    }
}

// As Telegram answers it: no folder named, the dialogs of every folder.
TEST_F(WorldDialogsTest, WithoutAFolderEveryDialogIsListedAndNoFolderEntry) {
    std::vector<Page> pages;
    const std::vector<Listed> listed = walk(std::nullopt, false, 100, &pages);
    const std::size_t expected = kUsers + 2;
    ASSERT_EQ(listed.size(), expected);
    for (const Page& page : pages) EXPECT_EQ(page.count, static_cast<std::int32_t>(expected));
    for (std::size_t i = 0; i < pinned_.size(); ++i) EXPECT_EQ(listed[i].peer, pinned_[i]);
    EXPECT_EQ(listed[pinned_.size()].peer, Peer::user(users_[259]));
    std::set<Peer> seen;
    for (const Listed& l : listed) {
        EXPECT_FALSE(l.folder_entry);
        EXPECT_TRUE(seen.insert(l.peer).second) << "listed twice";
    }
    for (const Peer& peer : archived_) EXPECT_TRUE(seen.contains(peer));
    // In their place by date: user 29 after user 30, before user 27.
    const auto at = [&](Peer peer) {
        return std::find_if(listed.begin(), listed.end(),
                            [&](const Listed& l) { return l.peer == peer; }) -
               listed.begin();
    };
    EXPECT_LT(at(Peer::user(users_[30])), at(Peer::user(users_[29])));
    EXPECT_LT(at(Peer::user(users_[29])), at(Peer::user(users_[27])));
}

TEST_F(WorldDialogsTest, TheArchiveAndExcludePinnedListWhatTheyName) {
    const std::vector<Listed> archive = walk(1, false, 100);
    ASSERT_EQ(archive.size(), archived_.size());
    for (const Listed& l : archive) EXPECT_TRUE(archived_.contains(l.peer));
    // Newest first within the archive too.
    EXPECT_EQ(archive.front().peer, Peer::user(users_[29]));

    const std::vector<Listed> unpinned = walk(0, true, 50);
    EXPECT_EQ(unpinned.size(), kUsers - 10 + 2 - pinned_.size());
    EXPECT_EQ(unpinned.front().peer, Peer::user(users_[259]));
    for (const Listed& l : unpinned) EXPECT_FALSE(l.pinned);

    auto small = client_->call(tl::messages::getDialogs{
        .folder_id = 1, .offset_peer = tl::inputPeerEmpty{}, .limit = 100});
    ASSERT_TRUE(small.ok());
    EXPECT_TRUE(small.value->is<tl::messages::dialogs>());
    EXPECT_EQ(client_
                  ->call(tl::messages::getDialogs{
                      .folder_id = 2, .offset_peer = tl::inputPeerEmpty{}, .limit = 10})
                  .error_text(),
              "FOLDER_ID_INVALID");
}

TEST_F(WorldDialogsTest, MovingADialogToTheArchiveIsOnePtsStep) {
    const Peer moved = Peer::user(users_[259]);
    const std::int32_t pts = world_->pts(alice_);
    auto reply = client_->call(
        tl::folders::editPeerFolders{{tl::inputFolderPeer{world_->input_peer(alice_, moved), 1}}});
    ASSERT_TRUE(reply.ok()) << reply.error_text();
    const auto* updates = reply.value->get_if<tl::updates_>();
    ASSERT_NE(updates, nullptr);
    const auto* folders = updates->updates.at(0).get_if<tl::updateFolderPeers>();
    ASSERT_NE(folders, nullptr);
    EXPECT_EQ(folders->pts, pts + 1);
    EXPECT_EQ(folders->pts_count, 1);
    EXPECT_EQ(world_->dialog(alice_, moved).folder, 1);

    const std::vector<Listed> main = walk(0, false, 100);
    EXPECT_EQ(main.front().peer, moved) << "the folder entry carries the newest archived dialog";
    for (std::size_t i = 1; i < main.size(); ++i) EXPECT_NE(main[i].peer, moved);

    // Out again: still one request, folder 0, also for a dialog that is not archived.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client_
                        ->call(tl::folders::editPeerFolders{
                            {tl::inputFolderPeer{world_->input_peer(alice_, moved), 0}}})
                        .ok());
    }
    EXPECT_EQ(world_->dialog(alice_, moved).folder, 0);
    EXPECT_EQ(world_->pts(alice_), pts + 3);
}

TEST_F(WorldDialogsTest, AccessHashesAreCheckedPerViewer) {
    const UserId bob = world_->add_account({.phone = "+905550000002", .first_name = "Bob"});
    const Peer user = Peer::user(users_[3]);
    const std::int64_t alice_hash = world_->access_hash(alice_, user);
    ASSERT_NE(alice_hash, world_->access_hash(bob, user));
    struct Case {
        const char* name;
        tl::InputPeer peer;
        std::string expected;  // "" = served
    };
    const std::vector<Case> cases = {
        {"own hash", tl::inputPeerUser{user.id, alice_hash}, ""},
        {"someone else's hash", tl::inputPeerUser{user.id, world_->access_hash(bob, user)},
         "PEER_ID_INVALID"},
        {"unknown user", tl::inputPeerUser{42, alice_hash}, "PEER_ID_INVALID"},
        {"group of hers", tl::inputPeerChat{group_.id}, ""},
        {"unknown group", tl::inputPeerChat{77}, "PEER_ID_INVALID"},
        {"channel", world_->input_peer(alice_, channel_), ""},
        {"channel, wrong hash", tl::inputPeerChannel{channel_.id, alice_hash}, "CHANNEL_INVALID"},
        {"empty", tl::inputPeerEmpty{}, "PEER_ID_INVALID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = client_->call(tl::messages::getHistory{.peer = c.peer, .limit = 1});
        EXPECT_EQ(reply.ok() ? "" : reply.error_text(), c.expected);
    }
    EXPECT_EQ(client_->call(tl::users::getFullUser{tl::inputUser{user.id, 1}}).error_text(),
              "USER_ID_INVALID");
    EXPECT_EQ(
        client_->call(tl::channels::getFullChannel{tl::inputChannel{channel_.id, 1}}).error_text(),
        "CHANNEL_INVALID");
}

}  // namespace
}  // namespace qm::test
