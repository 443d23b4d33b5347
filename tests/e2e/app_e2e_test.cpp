// The application as a person uses it: the real window with the built front-end, the
// real dispatcher and state, the reference back-end (real speech) and the Telegram
// stand-in, both on loopback. The page is driven as a user drives it: typing into
// fields, clicking buttons, reading what the screen shows. What reached Telegram is
// read back from the stand-in's world.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_window.hpp"
#include "mtproto/tl/api/Document.hpp"
#include "mtproto/tl/api/DocumentAttribute.hpp"
#include "mtproto/tl/api/Message.hpp"
#include "mtproto/tl/api/MessageMedia.hpp"

namespace qm::e2e {
namespace {

namespace tl = mtproto::tl;
using nlohmann::json;
using shell::test::run_until;
using tg_testserver::Peer;
using tg_testserver::UserId;

constexpr const char* kPassword = "kedi ve köpek";

class ApplicationEndToEnd : public AppWindowTest {
  protected:
    void seed_world() override {
        add_me(kPassword);
        bob_ = world_.add_user({.first_name = "Bob",
                                .last_name = "Yılmaz",
                                .username = "bob",
                                .about = "Kahve sever"});
        const Peer family = world_.add_group({.title = "Aile", .members = {me_, bob_}});
        world_.add_dialog(me_, Peer::user(bob_));
        world_.add_dialog(me_, family);
        world_.add_message({.to = family, .from = bob_, .text = "Akşam yemeği saat yedide"});
        world_.add_message({.to = Peer::user(me_), .from = bob_, .text = "Merhaba Ayşe"});
    }

    std::vector<tl::Message> chat_with_bob() const {
        return world_.messages(me_, Peer::user(bob_));
    }

    UserId bob_ = 0;
};

const tl::message* last_message(const std::vector<tl::Message>& messages) {
    return messages.empty() ? nullptr : messages.back().get_if<tl::message>();
}

TEST_F(ApplicationEndToEnd, SignInReadChatsSendTextAndVoiceNotesSeeProfileArchive) {
    // Signing in: phone, the code Telegram sent, the cloud password.
    wait_for("!!document.querySelector('.auth-screen input[type=tel]')");
    page("await type('input[type=tel]', '+90 555 000 00 01'); click('button[type=submit]');");
    wait_for("!!document.querySelector('input.code-input')");
    page(std::string("await type('input.code-input', ' ") + kCode +
         " '); click('button[type=submit]');");
    wait_for("!!document.querySelector('input[type=password]')");
    page(std::string("await type('input[type=password]', '") + kPassword +
         "'); click('button[type=submit]');");

    // The chat list of the account, newest first (a user by the first name).
    wait_for("texts('.dialog-title').length === 2");
    EXPECT_EQ(page("return texts('.dialog-title')"), json({"Bob", "Aile"}))
        << page("return document.body.innerText");
    EXPECT_EQ(page("return texts('.dialog-preview')[0]"), "Merhaba Ayşe");

    // A chat's history.
    page("click('.dialog-row', 'Bob')");
    wait_for("texts('.bubble-text').includes('Merhaba Ayşe')");
    EXPECT_EQ(page("return texts('.conv-title')"), json({"Bob"}));

    std::vector<tl::Message> messages;
    // A text message, sent with Enter.
    page(R"(
        await type('.composer-input', 'Nasılsın?');
        q('.composer-input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    )");
    ASSERT_TRUE(run_until([&] {
        messages = chat_with_bob();
        const auto* sent = last_message(messages);
        return sent && sent->message == "Nasılsın?";
    })) << "the text never reached Telegram";
    EXPECT_TRUE(last_message(messages)->out);

    // A voice note: written, listened to, then sent as it was heard. The voice button
    // takes the send button's place once the sent text has left the field.
    wait_for("!!document.querySelector('button[aria-label=\"Sesli mesaj oluştur\"]')");
    page("click('button[aria-label=\"Sesli mesaj oluştur\"]')");
    wait_for("!!document.querySelector('.voice-textarea')");
    page(R"(
        await type('.voice-textarea', 'Bu akşam geliyorum, beni bekleme.');
        click('.voice-actions .btn', 'Önizle');
    )");
    wait_for("texts('.voice-actions .btn').some((t) => t.includes('Bunu gönder'))");
    page("click('.voice-actions .btn', 'Bunu gönder')");
    const tl::messageMediaDocument* media = nullptr;
    ASSERT_TRUE(run_until([&] {
        messages = chat_with_bob();
        const auto* sent = last_message(messages);
        if (sent && sent->media) media = sent->media->get_if<tl::messageMediaDocument>();
        return media != nullptr;
    })) << "the voice note never reached Telegram";
    // Sent everywhere it was meant to go: the card closes.
    wait_for("!document.querySelector('.voice-card')");
    EXPECT_TRUE(media->voice);
    const auto& document = *media->document->get_if<tl::document>();
    EXPECT_EQ(document.mime_type, "audio/ogg");
    const tl::documentAttributeAudio* audio = nullptr;
    for (const auto& attribute : document.attributes) {
        if (!audio) audio = attribute.get_if<tl::documentAttributeAudio>();
    }
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(audio->voice);
    EXPECT_GE(audio->duration, 1);
    EXPECT_LE(audio->duration, 6);
    // What Telegram got is the Ogg file the back-end made.
    const auto uploads = world_.uploads();
    ASSERT_FALSE(uploads.empty());
    const auto& ogg = uploads.back().bytes;
    EXPECT_EQ(std::string(ogg.begin(), ogg.begin() + std::min<std::size_t>(4, ogg.size())), "OggS");

    // A message Bob writes now appears in the open chat without asking.
    world_.push_new_message({.to = Peer::user(me_), .from = bob_, .text = "Tamam, bekliyorum"});
    wait_for("texts('.bubble-text').includes('Tamam, bekliyorum')");

    // Bob's profile, from the chat's header: username, bio and the one group shared.
    page("click('.conv-peer')");
    wait_for("texts('.list-item-title').includes('@bob')");
    EXPECT_EQ(page("return texts('.profile-name')"), json({"Bob Yılmaz"}));
    EXPECT_EQ(page("return texts('.list-item-title')"), json({"@bob", "Kahve sever", "1"}));
    page("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    wait_for("!document.querySelector('.profile-name')");

    // Archived from the chat's menu: it leaves the main list, here and at Telegram.
    page("click('button[aria-label=\"Sohbet menüsü\"]')");
    page("click('.menu-item', 'Arşivle')");
    wait_for("!texts('.dialog-title').includes('Bob')");
    EXPECT_EQ(world_.dialog(me_, Peer::user(bob_)).folder, 1);
}

}  // namespace
}  // namespace qm::e2e
