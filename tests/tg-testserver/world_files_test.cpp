// Files over real MTProto: uploads assembled byte for byte from small and big parts and
// sent as voice notes and photos, the part rules, downloads in chunks from the file's own
// DC with an exported authorisation, the offset and limit rules, and profile photos.

#include "mtproto/tl/api/Document.hpp"
#include "mtproto/tl/api/DocumentAttribute.hpp"
#include "mtproto/tl/api/InputFile.hpp"
#include "mtproto/tl/api/InputFileLocation.hpp"
#include "mtproto/tl/api/InputMedia.hpp"
#include "mtproto/tl/api/InputPeer.hpp"
#include "mtproto/tl/api/Message.hpp"
#include "mtproto/tl/api/MessageMedia.hpp"
#include "mtproto/tl/api/Photo.hpp"
#include "mtproto/tl/api/PhotoSize.hpp"
#include "mtproto/tl/api/Update.hpp"
#include "mtproto/tl/api/Updates.hpp"
#include "mtproto/tl/api/User.hpp"
#include "mtproto/tl/api/UserProfilePhoto.hpp"
#include "mtproto/tl/api/auth/ExportedAuthorization.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "mtproto/tl/api/upload/File.hpp"
#include "mtproto/tl/api/upload/functions.hpp"
#include "mtproto/tl/api/users/functions.hpp"
#include "tg-testserver/world_support.hpp"

namespace qm::test {
namespace {

using tg_testserver::Bytes;
using tg_testserver::Content;
using tg_testserver::DocumentSpec;
using tg_testserver::PhotoSpec;

constexpr std::int32_t kChunk = 512 * 1024;

class WorldFilesTest : public AliceAndBobTest {
  protected:
    // Uploads `data` in parts of `part` bytes, small or big.
    void upload(std::int64_t file_id, const Bytes& data, std::size_t part, bool big) {
        const auto parts = static_cast<std::int32_t>((data.size() + part - 1) / part);
        for (std::int32_t i = 0; i < parts; ++i) {
            const auto begin = data.begin() + static_cast<std::ptrdiff_t>(i * part);
            const Bytes piece(begin,
                              begin + static_cast<std::ptrdiff_t>(std::min(
                                          part, data.size() - static_cast<std::size_t>(i) * part)));
            auto saved = big ? client_->call(tl::upload::saveBigFilePart{file_id, i, parts, piece})
                             : client_->call(tl::upload::saveFilePart{file_id, i, piece});
            ASSERT_TRUE(saved.ok()) << saved.error_text();
        }
    }

    // Downloads a location in chunks of `limit` until a short chunk.
    Bytes download(WorldClient& client, const tl::InputFileLocation& location) {
        Bytes out;
        for (std::int64_t offset = 0;; offset += kChunk) {
            auto chunk = client.call(
                tl::upload::getFile{.location = location, .offset = offset, .limit = kChunk});
            EXPECT_TRUE(chunk.ok()) << chunk.error_text();
            if (!chunk.ok()) break;
            const Bytes& bytes = chunk.value->get_if<tl::upload::file>()->bytes;
            out.insert(out.end(), bytes.begin(), bytes.end());
            if (bytes.size() < static_cast<std::size_t>(kChunk)) break;
        }
        return out;
    }

