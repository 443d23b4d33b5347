#pragma once
// The send commands against the stand-in: Alice signed in, her chats in the peer cache,
// the system's temporary folder pointed at a folder of the test's own, and readers for
// what a send leaves behind (progress events, requested sleeps, temporary items).
//
//   class MySendTest : public SendTest {};
//   TEST_F(MySendTest, Something) {
//       const std::size_t mark = mark_events();
//       call("tg_send_voice", {{"speechId", id}, {"chatIds", json::array({chat(bob_)})}}, sink());
//       EXPECT_EQ(progress_since(mark), ...);
//   }

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_accounts.hpp"
#include "telegram/voice_send.hpp"
#include "telegram_fixture.hpp"

namespace qm::telegram::test {

using qm::test::kAlice;
// A chat id that no listing delivered.
inline const std::string kMissingChat = "999999";

class SendTest : public TelegramTest {
  protected:
    void SetUp() override {
        TelegramTest::SetUp();
        std::filesystem::create_directories(tmp());
        env_.set("TMPDIR", tmp().string());
        alice_ = world().add_account({.phone = kAlice, .first_name = "Alice", .dc = 2});
        bob_ = world().add_user({.first_name = "Bob"});
        group_ = world().add_group({.title = "Aile", .members = {alice_, bob_}});
        // A broadcast channel of Bob's in which Alice may only read.
        read_only_ = world().add_channel(
            {.title = "Haberler", .broadcast = true, .members = {bob_, alice_}, .creator = bob_});
        login(kAlice);
        for (const Peer peer : {Peer::user(bob_), group_, read_only_}) remember(peer);
    }

    // The system's temporary folder as the commands see it.
    std::filesystem::path tmp() const { return folder_ / "tmp"; }
    std::vector<std::string> tmp_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tmp())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    const std::filesystem::path& folder() const { return folder_.path(); }
    void set_tmpdir(const std::filesystem::path& path) { env_.set("TMPDIR", path.string()); }

    static std::string chat(Peer peer) { return std::to_string(peer.chat_id()); }

    // A clip of `size` bytes (kept in audio_) filed by generate_speech; its id.
    std::string make_clip(std::size_t size, unsigned seed = 1) {
        audio_ = pattern(size, seed);
        credentials_.set_speech_audio(audio_);
        Answer made = call("generate_speech", {{"text", "Merhaba"}, {"mode", "balanced"}});
        EXPECT_TRUE(made.ok) << made.text();
        return made.ok ? made.value["id"].get<std::string>() : "";
    }
    // Files the chat in the session's peer cache, as a dialog listing would.
    void remember(Peer peer) {
        run(cache_peer(state().telegram, chat(peer),
                       PeerRef{peer.chat_id(), world().access_hash(alice_, peer)}));
    }

    // ---- what a send leaves behind ----
    std::size_t mark_events() const { return events().size(); }
    // The send-progress payloads emitted since the mark, as compact JSON.
    std::vector<std::string> progress_since(std::size_t mark) const {
        std::vector<std::string> out;
        const auto all = events();
        for (std::size_t i = mark; i < all.size(); ++i) {
            if (all[i].name == kSendProgressEvent) out.push_back(all[i].payload.dump());
        }
        return out;
    }
    static std::string progress(const std::string& chat_id, const std::string& status) {
        return ordered_json{{"chatId", chat_id}, {"status", status}}.dump();
    }
    static std::string waiting(const std::string& chat_id, std::uint32_t secs) {
        return ordered_json{{"chatId", chat_id}, {"status", "waiting"}, {"waitSecs", secs}}.dump();
    }
    std::size_t mark_sleeps() const { return sleeper_->requested().size(); }
    // The sleeps asked for since the mark, in milliseconds, leaving out the update streams'
    // idle deadlines (900 s), which are not the sends'.
    std::vector<std::int64_t> sleeps_since(std::size_t mark) const {
        const auto all = sleeper_->requested();
        std::vector<std::int64_t> out;
        for (std::size_t i = mark; i < all.size(); ++i) {
            if (all[i] < std::chrono::seconds(900)) out.push_back(all[i].count());
        }
        return out;
    }

    // Bytes that differ from position to position, so a shifted or cut copy shows.
    static std::string pattern(std::size_t size, unsigned seed) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 8)) & 0xff);
        }
        return bytes;
    }
    static mtproto::tl::Bytes as_bytes(const std::string& text) {
        return mtproto::tl::Bytes(text.begin(), text.end());
    }

    std::string audio_;
    UserId alice_ = 0;
    UserId bob_ = 0;
    Peer group_;
    Peer read_only_;

  private:
    static runtime::Task<void> cache_peer(TelegramState& state, std::string chat_id, PeerRef ref) {
        auto slot = co_await state.session.lock();
        if (slot->has_value()) (*slot)->peer_cache[chat_id] = ref;
    }

    qm::test::TempFolder folder_;
    qm::test::ScopedEnv env_;
};

}  // namespace qm::telegram::test
