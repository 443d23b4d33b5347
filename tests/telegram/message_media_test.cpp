// tg_message_media through the dispatcher against the stand-in: the kind and type of every
// media, the bytes of the right size of a photo, the 25 MB stop, and the failures.

#include "telegram/message_media.hpp"

#include "chats_fixture.hpp"
#include "mtproto/tl/api/InputFileLocation.hpp"
#include "mtproto/tl/api/MessageAction.hpp"
#include "mtproto/tl/api/MessageMedia.hpp"
#include "mtproto/tl/api/Photo.hpp"
#include "mtproto/tl/api/PhotoSize.hpp"
#include "mtproto/tl/api/channels/functions.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "mtproto/tl/api/upload/functions.hpp"
#include "tg-testserver/world/media.hpp"

namespace qm::telegram::test {
namespace {

namespace tl = mtproto::tl;
namespace ts = tg_testserver;

constexpr const char* kNotDownloadable = "TELEGRAM_request error: media not downloadable";

DocumentSpec file_of(Content content, const std::string& mime = "application/pdf") {
    return DocumentSpec::file(std::move(content), "dosya", mime);
}

ordered_json media_result(const std::string& kind, const std::string& mime, const Content& bytes) {
    return {{"kind", kind}, {"mime", mime}, {"base64", util::base64_encode(bytes.all())}};
}

class MessageMediaTest : public ChatsTest {
  protected:
    void SetUp() override {
        ChatsTest::SetUp();
        bob_ = Peer::user(world().add_user({.first_name = "Bob"}));
    }

    // A message from Bob to Alice; its id in Alice's box.
    std::int32_t from_bob(std::optional<tl::MessageMedia> media, std::string text = "") {
        return world()
            .add_message({.to = me(), .from = bob_.id, .text = std::move(text), .media = media})
            .id_for(alice());
    }
    Answer media(Peer chat, std::int32_t message_id) {
        return call("tg_message_media", {{"chatId", id(chat)}, {"messageId", message_id}});
    }
    // The downloaded bytes of a media answer.
    Bytes media_bytes(Peer chat, std::int32_t message_id) {
        Answer answer = media(chat, message_id);
        if (!answer.ok) {
            ADD_FAILURE() << answer.text();
            return {};
        }
        return decoded(Answer{true, answer.value.at("base64")});
    }

