// The built front-end in the real shell window, with a stand-in for the Telegram
// commands: the boot picks the login screen or the messenger from `tg_status`, the
// page's stylesheet applies under the window's policy, and screenshots of both
// screens are saved into the build folder for a person to look at.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "config/embedded_assets.hpp"
#include "errors/app_error.hpp"
#include "main_loop.hpp"
#include "screenshot.hpp"
#include "shell/shell.hpp"
#include "web_view_eval.hpp"

namespace qm::shell {
namespace {

using nlohmann::json;
using test::close_to;
using test::eval_in_page;
using test::parse_rgb;
using test::Pixel;
using test::run_until;
using test::Screenshot;

// What the Telegram commands answer; every call is recorded.
struct FakeTelegram {
    json status;                   // the answer of tg_status; null: not built yet
    json dialogs = json::array();  // the answer of tg_list_dialogs
    std::vector<std::pair<std::string, json>> calls;

    bool dispatch(runtime::Invocation inv) {
        calls.emplace_back(inv.name, inv.args);
        if (inv.name == "tg_status") {
            if (status.is_null()) {
                inv.responder->reject(
                    app::to_error_record(app::AppError::other("NOT_BUILT:tg_status")));
            } else {
                inv.responder->resolve(status);
            }
        } else if (inv.name == "tg_list_dialogs") {
            inv.responder->resolve(dialogs);
        } else if (inv.name == "tg_chat_photo") {
            inv.responder->resolve(nullptr);
        } else {
            return false;
        }
        return true;
    }

    std::vector<json> args_of(const std::string& name) const {
        std::vector<json> out;
        for (const auto& [n, args] : calls) {
            if (n == name) out.push_back(args);
        }
        return out;
    }
};

json dialog(std::string id, std::string title, std::string kind, json last_message,
            std::int64_t last_date, int unread) {
    return json{{"id", std::move(id)},     {"title", std::move(title)},
                {"kind", std::move(kind)}, {"lastMessage", std::move(last_message)},
                {"lastDate", last_date},   {"unreadCount", unread}};
}

class FrontEndWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        g_setenv("GSETTINGS_BACKEND", "memory", FALSE);  // no session bus under xvfb
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "these tests need a display (xvfb-run)";
        context_ = new config::AppContext(config::build_app_context(config::embedded_assets()));
        telegram_ = new FakeTelegram;
        ShellOptions options;
        options.ephemeral = true;
        options.dispatcher = [](runtime::Invocation inv) {
            return telegram_->dispatch(std::move(inv));
        };
        shell_ = new Shell(*context_, std::move(options));
        auto started = shell_->start();
        ASSERT_TRUE(started) << started.error();
        // The start page boots too (to the login screen: the fake has no status yet);
        // let it settle so that none of its calls lands in a test's record.
        ASSERT_TRUE(run_until([] {
            return !webkit_web_view_is_loading(view()) &&
                   eval_in_page(view(), "return !!document.querySelector('.auth-screen')") == true;
        }));
    }

    static void TearDownTestSuite() {
        delete shell_;
        delete telegram_;
        delete context_;
    }

    // Loads the page afresh, so that it boots against the fake's current answers.
    static void boot() {
        telegram_->calls.clear();
        webkit_web_view_load_uri(view(), "qm://localhost/index.html");
        ASSERT_TRUE(run_until([] {
            return !webkit_web_view_is_loading(view()) &&
                   eval_in_page(view(), "return typeof window.__QM_BRIDGE__") == "object";
        }));
    }

    // Waits until the page's condition holds, then until fonts are in, effects after
    // the first paint have run, their transitions have ended and the result has been
    // drawn, so that a screenshot shows the settled screen.
    static void wait_for(const std::string& condition) {
        ASSERT_TRUE(run_until([&] { return eval_in_page(view(), "return " + condition) == true; }))
            << "never held: " << condition;
        eval_in_page(view(), R"(
            const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            await document.fonts.ready;
            await frames();  // effects that run after the first paint (the field's focus)
            const ending = document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity);
            await Promise.all(ending.map((a) => a.finished.catch(() => {})));
            await frames();
        )");
    }

    static std::filesystem::path screenshot_path(const std::string& name) {
        return std::filesystem::path(QM_SCREENSHOT_DIR) / name;
    }

    static WebKitWebView* view() { return shell_->web_view(); }

    static inline config::AppContext* context_ = nullptr;
    static inline Shell* shell_ = nullptr;
    static inline FakeTelegram* telegram_ = nullptr;
};

