// The updates listener: messages pushed by the stand-in's world reach the page as
// "tg://new-message" events.

#include <map>

#include "mtproto/tl/api/MessageAction.hpp"
#include "mtproto/tl/api/Update.hpp"
#include "mtproto/tl/api/Updates.hpp"
#include "mtproto/tl/api/UserStatus.hpp"
#include "mtproto/tl/api/updates/functions.hpp"
#include "support/test_accounts.hpp"
#include "telegram_fixture.hpp"

namespace qm::telegram::test {
namespace {

namespace tl = mtproto::tl;
using tg_testserver::MessageSpec;

using qm::test::kAlice;

class ListenerTest : public TelegramTest {
  protected:
    void SetUp() override {
        TelegramTest::SetUp();
        alice_ = world().add_account({.phone = kAlice, .first_name = "Alice", .dc = 2});
        bob_ = world().add_user({.first_name = "Bob", .last_name = "Yılmaz"});
        nameless_ = world().add_user({.last_name = "Soyadlı"});
        group_ = world().add_group({.title = "Aile", .members = {alice_, bob_, nameless_}});
        news_ = world().add_channel({.title = "Haberler", .broadcast = true, .members = {alice_}});
    }

    // The n-th event (1-based), once it has arrived.
    RecordingSink::Event event(std::size_t n) {
        EXPECT_TRUE(sink()->wait_for(n)) << "event " << n << " did not arrive";
        const auto all = events();
        return all.size() >= n ? all[n - 1] : RecordingSink::Event{};
    }
    static std::string id_text(std::int64_t id) { return std::to_string(id); }

    UserId alice_ = 0;
    UserId bob_ = 0;
    UserId nameless_ = 0;
    Peer group_;
    Peer news_;
};

TEST_F(ListenerTest, NewMessagesOfEveryChatBecomeEvents) {
    login(kAlice);
    const std::int32_t date = world().now();
    world().push_new_message({.to = Peer::user(alice_), .from = bob_, .text = "Merhaba"});
    world().push_new_message({.to = Peer::user(bob_), .from = alice_, .text = "Selam"});
    world().push_new_message({.to = group_, .from = bob_, .text = "Akşam yemeği?"});
    world().push_new_message({.to = group_, .from = nameless_, .text = "Ben de"});
    world().push_new_message({.to = news_, .text = "Duyuru"});
    world().push_new_message(
        {.to = group_, .from = bob_, .text = "Tatil", .media = world().photo_media({})});

    // Chat id and record (without its id) by text: each chat keeps its order, but
    // channels have sequences of their own.
    const std::string when = std::to_string(date);
    std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"Merhaba",
         {id_text(bob_),
          R"({"out":false,"sender":"Bob","text":"Merhaba","kind":"text","date":)" + when + "}"}},
        {"Akşam yemeği?",
         {id_text(group_.chat_id()),
          R"({"out":false,"sender":"Bob","text":"Akşam yemeği?","kind":"text","date":)" + when +
              "}"}},
        {"Ben de",
         {id_text(group_.chat_id()),
          R"({"out":false,"sender":null,"text":"Ben de","kind":"text","date":)" + when + "}"}},
        // A channel post without author.
        {"Duyuru",
         {id_text(news_.chat_id()),
          R"({"out":false,"sender":null,"text":"Duyuru","kind":"text","date":)" + when + "}"}},
        {"Tatil",
         {id_text(group_.chat_id()),
          R"({"out":false,"sender":"Bob","text":"Tatil","kind":"photo","date":)" + when + "}"}},
    };
    ASSERT_TRUE(sink()->wait_for(expected.size() + 1));
    for (const auto& e : events()) {
        EXPECT_EQ(e.name, "tg://new-message");
        ASSERT_TRUE(e.payload.is_object());
        EXPECT_EQ(e.payload.begin().key(), "chatId");
        auto record = e.payload["message"];
        ASSERT_TRUE(record.is_object() && record.begin().key() == "id") << record.dump();
        if (record["text"] == "Selam") {
            // Sent by the account itself, from another device. Its sender is the account's
            // own first name only when Telegram delivered the own user with it.
            EXPECT_EQ(e.payload["chatId"], id_text(bob_));
            EXPECT_EQ(record["out"], true);
            continue;
        }
        const auto found = expected.find(record.value("text", ""));
        ASSERT_NE(found, expected.end()) << e.payload.dump();
        EXPECT_EQ(e.payload.value("chatId", ""), found->second.first);
        record.erase("id");
        EXPECT_EQ(record.dump(), found->second.second);
        expected.erase(found);
    }
    EXPECT_TRUE(expected.empty());
    EXPECT_TRUE(news_.chat_id() < -1'000'000'000'000);
}