    Peer bob_;
};

TEST_F(MessageMediaTest, EachMediaGivesItsKindTypeAndBytes) {
    struct Case {
        const char* what;
        std::string kind;
        std::string mime;
        Content content;
        std::optional<DocumentSpec> document;  // none: a photo of `content`
    };
    const Content small = Content::generated(1000, 1);
    const Content two_chunks = Content::generated(600'000, 2);
    auto file = [](Content content, const std::string& mime) { return file_of(content, mime); };
    const std::vector<Case> cases = {
        {"photo", "photo", "image/jpeg", two_chunks, std::nullopt},
        {"voice note", "voice", "audio/ogg", small, DocumentSpec::voice(small, 3)},
        {"music", "voice", "audio/mpeg", small, DocumentSpec::audio(small, 3, "t", "p")},
        {"video", "video", "video/mp4", two_chunks, DocumentSpec::video(two_chunks, 2, 64, 48)},
        {"animation", "video", "video/mp4", small, DocumentSpec::animation(small)},
        {"picture as a file", "photo", "image/png", small, file(small, "image/png")},
        {"archive", "document", "application/zip", small, file(small, "application/zip")},
        {"upper-case prefix", "document", "Audio/ogg", small, file(small, "Audio/ogg")},
        {"five bytes", "document", "audio", small, file(small, "audio")},
        {"no type", "document", "", small, file(small, "")},
        {"empty file", "document", "text/plain", Content::of({}),
         file(Content::of({}), "text/plain")},
        {"sticker", "other", "application/octet-stream", small,
         DocumentSpec::sticker(small, "🙂")},
    };
    std::vector<std::int32_t> ids;
    for (const Case& c : cases) {
        ids.push_back(c.document ? from_bob(world().document_media(*c.document), "altyazı")
                                 : from_bob(world().photo_media({.content = c.content})));
    }
    sign_in_and_list();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Answer answer = media(bob_, ids[i]);
        ASSERT_TRUE(answer.ok) << c.what << ": " << answer.text();
        EXPECT_EQ(answer.text(), media_result(c.kind, c.mime, c.content).dump()) << c.what;
    }
    // Documents are asked for whole, never as a thumbnail.
    const auto last = world().last_request<tl::upload::getFile>();
    ASSERT_TRUE(last.has_value());
    const auto* location = last->location.get_if<tl::inputDocumentFileLocation>();
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location->thumb_size, "");
}

TEST_F(MessageMediaTest, APhotoIsReadAtItsLargestSize) {
    // The largest size by its stated measure; for a photo that has only a stripped size,
    // that one.
    const tl::MessageMedia progressive =
        world().photo_media({.content = Content::generated(3000, 4), .progressive = true});
    const tl::MessageMedia stripped_only = world().photo_media(
        {.content = Content::generated(3000, 5), .cached = false, .full_sizes = false});
    const std::int32_t first = from_bob(progressive);
    const std::int32_t second = from_bob(stripped_only);
    sign_in_and_list();

    EXPECT_EQ(media_bytes(bob_, first), Content::generated(3000, 4).all());
    auto thumb = [&] {
        return world()
            .last_request<tl::upload::getFile>()
            ->location.get_if<tl::inputPhotoFileLocation>()
            ->thumb_size;
    };
    EXPECT_EQ(thumb(), "y");

    const auto& photo = *stripped_only.get_if<tl::messageMediaPhoto>()->photo->get_if<tl::photo>();
    const auto& size = *photo.sizes.front().get_if<tl::photoStrippedSize>();
    EXPECT_EQ(media_bytes(bob_, second), size.bytes);
    EXPECT_EQ(thumb(), "i");
}

TEST_F(MessageMediaTest, ReadingStopsPastTwentyFiveMegabytes) {
    const Content big = Content::generated(25'600'000, 8);
    const std::int32_t message = from_bob(world().document_media(file_of(big)));
    sign_in_and_list();

    // 48 chunks of 512 KiB: the last one takes the bytes past 25,000,000 and is kept.
    EXPECT_EQ(media_bytes(bob_, message), big.read(0, 48 * 524288));
    EXPECT_EQ(world().calls<tl::upload::getFile>(), 48u);
}

TEST_F(MessageMediaTest, MessagesWithoutAFileFail) {
    const Peer carol = Peer::user(world().add_user({.first_name = "Carol"}));
    const Peer news = world().add_channel({.title = "Haberler", .members = {alice()}});
    const std::int32_t text = from_bob(std::nullopt, "sadece yazı");
    const std::int32_t game = from_bob(ts::game_media(1, "oyun"), "oyun");
    const std::int32_t service =
        world()
            .add_message(
                {.to = me(), .from = bob_.id, .action = tl::messageActionChatJoinedByLink{1}})
            .id_for(alice());
    const std::vector<tl::MessageMedia> without_file = {
        ts::contact_media("+905551112233", "Ali", "Veli"),
        ts::geo_media(41.0, 29.0),
        ts::poll_media(7, "Hangisi?", {"a", "b"}),
        ts::webpage_media(3, "https://ornek.tr", "Örnek"),
        tl::messageMediaPhoto{},  // a self-destructing photo that is gone
    };
    std::vector<std::int32_t> no_file;
    for (const auto& m : without_file) no_file.push_back(from_bob(m));
    const std::int32_t carols =
        world()
            .add_message({.to = me(), .from = carol.id, .media = world().photo_media({})})
            .id_for(alice());
    const std::int32_t post =
        world()
            .add_message(
                {.to = news, .media = world().document_media(file_of(Content::generated(10, 1)))})
            .channel_message_id;
    sign_in_and_list();

    for (std::int32_t message : {text, game, service}) {
        EXPECT_EQ(media(bob_, message).code(), "TELEGRAM_NO_MEDIA") << message;
    }
    for (std::int32_t message : no_file) {
        EXPECT_EQ(media(bob_, message).code(), kNotDownloadable) << message;
    }
    // Carol's message is found by id, but in another chat; an id nobody has is not found.
    EXPECT_EQ(media(bob_, carols).code(), "TELEGRAM_MSG_NOT_FOUND");
    EXPECT_EQ(media(bob_, 99999).code(), "TELEGRAM_MSG_NOT_FOUND");
    EXPECT_EQ(world().calls<tl::upload::getFile>(), 0u);

    // A channel's messages are asked of the channel.
    EXPECT_EQ(media(news, post).text(),
              media_result("document", "application/pdf", Content::generated(10, 1)).dump());
    EXPECT_EQ(world().calls<tl::channels::getMessages>(), 1u);
    EXPECT_EQ(media(news, carols).code(), "TELEGRAM_MSG_NOT_FOUND");

    // Unknown chat: no request at all.
    const std::size_t asked = world().calls<tl::messages::getMessages>();
    EXPECT_EQ(call("tg_message_media", {{"chatId", "777"}, {"messageId", text}}).code(),
              "TELEGRAM_CHAT_NOT_FOUND");
    EXPECT_EQ(world().calls<tl::messages::getMessages>(), asked);
}

TEST_F(MessageMediaTest, RequestFailuresAreMapped) {
    const std::int32_t message =
        from_bob(world().document_media(file_of(Content::generated(600'000, 3))));
    sign_in_and_list();

    world().inject<tl::messages::getMessages>(Fault::flood_wait(5, 2));
    EXPECT_EQ(media(bob_, message).code(), "TELEGRAM_FLOOD_WAIT_5");
    world().inject<tl::messages::getMessages>(Fault::peer_flood());
    EXPECT_EQ(media(bob_, message).code(), "TELEGRAM_PEER_FLOOD");
    // The second chunk fails: the error, and no bytes.
    world().inject<tl::upload::getFile>(Fault::error(400, "FILE_REFERENCE_EXPIRED").after(1));
    EXPECT_EQ(media(bob_, message).code(), "TELEGRAM_FILE_REFERENCE_EXPIRED");

    // The message id is a signed 32-bit integer.
    EXPECT_TRUE(call("tg_message_media", {{"chatId", id(bob_)}, {"messageId", 2147483648LL}})
                    .code()
                    .starts_with("invalid args `messageId` for command `tg_message_media`: "
                                 "invalid value: "));
}

}  // namespace
}  // namespace qm::telegram::test
