// The text and media commands through the dispatcher against the stand-in: the exact
// requests, files from disk and from the page, and what is left in the temporary folder.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "mtproto/tl/api/DocumentAttribute.hpp"
#include "mtproto/tl/api/InputMedia.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "mtproto/tl/api/upload/functions.hpp"
#include "mtproto/tl/tl.hpp"
#include "platform/protect.hpp"
#include "send_fixture.hpp"
#include "util/base64.hpp"

namespace qm::telegram::test {
namespace {

namespace tl = mtproto::tl;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

constexpr const char* kOctetStream = "application/octet-stream";

class SendCommandsTest : public SendTest {
  protected:
    static runtime::Task<std::shared_ptr<SessionStore>> store_of(TelegramState& state) {
        auto slot = co_await state.session.lock();
        if (!slot->has_value()) co_return nullptr;
        co_return (*slot)->store;
    }
    // What the last sendMedia should have been: this media and caption, nothing else.
    static tl::messages::sendMedia media_request(const tl::messages::sendMedia& sent,
                                                 tl::InputMedia media, std::string caption,
                                                 tl::InputPeer peer) {
        tl::messages::sendMedia expected;
        expected.peer = std::move(peer);
        expected.media = std::move(media);
        expected.message = std::move(caption);
        expected.random_id = sent.random_id;
        return expected;
    }
    static tl::InputMedia document(const tl::InputFile& file, const std::string& name,
                                   const std::string& mime_type) {
        tl::inputMediaUploadedDocument document;
        document.file = file;
        document.mime_type = mime_type;
        document.attributes.emplace_back(tl::documentAttributeFilename{name});
        return document;
    }
    static tl::InputFile file_of(const tl::messages::sendMedia& sent) {
        if (const auto* d = sent.media.get_if<tl::inputMediaUploadedDocument>()) return d->file;
        if (const auto* p = sent.media.get_if<tl::inputMediaUploadedPhoto>()) return p->file;
        return {};
    }
    tl::messages::sendMedia last_media() {
        auto sent = world().last_request<tl::messages::sendMedia>();
        EXPECT_TRUE(sent.has_value());
        return sent.value_or(tl::messages::sendMedia{});
    }
    static void expect_same(const tl::messages::sendMedia& sent,
                            const tl::messages::sendMedia& expected) {
        EXPECT_EQ(tl::serialize(sent).value(), tl::serialize(expected).value());
    }
    std::string write_file(const std::string& name, const std::string& bytes) {
        const auto path = folder() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
};

TEST_F(SendCommandsTest, TextIsSentExactlyAsGivenWithoutALinkPreview) {
    const tl::InputPeer bob = world().input_peer(alice_, Peer::user(bob_));
    for (const std::string text : {"  Merhaba  \n", "Bak: https://example.com/a?b=c"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(call("tg_send_text", {{"chatId", chat(Peer::user(bob_))}, {"text", text}}).text(),
                  "null");
        const auto sent = world().last_request<tl::messages::sendMessage>();
        ASSERT_TRUE(sent.has_value());
        tl::messages::sendMessage expected;
        expected.no_webpage = true;
        expected.peer = bob;
        expected.message = text;
        expected.random_id = sent->random_id;
        EXPECT_EQ(tl::serialize(*sent).value(), tl::serialize(expected).value());
    }
    EXPECT_EQ(world().messages(alice_, Peer::user(bob_)).size(), 2u);

    // An empty text is asked for too, and the server's refusal comes back as its code.
    const std::size_t calls = world().calls<tl::messages::sendMessage>();
    EXPECT_EQ(call("tg_send_text", {{"chatId", chat(group_)}, {"text", ""}}).code(),
              "TELEGRAM_MESSAGE_EMPTY");
    EXPECT_EQ(world().calls<tl::messages::sendMessage>(), calls + 1);
    EXPECT_EQ(call("tg_send_text", {{"chatId", kMissingChat}, {"text", "x"}}).code(),
              "TELEGRAM_CHAT_NOT_FOUND");
}

TEST_F(SendCommandsTest, FileFromDiskGoesAsDocumentOrPhotoWithItsCaption) {
    const std::string bytes = pattern(20000, 4);
    const std::string path = write_file("photo.JPG", bytes);
    struct Case {
        const char* name;
        json caption;  // null member: absent
        bool absent;
        bool as_photo;
        std::string message;
    };
    const Case cases[] = {
        {"no caption", nullptr, true, false, ""},
        {"null caption", nullptr, false, false, ""},
        {"empty caption", "", false, false, ""},
        {"caption kept as it is", "  Tatil \n", false, false, "  Tatil \n"},
        {"as a photo", "Tatil", false, true, "Tatil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json args = {{"chatId", chat(group_)}, {"path", path}, {"asPhoto", c.as_photo}};
        if (!c.absent) args["caption"] = c.caption;
        EXPECT_EQ(call("tg_send_media", args).text(), "null");

        const auto sent = last_media();
        const tl::InputMedia media =
            c.as_photo ? tl::InputMedia(tl::inputMediaUploadedPhoto{.file = file_of(sent)})
                       : document(file_of(sent), "photo.JPG", "image/jpeg");
        expect_same(sent,
                    media_request(sent, media, c.message, world().input_peer(alice_, group_)));
        const auto upload = world().uploads().back();
        EXPECT_EQ(upload.name, "photo.JPG");
        EXPECT_EQ(upload.bytes, as_bytes(bytes));
    }
    // The user's file is only read.
    std::ifstream kept(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), bytes);
}

TEST_F(SendCommandsTest, AFileThatCannotBeReadAnswersUpload) {
    std::filesystem::create_directories(folder() / "a-folder");
    const std::string readable = write_file("a.txt", "abc");
    const struct {
        std::string path;
        const char* code;
    } cases[] = {
        {(folder() / "missing.pdf").string(), "TELEGRAM_UPLOAD:No such file or directory"},
        {"", "TELEGRAM_UPLOAD:No such file or directory"},
        {(folder() / "a-folder").string(), "TELEGRAM_UPLOAD:Is a directory"},
        // Not the readable file that the part before the NUL names.
        {readable + std::string(1, '\0') + ".pdf", "TELEGRAM_UPLOAD:Invalid argument"},
        {"/dev/null", "TELEGRAM_UPLOAD:not a regular file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            call("tg_send_media", {{"chatId", chat(group_)}, {"path", c.path}, {"asPhoto", false}})
                .code(),
            c.code)
            << c.path;
    }
    EXPECT_EQ(world().calls<tl::messages::sendMedia>(), 0u);
}

// A named pipe that nobody writes to would hold open() for ever, and with it a thread of
// the blocking pool.
TEST_F(SendCommandsTest, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
    const auto pipe = folder() / "pipe.ogg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto answer = send("tg_send_media",
                       {{"chatId", chat(group_)}, {"path", pipe.string()}, {"asPhoto", false}});
    if (answer.wait_for(kHangLimit) != std::future_status::ready) {
        ADD_FAILURE() << "the command waits for a writer";
        // Lets the waiting open() go, so that the test can end.
        ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_EQ(wait(answer).code(), "TELEGRAM_UPLOAD:not a regular file");
    EXPECT_EQ(world().calls<tl::upload::saveFilePart>(), 0u);
}

// The session file and the protection key are the user's Telegram login: no way of naming
// them gets them sent, while every other file still goes.
TEST_F(SendCommandsTest, TheApplicationsOwnSecretsAreNotSent) {
    const auto keys = platform::default_key_folder();
    ASSERT_TRUE(keys.has_value());
    const auto key = *keys / "user.key";
    ASSERT_TRUE(std::filesystem::exists(key));
    ASSERT_TRUE(std::filesystem::exists(session_path()));
    const auto session_folder = session_path().parent_path();
    std::filesystem::create_symlink(session_path(), folder() / "session-link");
    std::filesystem::create_hard_link(key, folder() / "key-copy");
    std::filesystem::create_directory_symlink(*keys, folder() / "keys-link");
    const std::string cases[] = {
        session_path().string(),
        (session_folder / ".." / session_folder.filename() / "tg-session.bin").string(),
        (folder() / "session-link").string(),
        key.string(),
        (folder() / "key-copy").string(),
        (folder() / "keys-link" / "user.key").string(),
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(
            call("tg_send_media", {{"chatId", chat(group_)}, {"path", path}, {"asPhoto", false}})
                .code(),
            "TELEGRAM_UPLOAD:Permission denied");
    }
    EXPECT_EQ(world().calls<tl::upload::saveFilePart>(), 0u);
    const std::string ordinary = write_file("tg-session.bin", "not the session");
    EXPECT_EQ(
        call("tg_send_media", {{"chatId", chat(group_)}, {"path", ordinary}, {"asPhoto", false}})
            .text(),
        "null");
}

// A save writes the session file afresh and renames it into place, which may happen
// between a send's open of the file and its check; neither the file replaced nor the one
// about to replace it may go then. The session's own store saves all the while.
TEST_F(SendCommandsTest, TheSessionFileIsNotSentWhileSavesReplaceIt) {
    const std::shared_ptr<SessionStore> store = run(store_of(state().telegram));
    ASSERT_NE(store, nullptr);
    std::atomic<bool> sending = true;
    std::atomic<int> saves = 0;
    std::thread saver([&] {
        while (sending) {
            if (store->set_home_dc(2)) ++saves;
        }
    });
    const std::string paths[] = {session_path().string(),
                                 temporary_sibling(session_path()).string()};
    // How often each path got each answer's code ("" for a message sent). A few hundred
    // saves give a rename enough chances to fall between a send's open and its check.
    std::map<std::pair<std::string, std::string>, int> answers;
    for (int i = 0; saves < 300 && i < 100000; ++i) {
        const std::string& path = paths[i % 2];
        ++answers[{path, call("tg_send_media",
                              {{"chatId", chat(group_)}, {"path", path}, {"asPhoto", false}})
                             .code()}];
    }
    sending = false;
    saver.join();
    EXPECT_GE(saves.load(), 300) << "the saves did not run beside the sends";

    EXPECT_EQ(world().calls<tl::upload::saveFilePart>(), 0u);
    // Refused, or the sibling was not there between two saves.
    for (const auto& [sent, count] : answers) {
        EXPECT_THAT(sent.second, MatchesRegex("TELEGRAM_UPLOAD:(Permission denied|No such file "
                                              "or directory)"))
            << sent.first << ": " << count << " times";
    }
    EXPECT_EQ(session_file_state().value().home_dc, 2);
}

TEST_F(SendCommandsTest, PageBytesAreSentUnderTheCleanedNameFromAFolderThatIsRemoved) {
    const std::string bytes = pattern(5000, 6);
    const struct {
        std::string file_name;
        std::string name;
        std::string mime_type;
    } cases[] = {
        {R"(C:\Users\ali\Belgeler\photo.JPG)", "photo.JPG", "image/jpeg"},
        {"belgeler/", "dosya", kOctetStream},
        {"", "dosya", kOctetStream},
        {"OKUBENI", "OKUBENI", kOctetStream},
        {"../rapor.pdf", "rapor.pdf", "application/pdf"},
        {"/etc/passwd", "passwd", kOctetStream},
        {"..", "dosya", kOctetStream},
        {R"(a\..)", "dosya", kOctetStream},
        {"a/.", "dosya", kOctetStream},
        {std::string("..\0.txt", 6), "dosya", kOctetStream},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name);
        EXPECT_EQ(call("tg_send_media_bytes", {{"chatId", chat(Peer::user(bob_))},
                                               {"dataBase64", util::base64_encode(bytes)},
                                               {"fileName", c.file_name},
                                               {"caption", "Al"},
                                               {"asPhoto", false}})
                      .text(),
                  "null");
        const auto sent = last_media();
        expect_same(sent, media_request(sent, document(file_of(sent), c.name, c.mime_type), "Al",
                                        world().input_peer(alice_, Peer::user(bob_))));
        const auto upload = world().uploads().back();
        EXPECT_EQ(upload.name, c.name);
        EXPECT_EQ(upload.bytes, as_bytes(bytes));
        // Nothing stays behind, nothing was written beside the temporary folder.
        EXPECT_TRUE(tmp_entries().empty());
        EXPECT_FALSE(std::filesystem::exists(folder() / "rapor.pdf"));
    }

    // As a photo; the folder goes after a failed upload or send as well.
    EXPECT_EQ(call("tg_send_media_bytes", {{"chatId", chat(group_)},
                                           {"dataBase64", util::base64_encode(bytes)},
                                           {"fileName", "a.png"},
                                           {"asPhoto", true}})
                  .text(),
              "null");
    const auto sent = last_media();
    expect_same(sent, media_request(sent, tl::inputMediaUploadedPhoto{.file = file_of(sent)}, "",
                                    world().input_peer(alice_, group_)));
    world().inject<tl::upload::saveFilePart>(Fault::error(400, "FILE_PART_INVALID"));
    world().inject<tl::messages::sendMedia>(Fault::peer_flood());
    for (const char* code : {"TELEGRAM_UPLOAD:400 FILE_PART_INVALID", "TELEGRAM_PEER_FLOOD"}) {
        EXPECT_EQ(call("tg_send_media_bytes", {{"chatId", chat(group_)},
                                               {"dataBase64", util::base64_encode(bytes)},
                                               {"fileName", "a.png"},
                                               {"asPhoto", false}})
                      .code(),
                  code);
        EXPECT_TRUE(tmp_entries().empty());
    }
}

TEST_F(SendCommandsTest, BadBase64IsRefusedBeforeTheChatIsLookedUp) {
    const struct {
        const char* data;
        const char* code;
    } cases[] = {
        {"QUJD\n", "MEDIA_B64_INVALID"},  // a line break
        {"QUI", "MEDIA_B64_INVALID"},     // "=" missing
        {"QU*D", "MEDIA_B64_INVALID"},    // outside the alphabet
        {"QUJ=", "MEDIA_B64_INVALID"},    // spare bits set
        {"QUJD QUJD", "MEDIA_B64_INVALID"}, {"", "MEDIA_EMPTY"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("tg_send_media_bytes", {{"chatId", kMissingChat},
                                               {"dataBase64", c.data},
                                               {"fileName", "a.txt"},
                                               {"asPhoto", false}})
                      .code(),
                  c.code)
            << c.data;
    }
    EXPECT_TRUE(tmp_entries().empty());
}

TEST_F(SendCommandsTest, TemporaryFolderFailuresAnswerWithTheSystemsText) {
    const auto send = [this](const std::string& file_name) {
        return call("tg_send_media_bytes", {{"chatId", chat(group_)},
                                            {"dataBase64", "QUJD"},
                                            {"fileName", file_name},
                                            {"asPhoto", false}});
    };
    // A name the file system cannot hold: the folder stays, empty.
    const Answer too_long = send(std::string(300, 'a') + ".txt");
    EXPECT_EQ(too_long.code(), "UNKNOWN");
    EXPECT_EQ(too_long.value.value("detail", ""), "TMP_WRITE:File name too long");
    const auto left = tmp_entries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_THAT(left[0], MatchesRegex("qm-[0-9A-HJKMNP-TV-Z]{26}"));
    EXPECT_TRUE(std::filesystem::is_empty(tmp() / left[0]));
    // Nobody else may see the names of the files being sent.
    EXPECT_EQ(std::filesystem::status(tmp() / left[0]).permissions(),
              std::filesystem::perms::owner_all);

    // A temporary folder that is a file.
    const std::string not_a_folder = write_file("not-a-folder", "x");
    set_tmpdir(not_a_folder);
    const Answer no_folder = send("a.txt");
    EXPECT_EQ(no_folder.code(), "UNKNOWN");
    EXPECT_THAT(no_folder.value.value("detail", ""), MatchesRegex("TMP_DIR:.+"));
    EXPECT_EQ(world().calls<tl::upload::saveFilePart>(), 0u);

    // A temporary folder that does not exist yet is made, with its missing parents.
    const auto missing = folder() / "yok" / "alt";
    set_tmpdir(missing);
    EXPECT_EQ(send("a.txt").text(), "null");
    EXPECT_TRUE(std::filesystem::is_directory(missing));
    EXPECT_TRUE(std::filesystem::is_empty(missing));
    set_tmpdir(tmp());
}

TEST_F(SendCommandsTest, FloodWaitsComeBackAtOnce) {
    const std::string path = write_file("a.txt", "abc");
    const struct {
        const char* command;
        std::uint32_t function;
        json args;
    } cases[] = {
        {"tg_send_text", tl::messages::sendMessage::ID, {{"text", "x"}}},
        {"tg_send_media", tl::messages::sendMedia::ID, {{"path", path}, {"asPhoto", false}}},
        {"tg_send_media_bytes",
         tl::messages::sendMedia::ID,
         {{"dataBase64", "QUJD"}, {"fileName", "a.txt"}, {"asPhoto", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        world().inject(c.function, Fault::flood_wait(75));
        const std::size_t sleeps = mark_sleeps();
        const std::size_t events = mark_events();
        json args = c.args;
        args["chatId"] = chat(group_);
        EXPECT_EQ(call(c.command, args, sink()).code(), "TELEGRAM_FLOOD_WAIT_75");
        EXPECT_TRUE(sleeps_since(sleeps).empty());
        EXPECT_EQ(mark_events(), events);
    }
}

}  // namespace
}  // namespace qm::telegram::test
