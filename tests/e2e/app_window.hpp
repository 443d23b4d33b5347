#pragma once
// The whole application in its real window for a test: the built front-end, the real
// dispatcher and state, the reference back-end (real speech) and the Telegram
// stand-in, both on loopback, everything private to the test's temporary folder. A
// test seeds the stand-in's world in seed_world() (the account that signs in is
// created here), then drives the page and reads what reached Telegram from the world;
// restart_app() quits the application and starts it again on the same files.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/run.hpp"
#include "config/app_context.hpp"
#include "config/embedded_assets.hpp"
#include "main_loop.hpp"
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

// What the page's own scripts see as a user's typing and clicking.
inline constexpr const char* kPageHelpers = R"(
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
    const lookup = (selector, label) => {
        const all = [...document.querySelectorAll(selector)];
        return label === undefined ? all[0] : all.find((e) => e.textContent.trim().includes(label));
    };
    const find = (selector, label) => {
        const el = lookup(selector, label);
        if (!el) throw new Error('no ' + selector + ' showing ' + label);
        return el;
    };
    const click = (selector, label) => find(selector, label).click();
    // Where a pointer would click the element, brought into view first.
    const centre = (selector, label) => {
        const el = find(selector, label);
        el.scrollIntoView({ block: 'nearest' });
        const r = el.getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2];
    };
    const texts = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent.trim());
)";

class AppWindowTest : public ::testing::Test {
  protected:
    static constexpr const char* kPhone = "+905550000001";
    static constexpr const char* kCode = "24680";

    AppWindowTest() {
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

    // The signing-in account, with a cloud password when one is given.
    tg_testserver::UserId add_me(std::string password = {}) {
        return me_ = world_.add_account({.phone = kPhone,
                                         .first_name = "Ayşe",
                                         .last_name = "Demir",
                                         .password = std::move(password),
                                         .password_hint = "hayvanlar",
                                         .login_code = kCode});
    }
    virtual void seed_world() = 0;
    // The back-end's settings and server before its routes are installed.
    virtual void configure_backend(backend_service::ServiceOptions&, httplib::Server&) {}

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
        configure_backend(service, backend_.server());
        backend_service::install_routes(backend_.server(), service);
        backend_.start();
        ASSERT_NO_FATAL_FAILURE(start_app());
    }

    void TearDown() override {
        stop_app();
        backend_.stop();
        if (telegram_) telegram_->stop();
    }

    // The application quits and starts again on the same files (its session file among
    // them), as a user restarts it.
    void restart_app() {
        stop_app();
        ASSERT_NO_FATAL_FAILURE(start_app());
    }

    void start_app() {
        app_ = std::make_unique<app::AppRuntime>();
        app::SetupOptions setup;
        setup.backend_url = backend_.url();
        auto options_for_shell =
            app::application_shell_options(*app_, "/nonexistent/quellmar-pc", std::move(setup));
        options_for_shell.ephemeral = true;
        shell_ = std::make_unique<shell::Shell>(context_, std::move(options_for_shell));
        auto started = shell_->start();
        ASSERT_TRUE(started) << started.error();
    }

    void stop_app() {
        if (!app_) return;
        // The Telegram session's tasks end before the runtime stops, as a logout ends them.
        if (auto state = shell_ ? shell_->app().state().get<app::AppState>() : nullptr) {
            qm::test::run_task(app_->runtime.executor(), end_session(state->telegram));
        }
        shell_.reset();
        app_->runtime.shutdown();
        app_.reset();
    }

    static runtime::Task<void> end_session(telegram::TelegramState& telegram) {
        auto slot = co_await telegram.session.lock();
        if (slot->has_value()) co_await telegram::end_session_tasks(**slot);
        slot->reset();
    }

    WebKitWebView* view() { return shell_->web_view(); }

    nlohmann::json page(const std::string& body) {
        return shell::test::eval_in_page(view(), kPageHelpers + body);
    }
    // Waits until the page's condition holds; fails the test otherwise.
    void wait_for(const std::string& condition) {
        ASSERT_TRUE(shell::test::run_until([&] { return page("return " + condition) == true; }))
            << "never held: " << condition
            << "\nthe page shows: " << page("return document.body.innerText");
    }

    // Through the login screen by script, for tests about what comes after it (an
    // account without a cloud password), up to the filled chat list.
    void sign_in() {
        ASSERT_NO_FATAL_FAILURE(
            wait_for("!!document.querySelector('.auth-screen input[type=tel]')"));
        page(std::string("await type('input[type=tel]', '") + kPhone +
             "'); click('button[type=submit]');");
        ASSERT_NO_FATAL_FAILURE(wait_for("!!document.querySelector('input.code-input')"));
        page(std::string("await type('input.code-input', '") + kCode +
             "'); click('button[type=submit]');");
        ASSERT_NO_FATAL_FAILURE(
            wait_for("!!document.querySelector('.dialog-row:not(.dialog-row-archive)')"));
    }

    qm::test::TempFolder temp_;
    qm::test::ScopedEnv env_;
    tg_testserver::World world_;
    tg_testserver::UserId me_ = 0;
    std::unique_ptr<tg_testserver::TestServer> telegram_;
    qm::test::LoopbackServer backend_;
    config::AppContext context_ = config::build_app_context(config::embedded_assets());
    std::unique_ptr<app::AppRuntime> app_;
    std::unique_ptr<shell::Shell> shell_;
};

}  // namespace qm::e2e
