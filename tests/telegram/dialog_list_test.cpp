// The chat list through the dispatcher against the stand-in: the main list and the
// archive, what each leaves in the session's chat tables, searching, the session lock
// across pages, and failures.

#include "chats_fixture.hpp"
#include "mtproto/tl/api/MessageAction.hpp"
#include "mtproto/tl/api/messages/functions.hpp"

namespace qm::telegram::test {
namespace {

namespace tl = mtproto::tl;

ordered_json entry(const std::string& id, const std::string& title, const std::string& kind,
                   const ordered_json& last, std::int64_t date, std::int32_t unread) {
    return ordered_json{{"id", id},         {"title", title},
                        {"kind", kind},     {"lastMessage", last},
                        {"lastDate", date}, {"unreadCount", unread}};
}

std::vector<std::string> titles_of(const Answer& answer) {
    std::vector<std::string> titles;
    if (!answer.value.is_array()) {
        ADD_FAILURE() << answer.text();
        return titles;
    }
    for (const auto& item : answer.value) titles.push_back(item.at("title").get<std::string>());
    return titles;
}

class DialogListTest : public ChatsTest {
  protected:
    Answer list(const std::string& query, std::optional<bool> archived = std::nullopt) {
        json args{{"query", query}};
        if (archived) args["archived"] = *archived;
        return call("tg_list_dialogs", args);
    }
};

TEST_F(DialogListTest, MainListShowsEveryKindAndFillsBothTables) {
    const Peer bob = Peer::user(world().add_user(
        {.first_name = "Bob", .last_name = "Yılmaz", .photo = PhotoSpec{.dc = 4}}));
    const Peer surname_only = Peer::user(world().add_user({.last_name = "Soyadlı"}));
    const Peer carol = Peer::user(world().add_user({.first_name = "Carol"}));
    const Peer dave = Peer::user(world().add_user({.first_name = "Dave"}));
    const Peer family =
        world().add_group({.title = "Aile", .members = {alice(), bob.id}, .photo = PhotoSpec{}});
    const Peer support =
        world().add_channel({.title = "Destek", .broadcast = false, .members = {alice(), bob.id}});
    const Peer news = world().add_channel(
        {.title = "Haberler", .broadcast = true, .members = {alice()}, .photo = PhotoSpec{}});

    world().add_message({.to = me(), .from = bob.id, .text = "Selam", .date = kStart + 1});
    world().add_message({.to = bob, .from = alice(), .text = "Naber", .date = kStart + 2});
    world().add_message({.to = me(), .from = bob.id, .text = "İyiyim", .date = kStart + 3});
    world().add_message({.to = me(), .from = surname_only.id, .text = "x", .date = kStart + 4});
    world().add_message({.to = family,
                         .from = bob.id,
                         .date = kStart + 5,
                         .action = tl::messageActionChatJoinedByLink{bob.id}});
    world().add_message({.to = support,
                         .from = bob.id,
                         .text = "ekran görüntüsü",
                         .date = kStart + 6,
                         .media = world().photo_media({})});
    world().add_message({.to = news, .text = "Duyuru", .date = kStart + 7});
    world().add_message({.to = me(), .from = carol.id, .text = "arşivde", .date = kStart + 8});
    world().add_dialog(alice(), carol, {.folder = 1});
    world().add_dialog(alice(), dave, {.pinned = true});
    sign_in();

    Answer listed = list("");
    ASSERT_TRUE(listed.ok) << listed.text();
    // The pinned chat, then newest first; the archived chat (newest of all) is not listed,
    // nor the archive's folder entry.
    const ordered_json expected = {
        entry(id(dave), "Dave", "user", nullptr, 0, 0),
        entry(id(news), "Haberler", "channel", "Duyuru", kStart + 7, 1),
        entry(id(support), "Destek", "group", "📷 Fotoğraf", kStart + 6, 1),
        entry(id(family), "Aile", "group", "", kStart + 5, 1),
        entry(id(surname_only), "", "user", "x", kStart + 4, 1),
        entry(id(bob), "Bob", "user", "İyiyim", kStart + 3, 2),
    };
    EXPECT_EQ(listed.text(), expected.dump());

    const Tables t = tables();
    EXPECT_EQ(t.peers.size(), 6u);
    EXPECT_FALSE(t.peers.contains(id(carol)));
    for (const Peer& peer : {bob, surname_only, dave, family, support, news}) {
        const auto found = t.peers.find(id(peer));
        ASSERT_NE(found, t.peers.end()) << id(peer);
        EXPECT_EQ(found->second, (PeerRef{peer.chat_id(), world().access_hash(alice(), peer)}));
    }
    EXPECT_EQ(t.peers.at(id(family)).access_hash, 0);
    // Only the chats with a profile photo have a location, each with its DC.
    ASSERT_EQ(t.photos.size(), 3u);
    EXPECT_EQ(t.photos.at(id(bob)).dc_id, 4);
    EXPECT_FALSE(t.photos.at(id(bob)).location.big);
    EXPECT_TRUE(t.photos.at(id(family)).location.peer.is<tl::inputPeerChat>());
    EXPECT_TRUE(t.photos.contains(id(news)));

    // Both channels' pts went to the session file while the list was read.
    const auto stored = session_file_state();
    ASSERT_TRUE(stored.has_value());
    std::map<std::int64_t, std::int32_t> channel_pts;
    for (const auto& channel : stored->updates_state.channels)
        channel_pts[channel.id] = channel.pts;
    EXPECT_EQ(channel_pts,
              (std::map<std::int64_t, std::int32_t>{{support.id, world().channel_pts(support)},
                                                    {news.id, world().channel_pts(news)}}));
}

TEST_F(DialogListTest, ArchiveGivesRawTextsFullNamesAndKindsByIdAndKeepsTheTables) {
    const Peer bob = Peer::user(world().add_user({.first_name = " Bob", .last_name = "Yılmaz "}));
    const Peer zeynep = Peer::user(world().add_user({.first_name = "Zeynep"}));
    const Peer eve = Peer::user(world().add_user({.first_name = "Eve", .photo = PhotoSpec{}}));
    const Peer family = world().add_group({.title = "Aile", .members = {alice(), bob.id}});
    const Peer support =
        world().add_channel({.title = "Destek", .broadcast = false, .members = {alice(), bob.id}});
    const Peer foreign = world().add_group({.title = "Yabancı", .members = {bob.id}});
    const Peer nobody = Peer::user(987654321);

    world().add_message({.to = me(), .from = eve.id, .text = "ana listede", .date = kStart + 1});
    world().add_message({.to = me(),
                         .from = bob.id,
                         .text = "Tatil",
                         .date = kStart + 10,
                         .media = world().photo_media({})});
    world().add_message({.to = family, .from = bob.id, .text = "Selam", .date = kStart + 9});
    world().add_message({.to = support,
                         .from = bob.id,
                         .date = kStart + 8,
                         .action = tl::messageActionChatJoinedByLink{bob.id}});
    for (const Peer& peer : {bob, zeynep, family, support, foreign, nobody}) {
        world().add_dialog(alice(), peer, {.folder = 1});
    }
    sign_in_and_list();
    const Tables before = tables();
    ASSERT_TRUE(before.peers.contains(id(eve)));
    ASSERT_TRUE(before.photos.contains(id(eve)));

    Answer archived = list("", true);
    ASSERT_TRUE(archived.ok) << archived.text();
    // The forbidden group and the user missing from the answer are left out.
    const ordered_json expected = {
        entry(id(bob), "Bob Yılmaz", "user", "Tatil", kStart + 10, 1),
        entry(id(family), "Aile", "group", "Selam", kStart + 9, 1),
        entry(id(support), "Destek", "channel", nullptr, kStart + 8, 1),
        entry(id(zeynep), "Zeynep", "user", nullptr, 0, 0),
    };
    EXPECT_EQ(archived.text(), expected.dump());
    EXPECT_EQ(world().last_request<tl::messages::getDialogs>()->folder_id.value_or(-1), 1);

    // Added to the peer cache; nothing emptied, no photo recorded.
    const Tables after = tables();
    EXPECT_EQ(after.peers.size(), before.peers.size() + 4);
    EXPECT_EQ(after.peers.at(id(support)),
              (PeerRef{support.chat_id(), world().access_hash(alice(), support)}));
    EXPECT_EQ(after.photos.size(), before.photos.size());
    EXPECT_TRUE(after.photos.contains(id(eve)));

    // With a search, only matching titles (the full names here).
    EXPECT_EQ(titles_of(list("yıl", true)), std::vector<std::string>{"Bob Yılmaz"});
}

TEST_F(DialogListTest, SearchMatchesUnicodeLowerCaseAndNarrowsTheTables) {
    const Peer dotted = world().add_group({.title = "İstanbul Grubu", .members = {alice()}});
    const Peer plain = world().add_group({.title = "istanbul dostlar", .members = {alice()}});
    const Peer greek = world().add_channel({.title = "Yeni ΟΔΟΣ", .members = {alice()}});
    const Peer cagri = Peer::user(world().add_user({.first_name = "Çağrı", .photo = PhotoSpec{}}));
    world().add_message({.to = me(), .from = cagri.id, .text = "merhaba"});
    sign_in();

    const std::vector<std::string> all = {"Çağrı", "Yeni ΟΔΟΣ", "istanbul dostlar",
                                          "İstanbul Grubu"};
    struct Case {
        const char* query;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {" \t\u3000", all},                  // blanks only: no filter
        {"İstanbul", {"İstanbul Grubu"}},    // "i̇stanbul": dotted on both sides
        {"istanbul", {"istanbul dostlar"}},  // a plain i misses the dotted capital
        {"STANBUL", {"istanbul dostlar", "İstanbul Grubu"}},
        {"ΟΔΟΣ", {"Yeni ΟΔΟΣ"}},  // final sigma on both sides
        {"οδοσ", {}},             // a medial sigma is another letter
        {"\u00a0ÇAĞ ", {"Çağrı"}},
        {"yok", {}},
    };
    for (const Case& c : cases) {
        auto listed = list(c.query);
        auto titles = titles_of(listed);
        std::sort(titles.begin(), titles.end());
        auto expected = c.titles;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(titles, expected) << c.query;
    }

    // After a search only the matching chats are known.
    ASSERT_EQ(titles_of(list("çağ")), std::vector<std::string>{"Çağrı"});
    const Tables t = tables();
    EXPECT_EQ(t.peers.size(), 1u);
    EXPECT_EQ(t.photos.size(), 1u);
    for (const Peer& chat : {dotted, plain, greek}) {
        EXPECT_EQ(call("tg_history", {{"chatId", id(chat)}}).code(), "TELEGRAM_CHAT_NOT_FOUND");
    }
    // The next unfiltered listing brings them back.
    ASSERT_EQ(list("").value.size(), 4u);
    EXPECT_EQ(call("tg_history", {{"chatId", id(plain)}}).code(), "");
}

TEST_F(DialogListTest, ListingStopsAtAHundredEntriesAndASearchAfterFiveHundredDialogs) {
    // Enough for a seventh page, which a search that did not give up would ask for.
    for (int i = 0; i < 700; ++i) {
        const UserId user = world().add_user({.first_name = "Kişi " + std::to_string(i)});
        world().add_dialog(alice(), Peer::user(user));
    }
    sign_in();

    Answer first = list("  ");
    ASSERT_TRUE(first.ok) << first.text();
    EXPECT_EQ(first.value.size(), 100u);
    EXPECT_EQ(world().calls<tl::messages::getDialogs>(), 1u);
    EXPECT_EQ(tables().peers.size(), 100u);

    // Nothing matches: the walk gives up at the 501st dialog, on the sixth page.
    Answer none = list("hiç kimse");
    EXPECT_EQ(none.text(), "[]");
    EXPECT_EQ(world().calls<tl::messages::getDialogs>(), 1u + 6u);
    EXPECT_TRUE(tables().peers.empty());
}

TEST_F(DialogListTest, TheSessionLockIsHeldAcrossEveryPage) {
    // 150 dialogs; the only match is on the second page, whose answer waits.
    Peer target;
    for (int i = 0; i < 150; ++i) {
        const UserId user = world().add_user({.first_name = "Kişi " + std::to_string(i)});
        world().add_message({.to = me(), .from = user, .text = "m", .date = kStart + 1000 - i});
        if (i == 120) target = Peer::user(user);
    }
    sign_in();
    // The second page's answer goes out only when the world's clock moves on.
    world().inject<tl::messages::getDialogs>(Fault::delay(5).after(1));
    auto listing = send("tg_list_dialogs", {{"query", "Kişi 120"}});
    ASSERT_TRUE(eventually([&] { return world().calls<tl::messages::getDialogs>() >= 2; }));
    ASSERT_EQ(world().calls<tl::messages::getDialogs>(), 2u);

    // A chat command waits for the whole listing, so it finds the chat of the second page.
    auto history = send("tg_history", {{"chatId", id(target)}, {"limit", 1}});
    EXPECT_EQ(history.wait_for(100ms), std::future_status::timeout);
    world().advance(5);
    Answer listed = wait(listing);
    EXPECT_EQ(titles_of(listed), std::vector<std::string>{"Kişi 120"});
    Answer read = wait(history);
    EXPECT_TRUE(read.ok) << read.text();
}

TEST_F(DialogListTest, FailuresAnswerTheirCodes) {
    std::vector<Peer> users;  // newest first
    for (int i = 0; i < 120; ++i) {
        const UserId user = world().add_user({.first_name = "Kişi " + std::to_string(i)});
        world().add_message({.to = me(), .from = user, .text = "m", .date = kStart + 1000 - i});
        users.push_back(Peer::user(user));
    }
    // Connected but not signed in: nothing is asked of Telegram.
    ASSERT_EQ(status().code(), "");
    EXPECT_EQ(list("").code(), "TELEGRAM_NOT_LOGGED_IN");
    EXPECT_EQ(list("", true).code(), "TELEGRAM_NOT_LOGGED_IN");
    EXPECT_EQ(world().calls<tl::messages::getDialogs>(), 0u);
    sign_in();
    ASSERT_EQ(list("").value.size(), 100u);

    // A first short flood wait is slept out by the client; a second one reaches the page.
    world().inject<tl::messages::getDialogs>(Fault::flood_wait(20));
    EXPECT_EQ(list("").value.size(), 100u);
    world().inject<tl::messages::getDialogs>(Fault::flood_wait(20, 2));
    EXPECT_EQ(list("", true).code(), "TELEGRAM_FLOOD_WAIT_20");
    world().inject<tl::messages::getDialogs>(Fault::flood_wait(61));
    EXPECT_EQ(list("").code(), "TELEGRAM_FLOOD_WAIT_61");

    // A page that fails midway leaves what the listing had collected before it: of
    // "Kişi 11" and "Kişi 110" to "Kişi 119", only the first is on page one.
    world().inject<tl::messages::getDialogs>(Fault::error(400, "OFFSET_PEER_ID_INVALID").after(1));
    EXPECT_EQ(list("Kişi 11").code(), "TELEGRAM_OFFSET_PEER_ID_INVALID");
    std::set<std::string> known;
    for (const auto& [chat, peer] : tables().peers) known.insert(chat);
    EXPECT_EQ(known, std::set<std::string>{id(users[11])});

    // The dispatcher's argument rules: null is no flag; a missing query is refused.
    Answer main = call("tg_list_dialogs", {{"query", ""}, {"archived", nullptr}, {"extra", 1}});
    EXPECT_EQ(main.value.size(), 100u);
    EXPECT_EQ(call("tg_list_dialogs", {{"archived", true}}).code(),
              "invalid args `query` for command `tg_list_dialogs`: command tg_list_dialogs "
              "missing required key query");
    EXPECT_TRUE(call("tg_list_dialogs", {{"query", ""}, {"archived", "yes"}})
                    .code()
                    .starts_with("invalid args `archived` for command `tg_list_dialogs`: "
                                 "invalid type: "));
}

}  // namespace
}  // namespace qm::telegram::test
