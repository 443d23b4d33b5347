// The application as a person uses it: the real window with the built front-end, the
// real dispatcher and state, the reference back-end (real speech) and the Telegram
// stand-in, both on loopback. The page is driven as a user drives it: typing into
// fields, clicking buttons, reading what the screen shows. What reached Telegram is
// read back from the stand-in's world.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/run.hpp"
#include "config/app_context.hpp"
#include "config/embedded_assets.hpp"
#include "main_loop.hpp"
#include "mtproto/tl/api/Document.hpp"
#include "mtproto/tl/api/DocumentAttribute.hpp"
#include "mtproto/tl/api/Message.hpp"
#include "mtproto/tl/api/MessageMedia.hpp"
#include "service.hpp"
#include "support/loopback_server.hpp"
#include "support/run_task.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "telegram/ensure_client.hpp"
#include "tg-testserver/session_file.hpp"
#include "tg-testserver/test_server.hpp"
#include "tg-testserver/world/world.hpp"
#include "web_view_eval.hpp"

namespace qm::e2e {
namespace {

namespace tl = mtproto::tl;
using nlohmann::json;
using shell::test::eval_in_page;
using shell::test::run_until;
using tg_testserver::Peer;
using tg_testserver::UserId;
using tg_testserver::World;

constexpr const char* kPhone = "+905550000001";
constexpr const char* kCode = "24680";
constexpr const char* kPassword = "kedi ve köpek";

// What the page's own scripts see as a user's typing and clicking.
constexpr const char* kPageHelpers = R"(
    const q = (selector) => {
        const el = document.querySelector(selector);
        if (!el) throw new Error('nothing matches ' + selector);
        return el;
    };
    // The page renders a change on a later task; a click right after typing would
    // otherwise act on what the field held before.
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    const type = async (selector, text) => {
        const el = q(selector);
        const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
                                                        : HTMLInputElement.prototype;
        Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, text);
        el.dispatchEvent(new Event('input', { bubbles: true }));
        await settle();
    };
    const click = (selector, label) => {
        const all = [...document.querySelectorAll(selector)];
        const el = label === undefined ? all[0]
                                       : all.find((e) => e.textContent.trim().includes(label));
        if (!el) throw new Error('no ' + selector + ' showing ' + label);
        el.click();
    };
    const texts = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent.trim());
)";

class ApplicationEndToEnd : public ::testing::Test {
  protected:
    ApplicationEndToEnd() {
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
              "no_proxy", "NO_PROXY", "LOCALAPPDATA", "APPDATA"}) {
            env_.set(name, std::nullopt);
        }
        // Where a Linux user's session file and protection key live.
        env_.set("XDG_DATA_HOME", (temp_ / "data").string())
            .set("XDG_CONFIG_HOME", (temp_ / "config").string())
            .set("GSETTINGS_BACKEND", "memory");
    }

    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "this test needs a display (xvfb-run)";
        seed_world();
        tg_testserver::TestServerOptions options;
        options.dcs = {{1, 0}, {2, 0}, {4, 0}};
        telegram_ = std::make_unique<tg_testserver::TestServer>(std::move(options));
        world_.install(*telegram_);
        ASSERT_TRUE(telegram_->start().ok());
        // The application reaches Telegram at the DCs its session file lists.
        auto written = tg_testserver::write_session_file("127.0.0.1", telegram_->dcs(), 2);
        ASSERT_TRUE(written.ok()) << written.error();
        ASSERT_EQ(written.value(), temp_ / "data/app.quellmar.pc/tg-session.bin");

        backend_service::ServiceOptions service;
        service.telegram =
            backend_service::TelegramCredentials{12345, "0123456789abcdef0123456789abcdef"};
        backend_service::install_routes(backend_.server(), service);
        backend_.start();

        app::SetupOptions setup;
        setup.backend_url = backend_.url();
        auto options_for_shell =
            app::application_shell_options(app_, "/nonexistent/quellmar-pc", std::move(setup));
        options_for_shell.ephemeral = true;
        shell_ = std::make_unique<shell::Shell>(context_, std::move(options_for_shell));
        auto started = shell_->start();
        ASSERT_TRUE(started) << started.error();
    }

    void TearDown() override {
        // The Telegram session's tasks end before the runtime stops, as a logout ends them.
        if (auto state = shell_ ? shell_->app().state().get<app::AppState>() : nullptr) {
            qm::test::run_task(app_.runtime.executor(), end_session(state->telegram));
        }
        shell_.reset();
        app_.runtime.shutdown();
        backend_.stop();
        if (telegram_) telegram_->stop();
    }

    static runtime::Task<void> end_session(telegram::TelegramState& telegram) {
        auto slot = co_await telegram.session.lock();
        if (slot->has_value()) co_await telegram::end_session_tasks(**slot);
        slot->reset();
    }

    void seed_world() {
        me_ = world_.add_account({.phone = kPhone,
                                  .first_name = "Ayşe",
                                  .last_name = "Demir",
                                  .password = kPassword,
                                  .password_hint = "hayvanlar",
                                  .login_code = kCode});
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

    WebKitWebView* view() { return shell_->web_view(); }

    json page(const std::string& body) { return eval_in_page(view(), kPageHelpers + body); }
    // Waits until the page's condition holds; fails the test otherwise.
    void wait_for(const std::string& condition) {
        ASSERT_TRUE(run_until([&] { return page("return " + condition) == true; }))
            << "never held: " << condition
            << "\nthe page shows: " << page("return document.body.innerText");
    }

    std::vector<tl::Message> chat_with_bob() const {
        return world_.messages(me_, Peer::user(bob_));
    }

    qm::test::TempFolder temp_;
    qm::test::ScopedEnv env_;
    World world_;
    UserId me_ = 0;
    UserId bob_ = 0;
    std::unique_ptr<tg_testserver::TestServer> telegram_;
    qm::test::LoopbackServer backend_;
    config::AppContext context_ = config::build_app_context(config::embedded_assets());
    app::AppRuntime app_;
    std::unique_ptr<shell::Shell> shell_;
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
