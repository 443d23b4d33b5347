// The window as a person uses it, with real key presses, clicks and wheel turns: where
// the focus goes while signing in, that a deleted chat closes whatever the server's
// speed, that a group deleted and left stays out of the list (also after a restart), that
// the newest message stays in view while a photo above it loads, what the search box
// draws, and that a voice text cut at the length limit still reaches the back-end.
// Screenshots of these states are saved into the build folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_window.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "mtproto/tl/api/upload/functions.hpp"
#include "screenshot.hpp"
#include "user_input.hpp"

namespace qm::e2e {
namespace {

namespace tl = mtproto::tl;
using nlohmann::json;
using shell::test::run_until;
using shell::test::Screenshot;
using tg_testserver::Fault;
using tg_testserver::Peer;
using tg_testserver::UserId;

std::filesystem::path screenshot_path(const std::string& name) {
    return std::filesystem::path(QM_SCREENSHOT_DIR) / name;
}

class WindowUse : public AppWindowTest {
  protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        if (HasFatalFailure()) return;
        input_.emplace(shell_->window(), view());
    }

    // The hands move to the new window.
    void restart() {
        input_.reset();
        ASSERT_NO_FATAL_FAILURE(restart_app());
        input_.emplace(shell_->window(), view());
    }

    // Clicks the middle of the element (the first one showing `label` when given) once
    // it shows.
    void click_on(const std::string& selector, const std::optional<std::string>& label = {}) {
        const std::string args =
            json(selector).dump() + ", " + (label ? json(*label).dump() : "undefined");
        ASSERT_NO_FATAL_FAILURE(wait_for("!!lookup(" + args + ")"));
        const json at = page("return centre(" + args + ")");
        input_->click(at[0].get<double>(), at[1].get<double>());
    }

    std::optional<UserInput> input_;
};

// ---- signing in with the keyboard ----

constexpr const char* kCloudPassword = "kedi ve kopek";

class SigningIn : public WindowUse {
  protected:
    void seed_world() override { add_me(kCloudPassword); }
};

TEST_F(SigningIn, EachFieldTakesTheKeysAsItAppearsAndAgainAfterAFailedSubmit) {
    const auto focused = [](const std::string& selector) {
        return "document.activeElement === document.querySelector('" + selector + "')";
    };
    ASSERT_NO_FATAL_FAILURE(wait_for(focused("input[type=tel]")));
    input_->key(GDK_KEY_a, GDK_CONTROL_MASK);
    input_->type("+90 555 000 00 01");
    input_->key(GDK_KEY_Return);

    // The code step: digits typed the moment it shows land in its field.
    ASSERT_NO_FATAL_FAILURE(wait_for("!!document.querySelector('input.code-input')"));
    input_->type("11111");
    ASSERT_NO_FATAL_FAILURE(
        wait_for("document.querySelector('input.code-input').value === '11111'"));
    EXPECT_EQ(page("return " + focused("input.code-input")), true);
    { const Screenshot shot(view(), screenshot_path("login-code-focused.png")); }

    // A wrong code sent with the button: the field has the keys again once the answer
    // is in, and Enter sends the corrected code.
    ASSERT_NO_FATAL_FAILURE(click_on("button[type=submit]"));
    ASSERT_NO_FATAL_FAILURE(wait_for("!!document.querySelector('.error-banner')"));
    ASSERT_NO_FATAL_FAILURE(wait_for(focused("input.code-input")));
    input_->key(GDK_KEY_a, GDK_CONTROL_MASK);
    input_->type(kCode);
    input_->key(GDK_KEY_Return);

    // The cloud password, typed as the step shows.
    ASSERT_NO_FATAL_FAILURE(wait_for("!!document.querySelector('input[type=password]')"));
    input_->type(kCloudPassword);
    input_->key(GDK_KEY_Return);
    ASSERT_NO_FATAL_FAILURE(wait_for("!!document.querySelector('.messenger')"));
}

// ---- chats of a signed-in account ----

class Chats : public WindowUse {
  protected:
    // The signing-in account, Bob and Can.
    void add_people() {
        add_me();
        bob_ = world_.add_user({.first_name = "Bob"});
        can_ = world_.add_user({.first_name = "Can"});
    }

    void seed_world() override {
        add_people();
        const UserId deniz = world_.add_user({.first_name = "Deniz"});
        for (const UserId user : {deniz, bob_, can_}) {
            world_.add_message({.to = Peer::user(me_), .from = user, .text = "Merhaba"});
        }
    }

