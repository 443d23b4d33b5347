// Reading chats over real MTProto: history pages and their window parameters, messages by
// id, every kind of message the application tells apart, read marks and deleting history.

#include "mtproto/tl/api/Document.hpp"
#include "mtproto/tl/api/DocumentAttribute.hpp"
#include "mtproto/tl/api/InputChannel.hpp"
#include "mtproto/tl/api/InputMessage.hpp"
#include "mtproto/tl/api/InputPeer.hpp"
#include "mtproto/tl/api/Message.hpp"
#include "mtproto/tl/api/MessageAction.hpp"
#include "mtproto/tl/api/MessageMedia.hpp"
#include "mtproto/tl/api/Peer.hpp"
#include "mtproto/tl/api/Photo.hpp"
#include "mtproto/tl/api/PhotoSize.hpp"
#include "mtproto/tl/api/channels/functions.hpp"
#include "mtproto/tl/api/messages/AffectedHistory.hpp"
#include "mtproto/tl/api/messages/AffectedMessages.hpp"
#include "mtproto/tl/api/messages/Messages.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "support/test_accounts.hpp"
#include "tg-testserver/world/media.hpp"
#include "tg-testserver/world_support.hpp"

namespace qm::test {
namespace {

using tg_testserver::Content;
using tg_testserver::DocumentSpec;
using tg_testserver::PhotoSpec;

struct History {
    std::string kind;  // "messages", "slice", "channel"
    std::int32_t count = 0;
    std::int32_t pts = 0;
    std::vector<tl::Message> messages;
    std::vector<std::int32_t> ids() const {
        std::vector<std::int32_t> out;
        for (const auto& m : messages) {
            if (const auto* x = m.get_if<tl::message>()) out.push_back(x->id);
            if (const auto* x = m.get_if<tl::messageService>()) out.push_back(x->id);
            if (const auto* x = m.get_if<tl::messageEmpty>()) out.push_back(-x->id);
        }
        return out;
    }
};

History history_of(const tl::messages::Messages& answer) {
    if (const auto* all = answer.get_if<tl::messages::messages>()) {
        return {"messages", static_cast<std::int32_t>(all->messages.size()), 0, all->messages};
    }
    if (const auto* slice = answer.get_if<tl::messages::messagesSlice>()) {
        return {"slice", slice->count, 0, slice->messages};
    }
    const auto* channel = answer.get_if<tl::messages::channelMessages>();
    return {"channel", channel->count, channel->pts, channel->messages};
}

std::vector<std::int32_t> range(std::int32_t from, std::int32_t to) {  // from down to `to`
    std::vector<std::int32_t> out;
    for (std::int32_t i = from; i >= to; --i) out.push_back(i);
    return out;
}

class WorldHistoryTest : public WorldTest {
  protected:
    void SetUp() override {
        world_options_.delete_history_batch = 100;
        WorldTest::SetUp();
        alice_ = world_->add_account({.phone = kAlice, .first_name = "Alice"});
        bob_ = world_->add_account({.phone = kBob, .first_name = "Bob"});
        carol_ = world_->add_user({.first_name = "Carol"});
        client_ = signed_in(kAlice);
    }

    History history(Peer peer, tl::messages::getHistory request) {
        request.peer = world_->input_peer(alice_, peer);
        auto reply = client_->call(request);
        EXPECT_TRUE(reply.ok()) << reply.error_text();
        return reply.ok() ? history_of(*reply.value) : History{};
    }

