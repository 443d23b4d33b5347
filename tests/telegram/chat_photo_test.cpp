// tg_chat_photo through the dispatcher against the stand-in: the location the last main
// listing recorded, downloaded from the photo's DC, with its size bound and its nulls.

#include "chats_fixture.hpp"
#include "mtproto/tl/api/upload/functions.hpp"

namespace qm::telegram::test {
namespace {

namespace tl = mtproto::tl;

class ChatPhotoTest : public ChatsTest {
  protected:
    Answer photo(Peer peer) { return call("tg_chat_photo", {{"chatId", id(peer)}}); }
    Answer photo(const std::string& chat_id) {
        return call("tg_chat_photo", {{"chatId", chat_id}});
    }
};

TEST_F(ChatPhotoTest, ListedChatsGiveTheirSmallPhotoFromItsDc) {
    const Content picture = Content::generated(700'000, 5);  // two chunks
    const Peer bob = Peer::user(
        world().add_user({.first_name = "Bob", .photo = PhotoSpec{.content = picture, .dc = 4}}));
    const Peer news = world().add_channel(
        {.title = "Haberler", .members = {alice()}, .photo = PhotoSpec{.content = picture}});
    const Peer plain = world().add_group({.title = "Fotoğrafsız", .members = {alice(), bob.id}});
    world().add_message({.to = me(), .from = bob.id, .text = "Merhaba"});
    sign_in_and_list();

    EXPECT_EQ(decoded(photo(bob)), picture.all());
    EXPECT_EQ(decoded(photo(news)), picture.all());
    const auto request = world().last_request<tl::upload::getFile>();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->limit, 524288);
    const std::size_t downloads = world().calls<tl::upload::getFile>();
    EXPECT_EQ(downloads, 4u);

    // Null without a request: no photo, a chat no listing produced, a chat the last search
    // did not match.
    EXPECT_EQ(photo(plain).text(), "null");
    EXPECT_EQ(photo("12345").text(), "null");
    EXPECT_EQ(photo(" " + id(bob)).text(), "null");
    ASSERT_TRUE(call("tg_list_dialogs", {{"query", "haber"}}).ok);
    EXPECT_EQ(photo(bob).text(), "null");
    EXPECT_EQ(world().calls<tl::upload::getFile>(), downloads);
    EXPECT_EQ(decoded(photo(news)), picture.all());
}

TEST_F(ChatPhotoTest, ReadingStopsAfterTheChunkThatPassesTheBound) {
    const std::uint64_t chunk = 524288;
    struct Case {
        std::uint64_t size;
        std::uint64_t kept;
        std::size_t requests;
    };
    const Case cases[] = {
        {3'000'000, 3'000'000, 6},  // exactly the bound: read to its end
        {3'200'000, 6 * chunk, 6},  // the sixth chunk passes it: stop there
        {8 * chunk, 6 * chunk, 6},  // a longer file is cut the same way
        {0, 0, 1},                  // an empty file answers null
    };
    std::vector<Peer> users;
    for (const Case& c : cases) {
        users.push_back(Peer::user(
            world().add_user({.first_name = "U" + std::to_string(c.size),
                              .photo = PhotoSpec{.content = Content::generated(c.size, c.size)}})));
        world().add_message({.to = me(), .from = users.back().id, .text = "x"});
    }
    sign_in_and_list();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::size_t before = world().calls<tl::upload::getFile>();
        Answer answer = photo(users[i]);
        if (c.kept == 0) {
            EXPECT_EQ(answer.text(), "null");
        } else {
            EXPECT_EQ(decoded(answer), Content::generated(c.size, c.size).read(0, c.kept))
                << c.size;
        }
        EXPECT_EQ(world().calls<tl::upload::getFile>() - before, c.requests) << c.size;
    }
}

TEST_F(ChatPhotoTest, FailuresAndSessionsWithoutListings) {
    const Peer bob = Peer::user(world().add_user(
        {.first_name = "Bob", .photo = PhotoSpec{.content = Content::generated(600'000, 9)}}));
    world().add_message({.to = me(), .from = bob.id, .text = "Merhaba"});

    // Connected but not signed in: no listing could record a location, so null.
    ASSERT_EQ(status().code(), "");
    EXPECT_EQ(photo(bob).text(), "null");

    sign_in_and_list();
    // A failure on the second chunk: the mapped error, never half a picture.
    world().inject<tl::upload::getFile>(Fault::error(400, "FILE_REFERENCE_EXPIRED").after(1));
    EXPECT_EQ(photo(bob).code(), "TELEGRAM_FILE_REFERENCE_EXPIRED");
    world().inject<tl::upload::getFile>(Fault::flood_wait(7, 2));
    EXPECT_EQ(photo(bob).code(), "TELEGRAM_FLOOD_WAIT_7");
    EXPECT_EQ(decoded(photo(bob)).size(), 600'000u);

    // Without credentials the back-end's error passes through unchanged.
    credentials_.set_status(503);
    restart_app();
    EXPECT_EQ(photo(bob).code(), "SPEECH_UNAVAILABLE");
}

}  // namespace
}  // namespace qm::telegram::test
