// tg_peer_profile through the dispatcher against the stand-in: the record of each kind of
// chat, with every member that may be missing.

#include "chats_fixture.hpp"
#include "mtproto/tl/api/InputUser.hpp"
#include "mtproto/tl/api/channels/functions.hpp"
#include "mtproto/tl/api/users/functions.hpp"

namespace qm::telegram::test {
namespace {

namespace tl = mtproto::tl;

ordered_json profile(const std::string& kind, const ordered_json& name,
                     const ordered_json& username, const ordered_json& phone,
                     const ordered_json& bio, bool blocked, std::int32_t common,
                     const ordered_json& members) {
    return {{"kind", kind}, {"name", name},       {"username", username},  {"phone", phone},
            {"bio", bio},   {"blocked", blocked}, {"commonChats", common}, {"members", members}};
}

class PeerProfileTest : public ChatsTest {
  protected:
    Answer profile_of(Peer chat) { return call("tg_peer_profile", {{"chatId", id(chat)}}); }
};

TEST_F(PeerProfileTest, EachKindOfChatGivesItsRecord) {
    const Peer bob = Peer::user(world().add_user({.first_name = "Bob",
                                                  .last_name = "Yılmaz",
                                                  .username = "bob",
                                                  .phone = "+90 555 111 22 33",
                                                  .about = "Merhaba"}));
    const Peer ali = Peer::user(world().add_user({.first_name = "Ali", .about = ""}));
    const Peer blank = Peer::user(world().add_user({.first_name = " ", .last_name = "\u00a0"}));
    const Peer family =
        world().add_group({.title = "Aile", .members = {alice(), bob.id, ali.id}, .about = ""});
    const Peer hidden = world().add_group({.title = "Gizli",
                                           .members = {alice(), bob.id},
                                           .about = "Sadece üyeler",
                                           .participants_hidden = true});
    const Peer support = world().add_channel(
        {.title = "Destek", .broadcast = false, .members = {alice(), bob.id}, .about = "Yardım"});
    const Peer news = world().add_channel(
        {.title = "Haberler", .members = {alice()}, .hide_participants_count = true});
    for (const Peer& user : {bob, ali, blank}) {
        world().add_message({.to = me(), .from = user.id, .text = "Merhaba"});
    }
    world().block(alice(), blank.id);
    sign_in_and_list();

    struct Case {
        Peer chat;
        ordered_json expected;
    };
    const Case cases[] = {
        // Bob shares two groups and a supergroup with Alice; his number comes as Telegram
        // sends it, digits alone.
        {bob, profile("user", "Bob Yılmaz", "bob", "905551112233", "Merhaba", false, 3, nullptr)},
        // A first name alone has no trailing blank; an about sent empty stays empty.
        {ali, profile("user", "Ali", nullptr, nullptr, "", false, 1, nullptr)},
        // Names of white space only give no name; no about gives no bio.
        {blank, profile("user", nullptr, nullptr, nullptr, nullptr, true, 0, nullptr)},
        {family, profile("group", nullptr, nullptr, nullptr, nullptr, false, 0, 3)},
        {hidden, profile("group", nullptr, nullptr, nullptr, "Sadece üyeler", false, 0, nullptr)},
        // A supergroup is a channel here, with its participant count.
        {support, profile("channel", nullptr, nullptr, nullptr, "Yardım", false, 0, 2)},
        {news, profile("channel", nullptr, nullptr, nullptr, nullptr, false, 0, nullptr)},
    };
    for (const Case& c : cases) {
        Answer answer = profile_of(c.chat);
        EXPECT_EQ(answer.text(), c.expected.dump()) << id(c.chat);
    }
    const auto full_user = world().last_request<tl::users::getFullUser>();
    ASSERT_TRUE(full_user.has_value());
    EXPECT_EQ(full_user->id.get_if<tl::inputUser>()->access_hash,
              world().access_hash(alice(), blank));
}

TEST_F(PeerProfileTest, FailuresAreMapped) {
    const Peer news = world().add_channel({.title = "Haberler", .members = {alice()}});
    sign_in_and_list();
    world().inject<tl::channels::getFullChannel>(Fault::error(400, "CHANNEL_PRIVATE"));
    EXPECT_EQ(profile_of(news).code(), "TELEGRAM_CHANNEL_PRIVATE");
    world().inject<tl::channels::getFullChannel>(Fault::flood_wait(3, 2));
    EXPECT_EQ(profile_of(news).code(), "TELEGRAM_FLOOD_WAIT_3");
    // A transport failure carries the client's own text.
    world().inject<tl::channels::getFullChannel>(Fault::garbage());
    const std::string code = profile_of(news).code();
    EXPECT_TRUE(code.starts_with("TELEGRAM_")) << code;
    EXPECT_EQ(code.find("CHANNEL"), std::string::npos) << code;
    EXPECT_EQ(call("tg_peer_profile", {{"chatId", "-1"}}).code(), "TELEGRAM_CHAT_NOT_FOUND");
}

}  // namespace
}  // namespace qm::telegram::test