    void open_chat(const std::string& title) {
        ASSERT_NO_FATAL_FAILURE(click_on(".dialog-row", title));
        ASSERT_NO_FATAL_FAILURE(wait_for("texts('.conv-title')[0] === " + json(title).dump() +
                                         " && !document.querySelector('.messages .list-loading')"));
    }

    UserId bob_ = 0;
    UserId can_ = 0;
};

TEST_F(Chats, ADeletedChatClosesToTheListWhetherTheServerAnswersAtOnceOrLate) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    struct Case {
        const char* title;
        UserId user;
        std::int32_t answer_delay;  // seconds of the world's clock
    };
    for (const Case& c : {Case{"Bob", bob_, 0}, Case{"Can", can_, 2}}) {
        SCOPED_TRACE(c.title);
        ASSERT_NO_FATAL_FAILURE(open_chat(c.title));
        EXPECT_EQ(page("return history.state"), json({{"chat", std::to_string(c.user)}}));
        const auto calls_before = world_.calls<tl::messages::deleteHistory>();
        if (c.answer_delay > 0) {
            world_.inject<tl::messages::deleteHistory>(Fault::delay(c.answer_delay));
        }
        ASSERT_NO_FATAL_FAILURE(click_on("button[aria-label='Sohbet menüsü']"));
        ASSERT_NO_FATAL_FAILURE(click_on(".menu-item", "Sohbeti sil"));
        ASSERT_NO_FATAL_FAILURE(wait_for("!!document.querySelector('.sheet')"));
        ASSERT_NO_FATAL_FAILURE(click_on(".sheet .btn", "Herkesten sil"));
        if (c.answer_delay > 0) {
            // The confirmation has gone with its history entry before the answer comes.
            ASSERT_NO_FATAL_FAILURE(
                wait_for("!document.querySelector('.sheet') && !history.state?.sheet"));
            ASSERT_TRUE(run_until(
                [&] { return world_.calls<tl::messages::deleteHistory>() > calls_before; }));
            world_.advance(c.answer_delay);
        }
        ASSERT_NO_FATAL_FAILURE(wait_for("!!document.querySelector('.conversation-empty')"));
        ASSERT_NO_FATAL_FAILURE(
            wait_for("!texts('.dialog-title').includes(" + json(c.title).dump() + ")"));
        // Neither the chat's entry nor the sheet's is left in the history.
        EXPECT_EQ(page("return history.state"), json());
        EXPECT_TRUE(world_.messages(me_, Peer::user(c.user)).empty());
    }
    EXPECT_EQ(page("return texts('.dialog-title')"), json({"Deniz"}));
    const Screenshot shot(view(), screenshot_path("list-after-delete.png"));
}

class GroupChats : public Chats {
  protected:
    void seed_world() override {
        add_people();
        family_ = world_.add_group({.title = "Aile", .members = {bob_, me_, can_}});
        world_.add_message({.to = family_, .from = bob_, .text = "Akşam yemeği yedide"});
        for (const UserId user : {bob_, can_}) {
            world_.add_message({.to = Peer::user(me_), .from = user, .text = "Merhaba"});
        }
    }

    // The chat list once a listing has come in.
    json listed_titles() {
        return page(
            "return document.querySelector('.list-loading') ? null : "
            "texts('.dialog-row:not(.dialog-row-archive) .dialog-title')");
    }

    Peer family_;
};

TEST_F(GroupChats, AGroupDeletedAndLeftIsGoneFromTheListForGoodAlsoAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_TRUE(run_until([&] {
        return listed_titles() == json({"Can", "Bob", "Aile"});
    })) << listed_titles();
    ASSERT_NO_FATAL_FAILURE(open_chat("Aile"));
    const auto listings = world_.calls<tl::messages::getDialogs>();
    ASSERT_NO_FATAL_FAILURE(click_on("button[aria-label='Sohbet menüsü']"));
    ASSERT_NO_FATAL_FAILURE(click_on(".menu-item", "Sil ve ayrıl"));
    ASSERT_NO_FATAL_FAILURE(wait_for("!!document.querySelector('.sheet')"));
    ASSERT_NO_FATAL_FAILURE(click_on(".sheet .btn", "Sil ve ayrıl"));
    ASSERT_NO_FATAL_FAILURE(wait_for("!!document.querySelector('.conversation-empty')"));
    EXPECT_EQ(world_.members(family_), (std::vector<UserId>{bob_, can_}));
    EXPECT_FALSE(world_.dialog(me_, family_).exists);

    // The list is read again from Telegram after the deletion: the group stays away.
    ASSERT_TRUE(run_until([&] { return world_.calls<tl::messages::getDialogs>() > listings; }));
    ASSERT_TRUE(run_until([&] {
        return listed_titles() == json({"Can", "Bob"});
    })) << listed_titles();
    { const Screenshot shot(view(), screenshot_path("list-after-leaving-group.png")); }

    // Started again on the same session file: signed in, and the group is not back.
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_NO_FATAL_FAILURE(
        wait_for("!!document.querySelector('.dialog-row:not(.dialog-row-archive)') && "
                 "!document.querySelector('.list-loading')"));
    EXPECT_EQ(listed_titles(), json({"Can", "Bob"}));
}