    // A client on `dc` signed in with an authorisation exported from the home DC.
    std::unique_ptr<WorldClient> file_dc_client(std::int32_t dc) {
        auto exported = client_->call(tl::auth::exportAuthorization{dc});
        EXPECT_TRUE(exported.ok()) << exported.error_text();
        const auto& token = *exported.value->get_if<tl::auth::exportedAuthorization>();
        auto client = std::make_unique<WorldClient>(*server_, dc);
        EXPECT_TRUE(client->call(tl::auth::importAuthorization{token.id, token.bytes}).ok());
        return client;
    }
};

TEST_F(WorldFilesTest, ASmallUploadBecomesAVoiceNote) {
    const Bytes data = Content::generated(300000, 11).all();
    upload(777, data, 128 * 1024, false);
    tl::documentAttributeAudio audio;
    audio.voice = true;
    audio.duration = 4;
    audio.waveform = Bytes(32, 7);
    tl::inputMediaUploadedDocument media;
    media.file = tl::inputFile{777, 3, "quellmar-01.ogg", "a7a1b0d39b7e12b6e14a0b14b8b9ff3a"};
    media.mime_type = "audio/ogg";
    media.attributes = {tl::documentAttributeFilename{"quellmar-01.ogg"}, audio};
    // The checksum above is not this file's: the server refuses it, and then takes an
    // upload that gives none.
    auto refused = client_->call(tl::messages::sendMedia{
        .peer = world_->input_peer(alice_, Peer::user(bob_)), .media = media, .random_id = 5});
    EXPECT_EQ(refused.error_text(), "MD5_CHECKSUM_INVALID");
    media.file = tl::inputFile{777, 3, "quellmar-01.ogg", ""};
    auto sent = client_->call(tl::messages::sendMedia{
        .peer = world_->input_peer(alice_, Peer::user(bob_)), .media = media, .random_id = 5});
    ASSERT_TRUE(sent.ok()) << sent.error_text();

    const auto uploads = world_->uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].bytes, data);
    EXPECT_EQ(uploads[0].name, "quellmar-01.ogg");
    EXPECT_FALSE(uploads[0].big);
    // The answer names the random id and the new message, which the chat now holds.
    const auto& updates = *sent.value->get_if<tl::updates_>();
    ASSERT_EQ(updates.updates.size(), 2u);
    EXPECT_EQ(updates.updates[0].get_if<tl::updateMessageID>()->random_id, 5);
    const auto* added = updates.updates[1].get_if<tl::updateNewMessage>();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->pts, world_->pts(alice_));
    const auto stored = world_->messages(alice_, Peer::user(bob_));
    ASSERT_EQ(stored.size(), 1u);
    const auto& message = *stored[0].get_if<tl::message>();
    EXPECT_TRUE(message.out);
    const auto& voice = *message.media->get_if<tl::messageMediaDocument>();
    EXPECT_TRUE(voice.voice);
    const auto& document = *voice.document->get_if<tl::document>();
    EXPECT_EQ(document.mime_type, "audio/ogg");
    EXPECT_EQ(document.size, 300000);
    ASSERT_EQ(document.attributes.size(), 2u);
    EXPECT_EQ(*document.attributes[1].get_if<tl::documentAttributeAudio>()->waveform, Bytes(32, 7));

    // What was sent can be downloaded again, byte for byte.
    EXPECT_EQ(download(*client_, tl::inputDocumentFileLocation{document.id, document.access_hash,
                                                               document.file_reference, ""}),
              data);
}

TEST_F(WorldFilesTest, ABigUploadBecomesAPhoto) {
    const Bytes data = Content::generated(1200000, 12).all();
    upload(778, data, kChunk, true);
    auto sent = client_->call(tl::messages::sendMedia{
        .peer = world_->input_peer(alice_, Peer::user(bob_)),
        .media = tl::inputMediaUploadedPhoto{.file = tl::inputFileBig{778, 3, "photo.jpg"}},
        .message = "caption",
        .random_id = 6});
    ASSERT_TRUE(sent.ok()) << sent.error_text();
    ASSERT_EQ(world_->uploads().size(), 1u);
    EXPECT_TRUE(world_->uploads()[0].big);
    EXPECT_EQ(world_->uploads()[0].bytes, data);

    const auto stored = world_->messages(alice_, Peer::user(bob_));
    ASSERT_EQ(stored.size(), 1u);
    const auto& message = *stored[0].get_if<tl::message>();
    EXPECT_EQ(message.message, "caption");
    const auto& photo = *message.media->get_if<tl::messageMediaPhoto>()->photo->get_if<tl::photo>();
    const auto& largest = *photo.sizes.back().get_if<tl::photoSize>();
    EXPECT_EQ(largest.size, 1200000);
    EXPECT_EQ(download(*client_, tl::inputPhotoFileLocation{photo.id, photo.access_hash,
                                                            photo.file_reference, largest.type}),
              data);
}

