// The voice commands through the dispatcher against the stand-in: what reaches the chat,
// the progress events, flood waits, pauses and the temporary file.

#include <gmock/gmock.h>

#include "mtproto/tl/api/DocumentAttribute.hpp"
#include "mtproto/tl/api/InputMedia.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "mtproto/tl/api/upload/functions.hpp"
#include "mtproto/tl/tl.hpp"
#include "send_fixture.hpp"

namespace qm::telegram::test {
namespace {

namespace tl = mtproto::tl;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

class VoiceSendTest : public SendTest {
  protected:
    Answer send_voice(const std::string& clip, const std::vector<std::string>& chats) {
        return call("tg_send_voice", {{"speechId", clip}, {"chatIds", chats}}, sink());
    }
};

TEST_F(VoiceSendTest, VoiceNoteReachesTheChatAsOggVoiceWithTheClipsBytes) {
    const std::string clip = make_clip(6000);  // 2 seconds at 4,000 bytes a second
    const std::string bob = chat(Peer::user(bob_));
    const std::size_t events = mark_events();

    EXPECT_EQ(send_voice(clip, {bob}).text(), R"({"sent":1,"failed":[]})");

    const auto request = world().last_request<tl::messages::sendMedia>();
    ASSERT_TRUE(request.has_value());
    const auto* document = request->media.get_if<tl::inputMediaUploadedDocument>();
    ASSERT_NE(document, nullptr);
    ASSERT_FALSE(document->attributes.empty());
    const auto* named = document->attributes[0].get_if<tl::documentAttributeFilename>();
    ASSERT_NE(named, nullptr);
    EXPECT_THAT(named->file_name, MatchesRegex("quellmar-[0-9A-HJKMNP-TV-Z]{26}\\.ogg"));

    // The whole request: nothing set beyond the peer, the voice document and the random id.
    tl::inputMediaUploadedDocument voice;
    voice.file = document->file;
    voice.mime_type = "audio/ogg";
    voice.attributes.emplace_back(tl::documentAttributeFilename{named->file_name});
    tl::documentAttributeAudio audio;
    audio.voice = true;
    audio.duration = 2;
    voice.attributes.emplace_back(audio);
    tl::messages::sendMedia expected;
    expected.peer = world().input_peer(alice_, Peer::user(bob_));
    expected.media = voice;
    expected.random_id = request->random_id;
    EXPECT_EQ(tl::serialize(*request).value(), tl::serialize(expected).value());

    // The file went up under that name holding exactly the clip, and is gone from disk.
    const auto uploads = world().uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].name, named->file_name);
    EXPECT_EQ(uploads[0].bytes, as_bytes(audio_));
    EXPECT_EQ(world().messages(alice_, Peer::user(bob_)).size(), 1u);
    EXPECT_TRUE(tmp_entries().empty());

    EXPECT_THAT(progress_since(events),
                ElementsAre(progress(bob, "sending"), progress(bob, "sent")));
    // The clip stays in the store.
    EXPECT_TRUE(call("fetch_audio_base64", {{"id", clip}}).ok);
}

