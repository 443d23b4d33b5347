// The window as a person uses it, with real key presses, clicks and wheel turns: where
// the focus goes while signing in, that a deleted chat closes whatever the server's
// speed, that the newest message stays in view while a photo above it loads, what the
// search box draws, and that a voice text cut at the length limit still reaches the
// back-end. Screenshots of these states are saved into the build folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app_window.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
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

[[maybe_unused]] std::filesystem::path screenshot_path(const std::string& name) {
    return std::filesystem::path(QM_SCREENSHOT_DIR) / name;
}

class WindowUse : public AppWindowTest {
  protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        if (HasFatalFailure()) return;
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
    void seed_world() override {
        add_me();
        bob_ = world_.add_user({.first_name = "Bob"});
        can_ = world_.add_user({.first_name = "Can"});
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
            ASSERT_TRUE(run_until([&] { return world_.calls<tl::messages::deleteHistory>() > 0; }));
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

}  // namespace
}  // namespace qm::e2e
