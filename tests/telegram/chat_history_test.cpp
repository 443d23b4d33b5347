// tg_history through the dispatcher against the stand-in: the read mark, the records newest
// first with their senders, the limit and its pages, and failures.

#include "chats_fixture.hpp"
#include "mtproto/tl/api/MessageAction.hpp"
#include "mtproto/tl/api/channels/functions.hpp"
#include "mtproto/tl/api/messages/functions.hpp"

namespace qm::telegram::test {
namespace {

namespace tl = mtproto::tl;

ordered_json record(std::int32_t id, bool out, const ordered_json& sender, const std::string& text,
                    const std::string& kind, std::int64_t date) {
    return {{"id", id},     {"out", out},   {"sender", sender},
            {"text", text}, {"kind", kind}, {"date", date}};
}

class ChatHistoryTest : public ChatsTest {
  protected:
    void SetUp() override {
        ChatsTest::SetUp();
        bob_ = Peer::user(world().add_user({.first_name = "Bob", .last_name = "Yılmaz"}));
    }

    // `limit` absent when none is given.
    Answer history(Peer chat, std::optional<json> limit = std::nullopt) {
        json args{{"chatId", id(chat)}};
        if (limit) args["limit"] = *limit;
        return call("tg_history", args);
    }
    // Messages from Bob (even i) and to him (odd i), one second apart.
    void chat_with_bob(int count) {
        for (int i = 0; i < count; ++i) {
            const bool incoming = i % 2 == 0;
            world().add_message({.to = incoming ? me() : bob_,
                                 .from = incoming ? bob_.id : alice(),
                                 .text = "m" + std::to_string(i),
                                 .date = kStart + i});
        }
    }