TEST_F(Chats, TheSearchBoxShowsOnlyItsOwnClearButton) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_NO_FATAL_FAILURE(click_on(".search-box input"));
    ASSERT_NO_FATAL_FAILURE(
        wait_for("document.activeElement === document.querySelector('.search-box input')"));
    input_->type("Bo");
    ASSERT_NO_FATAL_FAILURE(wait_for("texts('.dialog-title').join() === 'Bob'"));
    EXPECT_EQ(page("return [...document.querySelectorAll('.search-box button')].map((b) => "
                   "b.getAttribute('aria-label'))"),
              json({"Temizle"}));
    // Right of the typed text the field draws nothing but its background: no control
    // of the browser's own.
    const json field = page(R"(
        const r = q('.search-box input').getBoundingClientRect();
        return { left: Math.ceil(r.left), right: Math.floor(r.right), top: Math.ceil(r.top),
                 bottom: Math.floor(r.bottom), background: getComputedStyle(q('.search-box')).backgroundColor };
    )");
    const auto background = shell::test::parse_rgb(field["background"]);
    ASSERT_TRUE(background) << field;
    const Screenshot shot(view(), screenshot_path("search-box.png"));
    int drawn = 0;
    for (int y = field["top"].get<int>() + 2; y < field["bottom"].get<int>() - 2; ++y) {
        for (int x = field["left"].get<int>() + 40; x < field["right"].get<int>(); ++x) {
            if (!shell::test::close_to(shot.at(x, y), *background)) ++drawn;
        }
    }
    EXPECT_EQ(drawn, 0) << "pixels drawn in the empty part of the field " << field;

    ASSERT_NO_FATAL_FAILURE(click_on(".search-clear"));
    ASSERT_NO_FATAL_FAILURE(
        wait_for("q('.search-box input').value === '' && texts('.dialog-title').length === 3"));
}

// ---- a photo that loads after the chat has opened ----

// A JPEG picture of one colour, as a camera would send it.
tg_testserver::Bytes jpeg(int width, int height) {
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(picture, 0x3a7bd5ff);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "jpeg", &error, nullptr)) {
        std::string message = error->message;
        g_error_free(error);
        g_object_unref(picture);
        throw std::runtime_error("cannot make a JPEG: " + message);
    }
    tg_testserver::Bytes bytes(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(picture);
    return bytes;
}

class LatePhotos : public Chats {
  protected:
    // Two chats of many messages with a photo a little above the newest ones.
    void seed_world() override {
        add_people();
        const auto photo = world_.photo_media(
            {.content = tg_testserver::Content::of(jpeg(800, 600)), .w = 800, .h = 600});
        for (const UserId user : {bob_, can_}) {
            for (int i = 1; i <= 20; ++i) {
                world_.add_message(
                    {.to = Peer::user(me_), .from = user, .text = "Mesaj " + std::to_string(i)});
            }
            world_.add_message(
                {.to = Peer::user(me_), .from = user, .text = "Fotoğraf", .media = photo});
            world_.add_message({.to = Peer::user(me_), .from = user, .text = "Son mesaj"});
        }
    }

    static constexpr const char* kAtNewest =
        "(() => { const m = q('.messages'); return m.scrollHeight - m.scrollTop - m.clientHeight < "
        "2; })()";
    // The message area's position once a smooth scroll has come to rest (unchanged
    // over several frames).
    static constexpr const char* kScrollSettled = R"(
        const area = q('.messages');
        let last = -1, still = 0;
        while (still < 5) {
            await new Promise((r) => requestAnimationFrame(r));
            still = area.scrollTop === last ? still + 1 : 0;
            last = area.scrollTop;
        }
        return last;
    )";
    static constexpr const char* kPhotoShown =
        "(() => { const i = document.querySelector('img.media-img'); return !!i && i.complete && "
        "i.naturalHeight > 0; })()";
};

