// Uploads and downloads against the stand-in's world: streams uploaded in small or big
// parts and sent with messages.sendMedia, read back byte for byte; streams that fail; files
// downloaded in chunks from their own DC, the end rules, and a caller that stops early.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "mtproto/client/download.hpp"
#include "mtproto/client/upload.hpp"
#include "mtproto/tl/api/Document.hpp"
#include "mtproto/tl/api/DocumentAttribute.hpp"
#include "mtproto/tl/api/InputMedia.hpp"
#include "mtproto/tl/api/Message.hpp"
#include "mtproto/tl/api/MessageMedia.hpp"
#include "mtproto/tl/api/auth/functions.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "mtproto/tl/api/upload/File.hpp"
#include "mtproto/tl/api/upload/functions.hpp"
#include "support/test_accounts.hpp"
#include "world_fixture.hpp"

namespace qm::test {
namespace {

using tg_testserver::Bytes;
using tg_testserver::DocumentSpec;

constexpr std::int64_t kChunk = 512 * 1024;

// A stream that gives its bytes in uneven reads and then fails, or ends early.
class FailingSource final : public client::UploadSource {
  public:
    FailingSource(std::size_t good_bytes, std::optional<std::string> error)
        : good_(good_bytes), error_(std::move(error)) {}

    Task<qm::Result<std::size_t, std::string>> read(std::span<std::uint8_t> buffer) override {
        if (given_ == good_) {
            if (error_) co_return fail(*error_);
            co_return std::size_t{0};
        }
        const std::size_t count = std::min({buffer.size(), good_ - given_, std::size_t{100'000}});
        std::memset(buffer.data(), 0x5a, count);
        given_ += count;
        co_return count;
    }

  private:
    std::size_t good_;
    std::size_t given_ = 0;
    std::optional<std::string> error_;
};

const tl::document* document_in(const tl::MessageMedia& media) {
    const auto* m = media.get_if<tl::messageMediaDocument>();
    return m != nullptr && m->document ? m->document->get_if<tl::document>() : nullptr;
}

tl::InputFileLocation location_of(const tl::document& document) {
    return tl::inputDocumentFileLocation{document.id, document.access_hash, document.file_reference,
                                         ""};
}

class FilesTest : public WorldClientTest {
  protected:
    void SetUp() override {
        WorldClientTest::SetUp();
        alice_ = world_.add_account({.phone = kAlice, .first_name = "Alice", .dc = 2});
        bob_ = world_.add_user({.first_name = "Bob"});
        client_ = signed_in(kAlice);
    }

    // Sends an uploaded file to Bob as a document; the document Telegram made of it.
    std::optional<tl::document> send_to_bob(const tl::InputFile& file) {
        tl::messages::sendMedia request;
        request.peer = world_.input_peer(alice_, Peer::user(bob_));
        request.media = tl::inputMediaUploadedDocument{
            .file = file,
            .mime_type = "application/octet-stream",
            .attributes = {tl::documentAttributeFilename{"veri.bin"}}};
        request.random_id = ++random_id_;
        auto sent = run(client_->invoke(std::move(request)));
        EXPECT_TRUE(sent.ok()) << sent.error().display();
        if (!sent) return std::nullopt;
        const std::vector<tl::Message> messages = world_.messages(alice_, Peer::user(bob_));
        const auto* message = messages.back().get_if<tl::message>();
        if (message == nullptr || !message->media) return std::nullopt;
        const tl::document* document = document_in(*message->media);
        if (document == nullptr) return std::nullopt;
        return *document;
    }

    // Reads the whole file; the chunks as they came.
    std::vector<Bytes> download(client::Download& download) {
        std::vector<Bytes> chunks;
        for (;;) {
            auto chunk = run(download.next());
            EXPECT_TRUE(chunk.ok()) << chunk.error().display();
            if (!chunk || !*chunk) break;
            chunks.push_back(std::move(**chunk));
        }
        return chunks;
    }

    static Bytes joined(const std::vector<Bytes>& chunks) {
        Bytes all;
        for (const Bytes& chunk : chunks) all.insert(all.end(), chunk.begin(), chunk.end());
        return all;
    }

    UserId alice_ = 0;
    UserId bob_ = 0;
    std::shared_ptr<client::Client> client_;
    std::int64_t random_id_ = 0;
};

TEST_F(FilesTest, StreamsUploadedInSmallOrBigPartsArriveWhole) {
    struct Case {
        const char* name;
        std::uint64_t size;
        bool big;
        std::int32_t parts;
    };
    const std::vector<Case> cases = {
        {"3 MB in small parts", 3'000'000, false, 6},
        {"exactly 10 MiB is still small", 10 * 1024 * 1024, false, 20},
        {"one byte more is big", 10 * 1024 * 1024 + 1, true, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = Content::generated(c.size, c.size).all();
        const std::size_t small_before = world_.calls<tl::upload::saveFilePart>();
        const std::size_t big_before = world_.calls<tl::upload::saveBigFilePart>();
        client::BytesSource source(data);
        auto file = run(client::upload_file(*client_, source, data.size(), "veri.bin"));
        ASSERT_TRUE(file.ok()) << file.error().display();
        if (c.big) {
            const auto* input = file->get_if<tl::inputFileBig>();
            ASSERT_NE(input, nullptr);
            EXPECT_EQ(input->parts, c.parts);
            EXPECT_EQ(input->name, "veri.bin");
            EXPECT_EQ(world_.calls<tl::upload::saveBigFilePart>() - big_before,
                      static_cast<std::size_t>(c.parts));
        } else {
            const auto* input = file->get_if<tl::inputFile>();
            ASSERT_NE(input, nullptr);
            EXPECT_EQ(input->parts, c.parts);
            EXPECT_EQ(input->md5_checksum.size(), 32u);  // checked by the stand-in
            EXPECT_EQ(world_.calls<tl::upload::saveFilePart>() - small_before,
                      static_cast<std::size_t>(c.parts));
        }

        // Telegram assembles it from the parts for the message, byte for byte.
        const auto document = send_to_bob(*file);
        ASSERT_TRUE(document.has_value());
        const auto uploads = world_.uploads();
        ASSERT_FALSE(uploads.empty());
        EXPECT_EQ(uploads.back().big, c.big);
        EXPECT_EQ(uploads.back().name, "veri.bin");
        EXPECT_TRUE(uploads.back().bytes == data);
        EXPECT_EQ(document->size, static_cast<std::int64_t>(c.size));
    }
}

TEST_F(FilesTest, AStreamThatFailsFailsTheUpload) {
    struct Case {
        const char* name;
        std::size_t good_bytes;
        std::optional<std::string> error;
        std::string text;
    };
    const std::uint64_t announced = 3 * kChunk;
    const std::vector<Case> cases = {
        {"a read error", kChunk + 1000, std::strerror(EIO), std::strerror(EIO)},
        {"a read error at once", 0, "Permission denied", "Permission denied"},
        {"a stream shorter than announced", 2 * kChunk + 7, std::nullopt,
         "the stream ended after " + std::to_string(2 * kChunk + 7) + " of " +
             std::to_string(announced) + " bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = world_.calls<tl::upload::saveFilePart>();
        FailingSource source(c.good_bytes, c.error);
        auto file = run(client::upload_file(*client_, source, announced, "bozuk.bin"));
        ASSERT_FALSE(file.ok());
        EXPECT_TRUE(file.error().is(client::FailureKind::Io));
        EXPECT_EQ(file.error().display(), c.text);
        // Only the parts read in full went out.
        EXPECT_EQ(world_.calls<tl::upload::saveFilePart>() - before, c.good_bytes / kChunk);
    }
    // An empty stream is refused before anything is sent.
    client::BytesSource empty({});
    auto none = run(client::upload_file(*client_, empty, 0, "bos.bin"));
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.error().is(client::FailureKind::Unsupported));
}

TEST_F(FilesTest, AnUploadedFileReadsBackFromItsDc) {
    const Bytes data = Content::generated(3'000'000, 3).all();
    client::BytesSource source(data);
    auto file = run(client::upload_file(*client_, source, data.size(), "veri.bin"));
    ASSERT_TRUE(file.ok()) << file.error().display();
    const auto document = send_to_bob(*file);
    ASSERT_TRUE(document.has_value());
    client::Download download(client_, location_of(*document), document->dc_id, document->size);
    EXPECT_TRUE(joined(this->download(download)) == data);
}

TEST_F(FilesTest, ChunksFromTheFilesDcUntilTheEndRules) {
    struct Case {
        const char* name;
        std::int64_t size;
        std::int32_t dc;                       // where the file lives
        std::int32_t asked_dc;                 // where the caller says it lives
        std::optional<std::int64_t> expected;  // the size the caller gives
        std::vector<std::int64_t> chunks;      // chunk lengths handed out
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"on another DC", 3 * kChunk + 5, 4, 4, std::nullopt, {kChunk, kChunk, kChunk, 5}, 4},
        {"a short chunk ends it", 1000, 2, 2, std::nullopt, {1000}, 1},
        {"an exact multiple ends with an empty chunk",
         2 * kChunk,
         4,
         4,
         std::nullopt,
         {kChunk, kChunk},
         3},
        {"or at the expected size", 2 * kChunk, 4, 4, 2 * kChunk, {kChunk, kChunk}, 2},
        {"an empty file", 0, 4, 4, std::nullopt, {}, 1},
        {"a wrong DC: the client follows the migration",
         kChunk + 1,
         4,
         2,
         std::nullopt,
         {kChunk, 1},
         4},
    };
    std::uint64_t seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Content content = Content::generated(static_cast<std::uint64_t>(c.size), ++seed);
        DocumentSpec spec = DocumentSpec::file(content, "dosya.bin", "application/octet-stream");
        spec.dc = c.dc;
        const auto media = world_.document_media(spec);
        const tl::document* document = document_in(media);
        ASSERT_NE(document, nullptr);
        ASSERT_EQ(document->dc_id, c.dc);
        const std::size_t before = world_.calls<tl::upload::getFile>();
        client::Download download(client_, location_of(*document), c.asked_dc, c.expected);
        const std::vector<Bytes> chunks = this->download(download);
        std::vector<std::int64_t> lengths;
        for (const Bytes& chunk : chunks)
            lengths.push_back(static_cast<std::int64_t>(chunk.size()));
        EXPECT_EQ(lengths, c.chunks);
        EXPECT_TRUE(joined(chunks) == content.all());
        EXPECT_EQ(world_.calls<tl::upload::getFile>() - before, c.requests);
        EXPECT_TRUE(download.complete());
        const auto last = world_.last_request<tl::upload::getFile>();
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(last->limit, kChunk);
        EXPECT_FALSE(last->precise);
        EXPECT_FALSE(last->cdn_supported);
    }
    // The account was authorised on DC 4 once, with an authorisation exported from home.
    EXPECT_EQ(world_.calls<tl::auth::exportAuthorization>(), 1u);
    EXPECT_EQ(world_.calls<tl::auth::importAuthorization>(), 1u);
}

TEST_F(FilesTest, ACallerThatStopsEarlyGetsNoMoreChunks) {
    const Content content = Content::generated(30'000'000, 5);
    const auto media =
        world_.document_media({.content = content, .mime_type = "video/mp4", .dc = 4});
    const tl::document* document = document_in(media);
    ASSERT_NE(document, nullptr);
    client::Download download(client_, location_of(*document), document->dc_id, document->size);
    Bytes bytes;
    while (bytes.size() <= 25'000'000) {
        auto chunk = run(download.next());
        ASSERT_TRUE(chunk.ok()) << chunk.error().display();
        ASSERT_TRUE(chunk->has_value());
        bytes.insert(bytes.end(), (*chunk)->begin(), (*chunk)->end());
    }
    EXPECT_EQ(bytes.size(), 48u * kChunk);  // 25,165,824: the chunk that crossed the bound
    EXPECT_TRUE(bytes == content.read(0, 48u * kChunk));
    EXPECT_EQ(world_.calls<tl::upload::getFile>(), 48u);
    EXPECT_FALSE(download.complete());
}

TEST_F(FilesTest, AFileOnACdnIsRefused) {
    server_->handle<tl::upload::getFile>(
        [](const tl::upload::getFile&, CallContext&) -> Answer<tl::upload::getFile> {
            tl::upload::fileCdnRedirect redirect;
            redirect.dc_id = 203;
            return tl::upload::File(std::move(redirect));
        });
    client::Download download(client_, tl::inputDocumentFileLocation{1, 2, {}, ""}, 2);
    auto chunk = run(download.next());
    ASSERT_FALSE(chunk.ok());
    EXPECT_TRUE(chunk.error().is(client::FailureKind::Unsupported));
}

}  // namespace
}  // namespace qm::test