    Peer bob_;
};

TEST_F(ChatHistoryTest, RecordsComeNewestFirstWithTheirSendersAfterTheReadMark) {
    const auto first =
        world().add_message({.to = me(), .from = bob_.id, .text = "Selam", .date = kStart + 1});
    const auto second =
        world().add_message({.to = bob_, .from = alice(), .text = "Naber", .date = kStart + 2});
    const auto third = world().add_message({.to = me(),
                                            .from = bob_.id,
                                            .text = "Tatil",
                                            .date = kStart + 3,
                                            .media = world().photo_media({})});
    const Peer family = world().add_group({.title = "Aile", .members = {alice(), bob_.id}});
    const auto joined = world().add_message({.to = family,
                                             .from = bob_.id,
                                             .date = kStart + 4,
                                             .action = tl::messageActionChatJoinedByLink{1}});
    const Peer news = world().add_channel({.title = "Haberler", .members = {alice()}});
    const auto post = world().add_message({.to = news, .text = "Duyuru", .date = kStart + 5});
    sign_in_and_list();
    ASSERT_GT(world().dialog(alice(), bob_).unread_count, 0);

    Answer private_chat = history(bob_);
    const ordered_json expected = ordered_json::array({
        record(third.id_for(alice()), false, "Bob", "Tatil", "photo", kStart + 3),
        record(second.id_for(alice()), true, "Alice", "Naber", "text", kStart + 2),
        record(first.id_for(alice()), false, "Bob", "Selam", "text", kStart + 1),
    });
    EXPECT_EQ(private_chat.text(), expected.dump());
    // Marked read up to its newest message.
    EXPECT_EQ(world().dialog(alice(), bob_).unread_count, 0);
    EXPECT_EQ(world().last_request<tl::messages::readHistory>()->max_id, 0);

    EXPECT_EQ(
        history(family).text(),
        ordered_json::array({record(joined.id_for(alice()), false, "Bob", "", "other", kStart + 4)})
            .dump());
    // A broadcast post has no sender; a channel is marked read through channels.readHistory.
    EXPECT_EQ(history(news).text(),
              ordered_json::array(
                  {record(post.channel_message_id, false, nullptr, "Duyuru", "text", kStart + 5)})
                  .dump());
    EXPECT_EQ(world().calls<tl::channels::readHistory>(), 1u);
    EXPECT_EQ(world().calls<tl::messages::readHistory>(), 2u);
}

TEST_F(ChatHistoryTest, TheLimitDecidesHowManyAndInWhichPages) {
    chat_with_bob(300);
    sign_in_and_list();
    struct Case {
        const char* what;
        std::optional<json> limit;
        std::size_t records;
        std::size_t requests;
        std::int32_t last_page;  // the limit of the last getHistory request
    };
    const Case cases[] = {
        {"absent", std::nullopt, 30, 1, 30},
        {"null", json(nullptr), 30, 1, 30},
        {"40", json(40), 40, 1, 40},
        {"250", json(250), 250, 3, 50},  // 100, 100, 50
        {"0", json(0), 0, 0, 0},         // only the read mark
    };
    for (const Case& c : cases) {
        const std::size_t reads = world().calls<tl::messages::readHistory>();
        const std::size_t pages = world().calls<tl::messages::getHistory>();
        Answer answer = history(bob_, c.limit);
        ASSERT_TRUE(answer.ok) << answer.text();
        ASSERT_EQ(answer.value.size(), c.records) << c.what;
        if (c.records > 0) {
            // Newest first, without gaps.
            EXPECT_EQ(answer.value.front().at("text"), "m299");
            EXPECT_EQ(answer.value.back().at("text"), "m" + std::to_string(300 - c.records));
        }
        EXPECT_EQ(world().calls<tl::messages::readHistory>(), reads + 1) << c.what;
        EXPECT_EQ(world().calls<tl::messages::getHistory>() - pages, c.requests) << c.what;
        if (c.requests > 0) {
            EXPECT_EQ(world().last_request<tl::messages::getHistory>()->limit, c.last_page);
        }
    }
    // A short chat gives what it has.
    const Peer carol = Peer::user(world().add_user({.first_name = "Carol"}));
    for (int i = 0; i < 12; ++i) world().add_message({.to = me(), .from = carol.id, .text = "c"});
    ASSERT_TRUE(call("tg_list_dialogs", {{"query", ""}}).ok);
    EXPECT_EQ(history(carol, 100).value.size(), 12u);
}

TEST_F(ChatHistoryTest, AFailedReadMarkIsIgnoredAndOtherFailuresAnswerNothing) {
    chat_with_bob(150);
    // Connected but not signed in.
    ASSERT_EQ(status().code(), "");
    EXPECT_EQ(history(bob_).code(), "TELEGRAM_NOT_LOGGED_IN");
    sign_in_and_list();
    world().inject<tl::messages::readHistory>(Fault::error(400, "PEER_ID_INVALID"));
    EXPECT_EQ(history(bob_, 5).value.size(), 5u);
    // Bob's 75 messages are still unread.
    ASSERT_EQ(world().dialog(alice(), bob_).unread_count, 75);

    // The second page fails after a retried flood wait: no partial answer, but the chat
    // was marked read first.
    world().inject<tl::messages::getHistory>(Fault::flood_wait(10, 2).after(1));
    EXPECT_EQ(history(bob_, 150).code(), "TELEGRAM_FLOOD_WAIT_10");
    EXPECT_EQ(world().dialog(alice(), bob_).unread_count, 0);

    // Bad limits never reach the command: nothing is marked read.
    const std::size_t reads = world().calls<tl::messages::readHistory>();
    for (const json& limit : {json(-1), json(2.5), json("5")}) {
        const std::string code = history(bob_, limit).code();
        EXPECT_TRUE(code.starts_with("invalid args `limit` for command `tg_history`: ")) << code;
    }
    // Only the exact text a listing produced names the chat.
    for (const std::string& text : {" " + id(bob_), "0" + id(bob_), "+" + id(bob_)}) {
        EXPECT_EQ(call("tg_history", {{"chatId", text}}).code(), "TELEGRAM_CHAT_NOT_FOUND") << text;
    }
    EXPECT_EQ(world().calls<tl::messages::readHistory>(), reads);
}

}  // namespace
}  // namespace qm::telegram::test