TEST_F(WorldFilesTest, PartsAreCheckedAsTelegramChecksThem) {
    const Bytes part(1024, 1);
    struct Case {
        const char* name;
        std::function<Reply<bool>(WorldClient&)> save;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty",
         [](WorldClient& c) {
             return c.call(tl::upload::saveFilePart{1, 0, {}});
         },
         "FILE_PART_EMPTY"},
        {"too big",
         [](WorldClient& c) {
             return c.call(tl::upload::saveFilePart{1, 0, Bytes(kChunk + 1)});
         },
         "FILE_PART_TOO_BIG"},
        {"part number",
         [&](WorldClient& c) {
             return c.call(tl::upload::saveFilePart{1, 4000, part});
         },
         "FILE_PART_INVALID"},
        {"big part past the total",
         [&](WorldClient& c) {
             return c.call(tl::upload::saveBigFilePart{2, 3, 3, part});
         },
         "FILE_PART_INVALID"},
        {"big total changes",
         [&](WorldClient& c) {
             EXPECT_TRUE(c.call(tl::upload::saveBigFilePart{3, 0, 3, part}).ok());
             return c.call(tl::upload::saveBigFilePart{3, 1, 4, part});
         },
         "FILE_PARTS_INVALID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.save(*client_).error_text(), c.expected);
    }

    // Assembly: every part present, one part size dividing 512 KiB, the last no larger.
    struct Assembly {
        const char* name;
        std::vector<std::size_t> sizes;  // of parts 0, 1, ...
        std::int32_t parts;              // as the InputFile says
        std::string expected;            // "" = sent
    };
    const std::vector<Assembly> assemblies = {
        {"fine", {4096, 4096, 100}, 3, ""},
        {"a single odd-sized part", {3000}, 1, ""},
        {"a part missing", {4096, 4096}, 3, "FILE_PARTS_INVALID"},
        {"size not dividing 512 KiB", {3072, 3072, 10}, 3, "FILE_PART_SIZE_INVALID"},
        {"size changes", {4096, 2048, 10}, 3, "FILE_PART_SIZE_CHANGED"},
        {"last part larger", {4096, 8192}, 2, "FILE_PART_SIZE_CHANGED"},
    };
    std::int64_t file_id = 100;
    for (const Assembly& a : assemblies) {
        SCOPED_TRACE(a.name);
        ++file_id;
        for (std::size_t i = 0; i < a.sizes.size(); ++i) {
            ASSERT_TRUE(client_
                            ->call(tl::upload::saveFilePart{file_id, static_cast<std::int32_t>(i),
                                                            Bytes(a.sizes[i], 9)})
                            .ok());
        }
        auto sent = client_->call(tl::messages::sendMedia{
            .peer = world_->input_peer(alice_, Peer::user(bob_)),
            .media =
                tl::inputMediaUploadedDocument{.file = tl::inputFile{file_id, a.parts, "f", ""},
                                               .mime_type = "application/octet-stream"},
            .random_id = file_id});
        EXPECT_EQ(sent.ok() ? "" : sent.error_text(), a.expected);
    }
    EXPECT_EQ(client_
                  ->call(tl::messages::sendMedia{
                      .peer = world_->input_peer(alice_, Peer::user(bob_)),
                      .media = tl::inputMediaUploadedPhoto{.file = tl::inputFile{999, 1, "f", ""}},
                      .random_id = 1})
                  .error_text(),
              "FILE_PARTS_INVALID");
}