TEST_F(LatePhotos, TheNewestMessageStaysInViewWhileAPhotoAboveLoadsUnlessTheUserScrolledAway) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    constexpr std::int32_t kMediaDelay = 3;  // seconds of the world's clock
    struct Case {
        const char* title;
        bool scroll_away;
    };
    for (const Case& c : {Case{"Bob", false}, Case{"Can", true}}) {
        SCOPED_TRACE(c.title);
        const auto calls_before = world_.calls<tl::upload::getFile>();
        world_.inject<tl::upload::getFile>(Fault::delay(kMediaDelay));
        ASSERT_NO_FATAL_FAILURE(open_chat(c.title));
        ASSERT_NO_FATAL_FAILURE(
            wait_for("!!document.querySelector('.media-ph') && " + std::string(kAtNewest)));
        double scrolled_to = 0;
        if (c.scroll_away) {
            const json at = page("return centre('.messages')");
            page(kScrollSettled);  // the opening's own scroll to the newest is done
            input_->wheel(at[0].get<double>(), at[1].get<double>(), -3);
            ASSERT_NO_FATAL_FAILURE(wait_for("!" + std::string(kAtNewest)));
            scrolled_to = page(kScrollSettled).get<double>();
        }
        ASSERT_TRUE(run_until([&] { return world_.calls<tl::upload::getFile>() > calls_before; }));
        world_.advance(kMediaDelay);
        ASSERT_NO_FATAL_FAILURE(wait_for(kPhotoShown));
        if (c.scroll_away) {
            // Where the user left it, not at the newest.
            EXPECT_EQ(page(kScrollSettled).get<double>(), scrolled_to);
            EXPECT_EQ(page("return " + std::string(kAtNewest)), false);
        } else {
            ASSERT_NO_FATAL_FAILURE(wait_for(kAtNewest));
            EXPECT_GT(page("return q('img.media-img').offsetHeight").get<int>(), 200);
            const Screenshot shot(view(), screenshot_path("conversation-after-late-photo.png"));
        }
    }
}

// ---- the voice text at its length limit ----

class VoiceText : public Chats {
  protected:
    // The back-end refuses every text at once (no synthesis of thousands of
    // characters), and the texts that reached it are kept before it answers.
    void configure_backend(backend_service::ServiceOptions& options,
                           httplib::Server& server) override {
        options.max_text_bytes = 16;
        server.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            if (req.path != "/v1/ai/speech") return;
            std::lock_guard lock(mutex_);
            speech_texts_.push_back(json::parse(req.body).value("text", ""));
        });
    }
    std::vector<std::string> speech_texts() {
        std::lock_guard lock(mutex_);
        return speech_texts_;
    }

    std::mutex mutex_;
    std::vector<std::string> speech_texts_;
};

TEST_F(VoiceText, ATagThatPushesAnEmojiPastTheLimitDropsTheWholeEmojiAndTheTextStillGoesOut) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_NO_FATAL_FAILURE(open_chat("Bob"));
    ASSERT_NO_FATAL_FAILURE(click_on("button[aria-label='Sesli mesaj oluştur']"));
    ASSERT_NO_FATAL_FAILURE(click_on(".voice-textarea"));
    ASSERT_NO_FATAL_FAILURE(wait_for("document.activeElement === q('.voice-textarea')"));
    // 4,993 UTF-16 units: fits, with the emoji's two halves last.
    const std::string pasted = std::string(4991, 'a') + "😀";
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pasted.c_str(), -1);
    input_->key(GDK_KEY_v, GDK_CONTROL_MASK);
    ASSERT_NO_FATAL_FAILURE(wait_for("q('.voice-textarea').value.length === 4993"));

    // The tag goes in front; 8 more units push the emoji over 5000.
    input_->key(GDK_KEY_Home, GDK_CONTROL_MASK);
    ASSERT_NO_FATAL_FAILURE(click_on(".chip", "Mutlu"));
    ASSERT_NO_FATAL_FAILURE(wait_for("q('.voice-textarea').value.startsWith('[happy] ')"));
    ASSERT_EQ(page("const v = q('.voice-textarea').value; return [v.length, v.isWellFormed()]"),
              json({4999, true}));
    const std::string expected = "[happy] " + std::string(4991, 'a');
    EXPECT_EQ(page("return q('.voice-textarea').value"), expected);
    EXPECT_EQ(page("return texts('.voice-count')"), json({"4999/5000"}));

    // The text reaches the back-end whole and its refusal comes back.
    ASSERT_NO_FATAL_FAILURE(click_on(".voice-actions .btn", "Önizle"));
    ASSERT_NO_FATAL_FAILURE(wait_for("!!document.querySelector('.composer .error-banner')"));
    EXPECT_EQ(speech_texts(), std::vector<std::string>{expected});
}

}  // namespace
}  // namespace qm::e2e