TEST_F(VoiceSendTest, ChatsAreSentInOrderWithAPauseAfterEveryChatThatWasTried) {
    const std::string clip = make_clip(3000);
    const std::string bob = chat(Peer::user(bob_));
    const std::string group = chat(group_);
    const std::string read_only = chat(read_only_);
    const std::string& missing = kMissingChat;
    struct Case {
        const char* name;
        std::vector<std::string> chats;
        std::string answer;
        std::vector<std::string> events;
        std::size_t pauses;
    };
    const auto failed = [](const std::string& id, const std::string& code) {
        return ordered_json{{"chatId", id}, {"code", code}}.dump();
    };
    const std::vector<Case> cases = {
        {"no chats", {}, R"({"sent":0,"failed":[]})", {}, 0},
        {"one chat",
         {bob},
         R"({"sent":1,"failed":[]})",
         {progress(bob, "sending"), progress(bob, "sent")},
         0},
        {"the same chat twice",
         {bob, bob},
         R"({"sent":2,"failed":[]})",
         {progress(bob, "sending"), progress(bob, "sent"), progress(bob, "sending"),
          progress(bob, "sent")},
         1},
        {"a missing chat last",
         {group, missing},
         R"({"sent":1,"failed":[)" + failed(missing, "CHAT_NOT_FOUND") + "]}",
         {progress(group, "sending"), progress(group, "sent")},
         1},
        {"a missing chat first",
         {missing, bob},
         R"({"sent":1,"failed":[)" + failed(missing, "CHAT_NOT_FOUND") + "]}",
         {progress(bob, "sending"), progress(bob, "sent")},
         0},
        {"a refused chat, then a missing one",
         {read_only, missing, group},
         R"({"sent":1,"failed":[)" + failed(read_only, "TELEGRAM_CHAT_WRITE_FORBIDDEN") + "," +
             failed(missing, "CHAT_NOT_FOUND") + "]}",
         {progress(read_only, "sending"), progress(group, "sending"), progress(group, "sent")},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t events = mark_events();
        const std::size_t sleeps = mark_sleeps();
        const std::size_t uploads = world().uploads().size();

        EXPECT_EQ(send_voice(clip, c.chats).text(), c.answer);

        EXPECT_EQ(progress_since(events), c.events);
        const auto pauses = sleeps_since(sleeps);
        EXPECT_EQ(pauses.size(), c.pauses);
        for (const std::int64_t ms : pauses) {
            EXPECT_EQ(ms % 1000, 0) << ms;
            EXPECT_GE(ms, 3000);
            EXPECT_LE(ms, 8000);
        }
        // Every attempt uploads the file afresh; the file itself is gone.
        const auto after = world().uploads();
        for (std::size_t i = uploads; i < after.size(); ++i) {
            EXPECT_EQ(after[i].bytes, as_bytes(audio_));
        }
        EXPECT_TRUE(tmp_entries().empty());
    }
    EXPECT_EQ(world().messages(alice_, Peer::user(bob_)).size(), 4u);
}

TEST_F(VoiceSendTest, AFloodWaitIsWaitedOutOnceAndTheChatTriedOnceMore) {
    const std::string clip = make_clip(3000);
    const std::string bob = chat(Peer::user(bob_));
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, Fault>> faults;  // function id, fault
        std::string code;                                     // "" when sent
        std::vector<std::string> events;
        std::vector<std::int64_t> sleeps;  // ms
        std::size_t send_calls;
    };
    const std::uint32_t send = tl::messages::sendMedia::ID;
    const std::vector<Case> cases = {
        {"a wait too long for the client",
         {{send, Fault::flood_wait(75)}},
         "",
         {progress(bob, "sending"), waiting(bob, 75), progress(bob, "sent")},
         {76000},
         2},
        {"a wait that came again after the client's own retry",
         {{send, Fault::flood_wait(12, 2)}},
         "",
         {progress(bob, "sending"), waiting(bob, 12), progress(bob, "sent")},
         {12000, 13000},
         3},
        {"a wait without its number",
         {{send, Fault::error(420, "FLOOD_WAIT_x")}},
         "",
         {progress(bob, "sending"), waiting(bob, 30), progress(bob, "sent")},
         {31000},
         2},
        {"a second flood wait",
         {{send, Fault::flood_wait(75, 2)}},
         "TELEGRAM_FLOOD_WAIT_75",
         {progress(bob, "sending"), waiting(bob, 75)},
         {76000},
         2},
        {"another failure on the retry",
         {{send, Fault::flood_wait(75)}, {send, Fault::peer_flood()}},
         "TELEGRAM_PEER_FLOOD",
         {progress(bob, "sending"), waiting(bob, 75)},
         {76000},
         2},
        {"slow mode",
         {{send, Fault::slowmode_wait(75)}},
         "TELEGRAM_SLOWMODE_WAIT_75",
         {progress(bob, "sending")},
         {},
         1},
        {"peer flood",
         {{send, Fault::peer_flood()}},
         "TELEGRAM_PEER_FLOOD",
         {progress(bob, "sending")},
         {},
         1},
        {"an upload Telegram refuses",
         {{tl::upload::saveFilePart::ID, Fault::error(400, "FILE_PART_INVALID")}},
         "TELEGRAM_UPLOAD:400 FILE_PART_INVALID",
         {progress(bob, "sending")},
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [function, fault] : c.faults) world().inject(function, fault);
        const std::size_t events = mark_events();
        const std::size_t sleeps = mark_sleeps();
        const std::size_t calls = world().calls<tl::messages::sendMedia>();

        const Answer answer = send_voice(clip, {bob});

        const std::string expected =
            c.code.empty() ? R"({"sent":1,"failed":[]})"
                           : R"({"sent":0,"failed":[)" +
                                 ordered_json{{"chatId", bob}, {"code", c.code}}.dump() + "]}";
        EXPECT_EQ(answer.text(), expected);
        EXPECT_EQ(progress_since(events), c.events);
        EXPECT_EQ(sleeps_since(sleeps), c.sleeps);
        EXPECT_EQ(world().calls<tl::messages::sendMedia>() - calls, c.send_calls);
        EXPECT_TRUE(tmp_entries().empty());
        world().clear_faults();
    }
}

// The send's pauses and flood waits are held until the test moves time on, so a logout
// can come during one.
class VoiceSendWaitTest : public VoiceSendTest {
  protected:
    // Waits until the send sleeps since the mark.
    void wait_for_sleep(std::size_t mark) {
        ASSERT_TRUE(eventually([&] { return !sleeps_since(mark).empty(); }));
        ASSERT_EQ(sleeps_since(mark).size(), 1u);
    }
};