TEST_F(FrontEndWindow, BootsToTheLoginScreenWithoutALoginOrWhenTheStatusFails) {
    // Not logged in, then the status command failing (as while it is not built).
    for (const json& status : {json{{"loggedIn", false}, {"phone", nullptr}}, json()}) {
        SCOPED_TRACE(status.dump());
        telegram_->status = status;
        ASSERT_NO_FATAL_FAILURE(boot());
        ASSERT_NO_FATAL_FAILURE(wait_for("!!document.querySelector('.auth-screen')"));
        const json r = eval_in_page(view(), R"(
            const q = (s) => document.querySelector(s);
            const card = q('.auth-card'), mark = q('.brand-mark-tg'), phone = q('input[type=tel]');
            const box = mark.getBoundingClientRect();
            return {
                messenger: !!q('.messenger'),
                title: q('.auth-title').textContent,
                steps: [...document.querySelectorAll('.stepper-item')].map((li) => li.textContent),
                active: q('.stepper-item.is-active')?.textContent,
                phone: phone.value, phoneFocused: document.activeElement === phone,
                submit: q('.auth-form button[type=submit]').textContent,
                cardMaxWidth: getComputedStyle(card).maxWidth,
                cardCentred: Math.abs(card.getBoundingClientRect().left + card.offsetWidth / 2 - innerWidth / 2) <= 1,
                mark: { w: box.width, h: box.height, x: Math.round(box.left + 8), y: Math.round(box.top + box.height / 2) },
            };
        )");
        EXPECT_FALSE(r["messenger"]);
        EXPECT_EQ(r["title"], "Telegram'a bağlan");
        EXPECT_EQ(r["steps"], (json{"1Numara", "2Kod", "3Şifre"})) << r["steps"];
        EXPECT_EQ(r["active"], "1Numara");
        EXPECT_EQ(r["phone"], "+90");
        EXPECT_TRUE(r["phoneFocused"]);
        EXPECT_EQ(r["submit"], "Kod gönder");
        // The stylesheet reached the page: the card and the mark have their sizes.
        EXPECT_EQ(r["cardMaxWidth"], "420px");
        EXPECT_TRUE(r["cardCentred"]);
        EXPECT_EQ(r["mark"]["w"], 64);
        EXPECT_EQ(r["mark"]["h"], 64);
        EXPECT_EQ(telegram_->args_of("tg_status").size(), 1u);
        EXPECT_TRUE(telegram_->args_of("tg_list_dialogs").empty());

        if (!status.is_null()) {
            const Screenshot shot(view(), screenshot_path("login.png"));
            GtkAllocation alloc;
            gtk_widget_get_allocation(GTK_WIDGET(view()), &alloc);
            EXPECT_EQ(shot.width(), alloc.width);
            EXPECT_EQ(shot.height(), alloc.height);
            // The picture shows the page: the Telegram mark's blue left of its icon.
            const Pixel p = shot.at(r["mark"]["x"], r["mark"]["y"]);
            EXPECT_TRUE(p.b > 180 && p.g > 130 && p.r < 70) << p.r << "," << p.g << "," << p.b;
        }
    }
}