    UserId alice_ = 0;
    UserId bob_ = 0;
    UserId carol_ = 0;
    std::unique_ptr<WorldClient> client_;
};

TEST_F(WorldHistoryTest, TwoHundredFiftyMessagesComeInPagesOfAHundredNewestFirst) {
    for (int i = 0; i < 250; ++i) {
        world_->add_message({.to = Peer::user(alice_), .from = carol_, .text = std::to_string(i)});
    }
    std::vector<std::int32_t> all;
    std::vector<std::size_t> sizes;
    std::int32_t offset_id = 0;
    for (int round = 0; round < 5; ++round) {
        const std::int32_t wanted =
            std::min<std::int32_t>(100, 250 - static_cast<std::int32_t>(all.size()));
        const History page = history(Peer::user(carol_), {.offset_id = offset_id, .limit = wanted});
        EXPECT_EQ(page.kind, "slice");
        EXPECT_EQ(page.count, 250);
        sizes.push_back(page.messages.size());
        for (std::int32_t id : page.ids()) all.push_back(id);
        if (all.size() >= 250 || page.messages.empty()) break;
        offset_id = all.back();
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
    EXPECT_EQ(all, range(250, 1));

    // A small chat fits one answer, which then says it is the whole history.
    const UserId dave = world_->add_user({.first_name = "Dave"});
    for (int i = 0; i < 12; ++i) {
        world_->add_message({.to = Peer::user(dave), .from = alice_, .text = "x"});
    }
    const History small = history(Peer::user(dave), {.limit = 100});
    EXPECT_EQ(small.kind, "messages");
    EXPECT_EQ(small.messages.size(), 12u);
}

TEST_F(WorldHistoryTest, TheHistoryWindowFollowsOffsetsAndBounds) {
    const std::int32_t start = world_->now();
    for (int i = 1; i <= 30; ++i) {
        world_->add_message(
            {.to = Peer::user(alice_), .from = carol_, .text = "m", .date = start + i * 10});
    }
    struct Case {
        const char* name;
        tl::messages::getHistory request;
        std::vector<std::int32_t> ids;
    };
    const std::vector<Case> cases = {
        {"newest", {.limit = 10}, range(30, 21)},
        {"older than offset_id", {.offset_id = 21, .limit = 10}, range(20, 11)},
        {"add_offset reaches newer",
         {.offset_id = 21, .add_offset = -5, .limit = 10},
         range(25, 16)},
        {"add_offset skips", {.add_offset = 3, .limit = 2}, range(27, 26)},
        {"the oldest end", {.offset_id = 5, .limit = 10}, range(4, 1)},
        {"before the first", {.offset_id = 1, .limit = 10}, {}},
        {"max_id", {.limit = 100, .max_id = 10}, range(9, 1)},
        {"min_id", {.limit = 100, .min_id = 25}, range(30, 26)},
        {"offset_date", {.offset_date = start + 110, .limit = 3}, range(10, 8)},
        {"limit 0", {.limit = 0}, {}},
        {"limit over 100", {.limit = 500}, range(30, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const History page = history(Peer::user(carol_), c.request);
        EXPECT_EQ(page.ids(), c.ids);
        EXPECT_EQ(page.count, 30);
    }
    EXPECT_EQ(client_
                  ->call(tl::messages::getHistory{
                      .peer = world_->input_peer(alice_, Peer::user(carol_)), .limit = -1})
                  .error_text(),
              "LIMIT_INVALID");
}

TEST_F(WorldHistoryTest, ChannelsHaveTheirOwnIdsAndPts) {
    const Peer channel = world_->add_channel({.title = "Haberler", .members = {carol_, alice_}});
    const Peer other = world_->add_channel({.title = "Gizli", .members = {carol_}});
    for (int i = 0; i < 3; ++i) world_->add_message({.to = channel, .text = "post"});
    world_->add_message({.to = Peer::user(alice_), .from = carol_, .text = "box"});
    const History page = history(channel, {.limit = 10});
    EXPECT_EQ(page.kind, "channel");
    EXPECT_EQ(page.ids(), range(3, 1));
    EXPECT_EQ(page.pts, world_->channel_pts(channel));
    const auto* post = page.messages.front().get_if<tl::message>();
    ASSERT_NE(post, nullptr);
    EXPECT_TRUE(post->post);
    EXPECT_FALSE(post->from_id.has_value());
    EXPECT_EQ(
        client_
            ->call(tl::messages::getHistory{.peer = world_->input_peer(alice_, other), .limit = 10})
            .error_text(),
        "CHANNEL_PRIVATE");

    // Messages by id: the box's ids for private chats, the channel's for channels.
    auto boxed =
        client_->call(tl::messages::getMessages{{tl::inputMessageID{1}, tl::inputMessageID{99}}});
    ASSERT_TRUE(boxed.ok());
    EXPECT_EQ(history_of(*boxed.value).ids(), (std::vector<std::int32_t>{1, -99}));
    auto posts = client_->call(
        tl::channels::getMessages{world_->input_channel(alice_, channel), {tl::inputMessageID{2}}});
    ASSERT_TRUE(posts.ok());
    EXPECT_EQ(history_of(*posts.value).ids(), (std::vector<std::int32_t>{2}));
}

TEST_F(WorldHistoryTest, EveryKindOfMessageTravels) {
    const Peer chat = Peer::user(carol_);
    auto media = [&](tl::MessageMedia m, std::string text = "") {
        world_->add_message(
            {.to = Peer::user(alice_), .from = carol_, .text = std::move(text), .media = m});
    };
    world_->add_message({.to = Peer::user(alice_), .from = carol_, .text = "plain"});
    world_->add_message({.to = Peer::user(alice_),
                         .from = carol_,
                         .action = tl::messageActionChatCreate{"Aile", {carol_}}});
    media(world_->photo_media(
              {.content = Content::generated(3000, 1), .progressive = true, .cached = true}),
          "caption");
    media(world_->document_media(DocumentSpec::voice(Content::generated(900, 2), 3)));
    media(world_->document_media(DocumentSpec::video(Content::generated(900, 3), 2.5, 640, 480)));
    media(world_->document_media(DocumentSpec::animation(Content::generated(900, 4))));
    media(world_->document_media(DocumentSpec::sticker(Content::generated(900, 5), "🙂")));
    media(world_->document_media(
        DocumentSpec::file(Content::generated(900, 6), "a.pdf", "application/pdf")));
    media(tg_testserver::poll_media(7, "Soru?", {"Evet", "Hayır"}));
    media(tg_testserver::geo_media(41.0, 29.0));
    media(tg_testserver::contact_media("+905551234567", "Eve", "", 0));
    media(tg_testserver::webpage_media(8, "https://example.org", "Example"), "https://example.org");
    media(tg_testserver::game_media(9, "Oyun"));
    media(tg_testserver::invoice_media("Fatura", 100, "TRY"));
    media(tg_testserver::story_media(carol_, 3));

    const History page = history(chat, {.limit = 100});
    ASSERT_EQ(page.messages.size(), 15u);
    std::vector<std::uint32_t> kinds;
    for (auto it = page.messages.rbegin(); it != page.messages.rend(); ++it) {
        const auto* m = it->get_if<tl::message>();
        kinds.push_back(m == nullptr ? it->id() : m->media ? m->media->id() : 0);
    }
    const std::vector<std::uint32_t> expected = {0,
                                                 tl::messageService::ID,
                                                 tl::messageMediaPhoto::ID,
                                                 tl::messageMediaDocument::ID,
                                                 tl::messageMediaDocument::ID,
                                                 tl::messageMediaDocument::ID,
                                                 tl::messageMediaDocument::ID,
                                                 tl::messageMediaDocument::ID,
                                                 tl::messageMediaPoll::ID,
                                                 tl::messageMediaGeo::ID,
                                                 tl::messageMediaContact::ID,
                                                 tl::messageMediaWebPage::ID,
                                                 tl::messageMediaGame::ID,
                                                 tl::messageMediaInvoice::ID,
                                                 tl::messageMediaStory::ID};
    EXPECT_EQ(kinds, expected);

    // The photo carries every kind of size; the voice note its flag, type and attribute.
    const auto& photo_message = *page.messages[12].get_if<tl::message>();
    EXPECT_EQ(photo_message.message, "caption");
    const auto& photo =
        *photo_message.media->get_if<tl::messageMediaPhoto>()->photo->get_if<tl::photo>();
    std::vector<std::uint32_t> sizes;
    for (const tl::PhotoSize& size : photo.sizes) sizes.push_back(size.id());
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{tl::photoStrippedSize::ID, tl::photoCachedSize::ID,
                                                 tl::photoSize::ID, tl::photoSizeProgressive::ID}));
    EXPECT_EQ(photo.sizes.front().get_if<tl::photoStrippedSize>()->bytes.at(0), 1);
    const auto& voice =
        *page.messages[11].get_if<tl::message>()->media->get_if<tl::messageMediaDocument>();
    EXPECT_TRUE(voice.voice);
    const auto& document = *voice.document->get_if<tl::document>();
    EXPECT_EQ(document.mime_type, "audio/ogg");
    EXPECT_EQ(document.size, 900);
    const auto* audio = document.attributes.at(0).get_if<tl::documentAttributeAudio>();
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(audio->voice);
    EXPECT_EQ(audio->duration, 3);
    // Incoming private messages name no sender: the chat is the sender.
    EXPECT_FALSE(photo_message.from_id.has_value());
    EXPECT_FALSE(photo_message.out);
}

TEST_F(WorldHistoryTest, ReadingMarksTheDialogAndStepsThePts) {
    for (int i = 0; i < 5; ++i) {
        world_->add_message({.to = Peer::user(alice_), .from = carol_, .text = "x"});
    }
    world_->add_message({.to = Peer::user(carol_), .from = alice_, .text = "mine"});
    EXPECT_EQ(world_->dialog(alice_, Peer::user(carol_)).unread_count, 5);
    const std::int32_t pts = world_->pts(alice_);
    auto partly =
        client_->call(tl::messages::readHistory{world_->input_peer(alice_, Peer::user(carol_)), 3});
    ASSERT_TRUE(partly.ok());
    EXPECT_EQ(partly.value->get_if<tl::messages::affectedMessages>()->pts, pts + 1);
    EXPECT_EQ(world_->dialog(alice_, Peer::user(carol_)).unread_count, 2);
    ASSERT_TRUE(
        client_->call(tl::messages::readHistory{world_->input_peer(alice_, Peer::user(carol_)), 0})
            .ok());
    EXPECT_EQ(world_->dialog(alice_, Peer::user(carol_)).unread_count, 0);
    EXPECT_EQ(world_->pts(alice_), pts + 2);

    const Peer channel = world_->add_channel({.title = "K", .members = {carol_, alice_}});
    world_->add_message({.to = channel, .text = "a"});
    world_->add_message({.to = channel, .text = "b"});
    EXPECT_EQ(world_->dialog(alice_, channel).unread_count, 2);
    auto read = client_->call(tl::channels::readHistory{world_->input_channel(alice_, channel), 0});
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(*read.value);
    EXPECT_EQ(world_->dialog(alice_, channel).unread_count, 0);
    EXPECT_EQ(client_->call(tl::messages::readHistory{world_->input_peer(alice_, channel), 0})
                  .error_text(),
              "PEER_ID_INVALID");
}

TEST_F(WorldHistoryTest, DeletingHistoryGoesInBatchesAndRevokesOnRequest) {
    for (int i = 0; i < 250; ++i) {
        world_->add_message({.to = Peer::user(bob_), .from = alice_, .text = std::to_string(i)});
    }
    const Peer bob = Peer::user(bob_);
    const Peer alice = Peer::user(alice_);
    tl::messages::deleteHistory request{.revoke = true, .peer = world_->input_peer(alice_, bob)};
    std::vector<std::int32_t> counts;
    for (int round = 0; round < 5; ++round) {
        auto reply = client_->call(request);
        ASSERT_TRUE(reply.ok()) << reply.error_text();
        const auto& affected = *reply.value->get_if<tl::messages::affectedHistory>();
        counts.push_back(affected.pts_count);
        EXPECT_EQ(affected.pts, world_->pts(alice_));
        if (affected.offset == 0) break;
    }
    EXPECT_EQ(counts, (std::vector<std::int32_t>{100, 100, 50}));
    EXPECT_TRUE(world_->messages(alice_, bob).empty());
    EXPECT_TRUE(world_->messages(bob_, alice).empty()) << "revoked for both sides";
    EXPECT_FALSE(world_->dialog(alice_, bob).exists);

    // Without revoke the other side keeps its copy; clearing keeps the dialog.
    world_->add_message({.to = bob, .from = alice_, .text = "again"});
    ASSERT_TRUE(client_
                    ->call(tl::messages::deleteHistory{.just_clear = true,
                                                       .peer = world_->input_peer(alice_, bob)})
                    .ok());
    EXPECT_TRUE(world_->messages(alice_, bob).empty());
    EXPECT_EQ(world_->messages(bob_, alice).size(), 1u);
    EXPECT_TRUE(world_->dialog(alice_, bob).exists);
}

}  // namespace
}  // namespace qm::test
