#pragma once
// The chat commands against the stand-in: TelegramTest with an account "Alice" ready to
// sign in, and what the tests read back of the session (its two chat tables).
//
//   class MyTest : public ChatsTest {};
//   TEST_F(MyTest, Something) {
//       const Peer bob = Peer::user(world().add_user({.first_name = "Bob"}));
//       world().add_message({.to = me(), .from = bob.id, .text = "Merhaba"});
//       sign_in_and_list();                      // login, then an unfiltered main listing
//       Answer a = call("tg_history", {{"chatId", id(bob)}});
//   }

#include <map>
#include <set>
#include <string>

#include "telegram_fixture.hpp"
#include "util/base64.hpp"

namespace qm::telegram::test {

inline constexpr std::int32_t kStart = 1767225600;  // the world's clock

using tg_testserver::Bytes;
using tg_testserver::Content;
using tg_testserver::DocumentSpec;
using tg_testserver::PhotoSpec;

class ChatsTest : public TelegramTest {
  protected:
    static constexpr const char* kAlicePhone = "+905550000001";

    void SetUp() override {
        TelegramTest::SetUp();
        alice_ = world().add_account({.phone = kAlicePhone, .first_name = "Alice", .dc = 2});
    }

    UserId alice() const { return alice_; }
    // A private chat with Alice, as the `to` of a message someone sends her.
    Peer me() const { return Peer::user(alice_); }
    static std::string id(Peer peer) { return std::to_string(peer.chat_id()); }

    void sign_in() { login(kAlicePhone); }
    // Signs in and lists the main list, so that every chat of it is known.
    void sign_in_and_list() {
        sign_in();
        Answer listed = call("tg_list_dialogs", {{"query", ""}});
        ASSERT_TRUE(listed.ok) << listed.text();
    }

    // The session's chat tables as they stand (empty without a session).
    struct Tables {
        PeerCache peers;
        std::map<std::string, PhotoLocation> photos;
    };
    Tables tables() { return run(read_tables(state().telegram)); }

    // The bytes of a Base64 answer.
    static Bytes decoded(const Answer& answer) {
        if (!answer.ok || !answer.value.is_string()) {
            ADD_FAILURE() << "not a Base64 answer: " << answer.text();
            return {};
        }
        auto bytes = util::base64_decode(answer.value.get<std::string>());
        EXPECT_TRUE(bytes.ok());
        return bytes ? *bytes : Bytes{};
    }

  private:
    static runtime::Task<Tables> read_tables(TelegramState& telegram) {
        auto slot = co_await telegram.session.lock();
        Tables out;
        if (slot->has_value()) {
            out.peers = (*slot)->peer_cache;
            out.photos.insert((*slot)->photo_locations.begin(), (*slot)->photo_locations.end());
        }
        co_return out;
    }

    UserId alice_ = 0;
};

}  // namespace qm::telegram::test