TEST_F(WorldFilesTest, DownloadsComeFromTheFilesDcInChunks) {
    const Content content = Content::generated(1300000, 13);
    const auto media =
        world_->document_media({.content = content, .mime_type = "video/mp4", .dc = 4});
    const auto& document =
        *media.get_if<tl::messageMediaDocument>()->document->get_if<tl::document>();
    const tl::inputDocumentFileLocation location{document.id, document.access_hash,
                                                 document.file_reference, ""};
    auto wrong_dc =
        client_->call(tl::upload::getFile{.location = location, .offset = 0, .limit = kChunk});
    EXPECT_EQ(wrong_dc.error_code(), 303);
    EXPECT_EQ(wrong_dc.error_text(), "FILE_MIGRATE_4");

    WorldClient stranger(*server_, 4);
    EXPECT_EQ(stranger.call(tl::upload::getFile{.location = location, .offset = 0, .limit = kChunk})
                  .error_text(),
              "AUTH_KEY_UNREGISTERED");
    auto file_dc = file_dc_client(4);
    EXPECT_EQ(download(*file_dc, location), content.all());
    auto past_end = file_dc->call(
        tl::upload::getFile{.location = location, .offset = 2 * 1024 * 1024, .limit = kChunk});
    ASSERT_TRUE(past_end.ok());
    EXPECT_TRUE(past_end.value->get_if<tl::upload::file>()->bytes.empty());

    struct Case {
        const char* name;
        std::int64_t offset;
        std::int32_t limit;
        bool precise;
        std::string expected;  // "" = served
    };
    const std::vector<Case> cases = {
        {"512 KiB chunks", 524288, 524288, false, ""},
        {"4 KiB steps", 4096, 4096, false, ""},
        {"a whole MiB", 1048576, 1048576, false, ""},
        {"offset off the 4 KiB grid", 1000, 4096, false, "OFFSET_INVALID"},
        {"negative offset", -4096, 4096, false, "OFFSET_INVALID"},
        {"limit off the grid", 0, 5000, false, "LIMIT_INVALID"},
        {"limit not dividing 1 MiB", 0, 12288, false, "LIMIT_INVALID"},
        {"limit over 1 MiB", 0, 2 * 1048576, false, "LIMIT_INVALID"},
        {"limit 0", 0, 0, false, "LIMIT_INVALID"},
        {"across a MiB boundary", 1048576 - 4096, 8192, false, "LIMIT_INVALID"},
        {"precise: 1 KiB steps", 1024, 3072, true, ""},
        {"precise: off the 1 KiB grid", 1000, 1024, true, "OFFSET_INVALID"},
        {"precise: across a MiB boundary", 1048576 - 1024, 2048, true, "LIMIT_INVALID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = file_dc->call(tl::upload::getFile{
            .precise = c.precise, .location = location, .offset = c.offset, .limit = c.limit});
        EXPECT_EQ(reply.ok() ? "" : reply.error_text(), c.expected);
        if (reply.ok()) {
            EXPECT_EQ(reply.value->get_if<tl::upload::file>()->bytes,
                      content.read(static_cast<std::uint64_t>(c.offset),
                                   static_cast<std::uint64_t>(c.limit)));
        }
    }
    auto stale = file_dc->call(tl::upload::getFile{
        .location = tl::inputDocumentFileLocation{document.id, document.access_hash, Bytes{1}, ""},
        .offset = 0,
        .limit = kChunk});
    EXPECT_EQ(stale.error_text(), "FILE_REFERENCE_EXPIRED");
    auto forged = file_dc->call(tl::upload::getFile{
        .location = tl::inputDocumentFileLocation{document.id, 1, document.file_reference, ""},
        .offset = 0,
        .limit = kChunk});
    EXPECT_EQ(forged.error_text(), "FILE_ID_INVALID");
}

TEST_F(WorldFilesTest, ProfilePhotosAreServedSmallAndBig) {
    const Content small = Content::generated(5000, 14);
    world_->set_profile_photo(Peer::user(bob_), {.content = small, .dc = 2});
    auto users = client_->call(tl::users::getUsers{{world_->input_user(alice_, bob_)}});
    ASSERT_TRUE(users.ok());
    const auto& photo =
        *users.value->at(0).get_if<tl::user>()->photo->get_if<tl::userProfilePhoto>();
    EXPECT_EQ(photo.dc_id, 2);
    EXPECT_EQ(photo.stripped_thumb->at(0), 1);

    const tl::InputPeer peer = world_->input_peer(alice_, Peer::user(bob_));
    EXPECT_EQ(download(*client_,
                       tl::inputPeerPhotoFileLocation{.peer = peer, .photo_id = photo.photo_id}),
              small.all());
    const Bytes big = download(
        *client_,
        tl::inputPeerPhotoFileLocation{.big = true, .peer = peer, .photo_id = photo.photo_id});
    EXPECT_GT(big.size(), small.size());
    EXPECT_EQ(client_
                  ->call(tl::upload::getFile{
                      .location = tl::inputPeerPhotoFileLocation{.peer = peer,
                                                                 .photo_id = photo.photo_id + 1},
                      .offset = 0,
                      .limit = kChunk})
                  .error_text(),
              "LOCATION_INVALID");
}

}  // namespace
}  // namespace qm::test