TEST_F(FrontEndWindow, BootsToTheMessengerWithTheChatList) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    telegram_->status = {{"loggedIn", true}, {"phone", "+905551112233"}};
    telegram_->dialogs = json::array({
        dialog("6123456789", "Ayşe Yılmaz", "user", "Akşam görüşelim mi?", now - 240, 2),
        dialog("-1001288394411", "Kadıköy Kitap Kulübü", "channel",
               "Bu haftanın kitabı: Tutunamayanlar", now - 3 * 3600, 150),
        dialog("-418273645", "Aile", "group", "Mehmet: Fotoğraf", now - 26 * 3600, 0),
        dialog("5012938475", "Can Öztürk", "user", "Sesli mesaj", now - 4 * 86400, 0),
        dialog("777000", "Telegram", "user", "Giriş kodunuz: 12345", now - 40 * 86400, 0),
        dialog("5599001122", "", "user", nullptr, 0, 0),
    });
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(
        wait_for("document.querySelectorAll('.dialog-row:not(.dialog-row-archive)').length === " +
                 std::to_string(telegram_->dialogs.size()) +
                 " && !document.querySelector('.list-loading')"));

    const json r = eval_in_page(view(), R"(
        const q = (s) => document.querySelector(s);
        const rows = [...document.querySelectorAll('.dialog-row:not(.dialog-row-archive)')];
        const text = (el, s) => el.querySelector(s)?.textContent ?? null;
        const avatar = rows[0].querySelector('.dialog-avatar');
        const box = avatar.getBoundingClientRect();
        return {
            login: !!q('.auth-screen'),
            appbar: text(document, '.appbar-title'),
            archiveEntry: text(document, '.dialog-row-archive'),
            rows: rows.map((row) => [text(row, '.dialog-title'), text(row, '.dialog-preview'),
                                     text(row, '.dialog-unread')]),
            sidebar: getComputedStyle(q('.sidebar')).width,
            rowHeight: rows[0].offsetHeight,
            avatarSize: [box.width, box.height],
            avatarColour: getComputedStyle(avatar).backgroundColor,
            avatarPoint: [Math.round(box.left + 6), Math.round(box.top + box.height / 2)],
        };
    )");
    EXPECT_FALSE(r["login"]);
    EXPECT_EQ(r["appbar"], "Sohbetler");
    EXPECT_EQ(r["archiveEntry"], "Arşivlenmiş sohbetler");
    const json rows = json::array({
        {"Ayşe Yılmaz", "Akşam görüşelim mi?", "2"},
        {"Kadıköy Kitap Kulübü", "Bu haftanın kitabı: Tutunamayanlar", "99+"},
        {"Aile", "Mehmet: Fotoğraf", nullptr},
        {"Can Öztürk", "Sesli mesaj", nullptr},
        {"Telegram", "Giriş kodunuz: 12345", nullptr},
        {"Adsız", "", nullptr},
    });
    EXPECT_EQ(r["rows"], rows) << r["rows"];
    // The window is 1040 px wide: two panes, the side bar at its middle width.
    EXPECT_EQ(r["sidebar"], "340px");
    EXPECT_GE(r["rowHeight"], 72);
    EXPECT_EQ(r["avatarSize"], (json{52, 52}));

    // The list was read once for the main view; each chat's photo was asked for once.
    EXPECT_EQ(telegram_->args_of("tg_list_dialogs"),
              (std::vector<json>{{{"query", ""}, {"archived", false}}}));
    std::vector<json> photo_requests = telegram_->args_of("tg_chat_photo");
    std::vector<json> expected_requests;
    for (const auto& d : telegram_->dialogs) expected_requests.push_back({{"chatId", d["id"]}});
    std::sort(photo_requests.begin(), photo_requests.end());
    std::sort(expected_requests.begin(), expected_requests.end());
    EXPECT_EQ(photo_requests, expected_requests);

    const Screenshot shot(view(), screenshot_path("messenger.png"));
    // The picture shows the page: the first avatar in its chat colour.
    const auto colour = parse_rgb(r["avatarColour"]);
    ASSERT_TRUE(colour) << r["avatarColour"];
    const Pixel p = shot.at(r["avatarPoint"][0], r["avatarPoint"][1]);
    EXPECT_TRUE(close_to(p, *colour))
        << p.r << "," << p.g << "," << p.b << " vs " << r["avatarColour"];
}

}  // namespace
}  // namespace qm::shell