TEST_F(VoiceSendWaitTest, ALogoutDuringAWaitEndsTheChatsThatFollow) {
    const std::string clip = make_clip(3000);
    const std::string bob = chat(Peer::user(bob_));
    const std::string group = chat(group_);
    struct Case {
        const char* name;
        std::optional<Fault> fault;  // on messages.sendMedia
        std::vector<std::string> chats;
        std::string answer;
    };
    const auto failed = [](const std::string& id, const std::string& code) {
        return ordered_json{{"chatId", id}, {"code", code}}.dump();
    };
    const std::vector<Case> cases = {
        {"during a pause: the next chat is not found",
         std::nullopt,
         {bob, group},
         R"({"sent":1,"failed":[)" + failed(group, "CHAT_NOT_FOUND") + "]}"},
        {"during a flood wait: the retry finds no client",
         Fault::flood_wait(75),
         {bob},
         R"({"sent":0,"failed":[)" + failed(bob, "TELEGRAM_NO_CLIENT") + "]}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The logout of the case before took the session file with it.
        if (!std::filesystem::exists(session_path())) seed_session_file();
        login(kAlice);
        for (const Peer peer : {Peer::user(bob_), group_}) remember(peer);
        if (c.fault) world().inject<tl::messages::sendMedia>(*c.fault);

        const std::size_t sleeps = mark_sleeps();
        sleeper_->hold_from(std::chrono::seconds(3));
        auto answer = send("tg_send_voice", {{"speechId", clip}, {"chatIds", c.chats}}, sink());
        wait_for_sleep(sleeps);
        // The session lock is free while the send waits.
        EXPECT_EQ(call("tg_logout").text(), "null");
        sleeper_->advance(std::chrono::seconds(100));

        EXPECT_EQ(wait(answer).text(), c.answer);
        sleeper_->hold_from(std::chrono::seconds(120));
        EXPECT_TRUE(tmp_entries().empty());
    }
}

TEST_F(VoiceSendTest, AnUnwritableTemporaryFileEndsTheSendBeforeAnyChat) {
    const std::string clip = make_clip(3000);
    set_tmpdir(folder() / "no-such-folder");
    const std::size_t events = mark_events();

    const Answer answer = send_voice(clip, {chat(Peer::user(bob_))});

    EXPECT_EQ(answer.code(), "UNKNOWN");
    EXPECT_THAT(answer.value.value("detail", ""), MatchesRegex("TMP_WRITE:.+"));
    EXPECT_TRUE(progress_since(events).empty());
    EXPECT_EQ(world().calls<tl::messages::sendMedia>(), 0u);
}

TEST_F(VoiceSendTest, AnUnknownClipIsRefusedBeforeTheCredentials) {
    const int fetched = credentials_.requests();
    credentials_.set_status(503);
    EXPECT_EQ(send_voice("01ARZ3NDEKTSV4RRFFQ69G5FAV", {chat(Peer::user(bob_))}).code(),
              "CLIP_NOT_FOUND");
    EXPECT_EQ(credentials_.requests(), fetched);
}

TEST_F(VoiceSendTest, DirectSendSynthesisesTheTextAndStoresNothing) {
    const std::string bob = chat(Peer::user(bob_));
    const std::size_t sleeps = mark_sleeps();
    audio_ = pattern(6000, 9);
    credentials_.set_speech_audio(audio_);

    const Answer sent =
        call("tg_send_voice_direct",
             {{"chatId", bob}, {"text", "  Merhaba dünya \n"}, {"mode", "creative"}}, sink());

    EXPECT_EQ(sent.text(), R"({"sent":1,"failed":[]})");
    EXPECT_THAT(credentials_.speech_requests(),
                ElementsAre(R"({"text":"Merhaba dünya","stability":0.0})"));
    const auto uploads = world().uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].bytes, as_bytes(audio_));
    const auto request = world().last_request<tl::messages::sendMedia>();
    ASSERT_TRUE(request.has_value());
    const auto& attributes = request->media.get_if<tl::inputMediaUploadedDocument>()->attributes;
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[1].get_if<tl::documentAttributeAudio>()->duration, 2);
    EXPECT_TRUE(sleeps_since(sleeps).empty());
    EXPECT_TRUE(tmp_entries().empty());
    EXPECT_TRUE(run([](app::AppState& s) -> runtime::Task<bool> {
        co_return (co_await s.clips.lock())->empty();
    }(state())));

    // The text's and the mode's checks come first; a clip without bytes is refused.
    struct Case {
        const char* text;
        const char* mode;
        std::string audio;
        const char* code;
    };
    const Case refusals[] = {
        {" \n ", "bogus", "x", "TEXT_INVALID"},
        {"Merhaba", "Balanced", "x", "MODE_INVALID"},
        {"Merhaba", "balanced", "", "AUDIO_EMPTY"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.code);
        credentials_.set_speech_audio(c.audio);
        EXPECT_EQ(call("tg_send_voice_direct",
                       {{"chatId", bob}, {"text", c.text}, {"mode", c.mode}}, sink())
                      .code(),
                  c.code);
    }
    EXPECT_EQ(credentials_.speech_requests().size(), 2u);
    EXPECT_EQ(world().calls<tl::messages::sendMedia>(), 1u);
}

}  // namespace
}  // namespace qm::telegram::test