TEST_F(ListenerTest, EditsAndServiceMessagesBecomeEventsToo) {
    login(kAlice);
    const std::int32_t sent_at = world().now();
    const auto sent =
        world().push_new_message({.to = Peer::user(alice_), .from = bob_, .text = "Merhba"});
    const std::int32_t id = sent.id_for(alice_);
    const auto first = event(1);
    EXPECT_EQ(first.payload["message"]["id"], id);
    EXPECT_EQ(first.payload["message"]["text"], "Merhba");

    world().advance(60);
    world().edit_message(sent, "Merhaba");
    // The same message, its new text, the date it was first sent.
    const auto edited = event(2);
    EXPECT_EQ(edited.payload["chatId"], id_text(bob_));
    EXPECT_EQ(edited.payload["message"]["id"], id);
    EXPECT_EQ(edited.payload["message"]["text"], "Merhaba");
    EXPECT_EQ(edited.payload["message"]["date"], sent_at);

    world().push_new_message(
        {.to = group_, .from = bob_, .action = tl::messageActionChatAddUser{{nameless_}}});
    const auto joined = event(3);
    EXPECT_EQ(joined.payload["chatId"], id_text(group_.chat_id()));
    EXPECT_EQ(joined.payload["message"]["text"], "");
    EXPECT_EQ(joined.payload["message"]["kind"], "other");
    EXPECT_EQ(joined.payload["message"]["sender"], "Bob");
}

TEST_F(ListenerTest, DeletionsAndOtherUpdatesEmitNothing) {
    login(kAlice);
    const auto sent =
        world().push_new_message({.to = Peer::user(alice_), .from = bob_, .text = "silinecek"});
    ASSERT_TRUE(sink()->wait_for(1));
    world().push_updates(
        alice_,
        tl::updateShort{tl::updateDeleteMessages{{sent.id_for(alice_)}, world().pts(alice_) + 1, 1},
                        world().now()});
    world().push_updates(alice_, tl::updateShort{tl::updateUserStatus{bob_}, world().now()});
    // The channel has a sequence of its own: its post comes after the two above.
    world().push_new_message({.to = news_, .text = "sonra"});
    ASSERT_TRUE(sink()->wait_for(2));
    const auto all = events();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].payload["message"]["text"], "sonra");
}

TEST_F(ListenerTest, NothingFromBeforeTheStartIsReplayed) {
    login(kAlice);
    close_app();
    // While the program is not running.
    world().push_new_message({.to = Peer::user(alice_), .from = bob_, .text = "eski 1"});
    world().add_message({.to = Peer::user(alice_), .from = bob_, .text = "eski 2"});
    start_app();
    ASSERT_EQ(status().text(), R"({"loggedIn":true,"phone":null})");
    world().push_new_message({.to = Peer::user(alice_), .from = bob_, .text = "yeni 1"});
    world().push_new_message({.to = Peer::user(alice_), .from = bob_, .text = "yeni 2"});
    ASSERT_TRUE(sink()->wait_for(2));
    const auto all = events();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].payload["message"]["text"], "yeni 1");
    EXPECT_EQ(all[1].payload["message"]["text"], "yeni 2");
    // The listener kept its place in memory only: the stored update state is the one the
    // sign-in stored.
    const std::int32_t pts_after_sign_in = session_file_state()->updates_state.pts;
    EXPECT_LT(pts_after_sign_in, world().pts(alice_));
}

TEST_F(ListenerTest, AListenerStartedWithoutTheHandleEmitsNothing) {
    login(kAlice);
    restart_app();
    // A command before any status with the page's handle starts the session.
    ASSERT_EQ(call("tg_status").text(), R"({"loggedIn":true,"phone":null})");
    ASSERT_EQ(status().code(), "");
    {
        auto slot = state().telegram.event_target.lock();
        ASSERT_TRUE(slot.ok());
        EXPECT_EQ((**slot).get(), sink().get());
    }
    world().push_new_message({.to = Peer::user(alice_), .from = bob_, .text = "kimse görmez"});
    EXPECT_FALSE(sink()->wait_for(1, 300ms));
}

TEST_F(ListenerTest, StreamErrorsCostTwoSecondsEachAndMessagesFlowAfterwards) {
    login(kAlice);
    sleeper_->hold_from(std::chrono::seconds(2));
    world().push_new_message({.to = Peer::user(alice_), .from = bob_, .text = "bir"});
    ASSERT_TRUE(sink()->wait_for(1));

    // Two messages the client is not told about: it must ask for the difference, which
    // fails twice.
    world().inject<tl::updates::getDifference>(Fault::error(500, "INTERNAL", 2));
    world().push_new_message({.to = Peer::user(alice_), .from = bob_, .text = "dört"}, {.gap = 2});
    const auto pauses = [&] {
        std::size_t count = 0;
        for (auto d : sleeper_->requested()) count += d == std::chrono::seconds(2);
        return count;
    };
    const auto asked = [&] { return world().calls<tl::updates::getDifference>(); };
    ASSERT_TRUE(eventually([&] { return pauses() == 1 && sleeper_->held() == 1; }));
    // Nothing is asked and nothing emitted while the pause lasts.
    const std::size_t asked_before_pause_ended = asked();
    sleeper_->advance(std::chrono::milliseconds(1999));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(asked(), asked_before_pause_ended);
    EXPECT_EQ(events().size(), 1u);
    sleeper_->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return pauses() == 2 && sleeper_->held() == 1; }));
    EXPECT_GT(asked(), asked_before_pause_ended);
    sleeper_->advance(std::chrono::seconds(2));

    // The stream got on without a restart.
    ASSERT_TRUE(sink()->wait_for(4));
    const auto all = events();
    EXPECT_EQ(all[1].payload["message"]["text"], "(missed 1)");
    EXPECT_EQ(all[2].payload["message"]["text"], "(missed 2)");
    EXPECT_EQ(all[3].payload["message"]["text"], "dört");
    EXPECT_EQ(pauses(), 2u);
}

}  // namespace
}  // namespace qm::telegram::test
