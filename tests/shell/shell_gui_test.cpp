// The real shell in a real window under a display: the page is served from the asset
// scheme and every check runs inside it.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/app_context.hpp"
#include "file_chooser_window.hpp"
#include "main_loop.hpp"
#include "navigation_watch.hpp"
#include "shell/asset_server.hpp"
#include "shell/plugins/dialog_plugin.hpp"
#include "shell/plugins/opener_plugin.hpp"
#include "shell/plugins/process_plugin.hpp"
#include "shell/plugins/updater_plugin.hpp"
#include "shell/shell.hpp"
#include "support/temp_folder.hpp"
#include "test_page.hpp"
#include "web_view_eval.hpp"

namespace qm::shell {
namespace {

using nlohmann::json;
using test::eval_in_page;
using test::run_until;

struct Marker {};

class ShellWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        g_setenv("GSETTINGS_BACKEND", "memory", FALSE);  // no session bus under xvfb
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "these tests need a display (xvfb-run)";
        context_ = new config::AppContext(config::build_app_context(config::test_page_assets()));
        dispatched_ = new std::vector<std::string>;
        workers_ = new std::vector<std::thread>;

        ShellOptions options;
        options.ephemeral = true;
        options.setup = [](AppHandle& app) -> Result<void, std::string> {
            app.state().manage(std::make_shared<Marker>());
            return {};
        };
        options.dispatcher = [](runtime::Invocation inv) {
            dispatched_->push_back(inv.name);
            if (inv.name == "fetch_audio_base64") {
                workers_->emplace_back([r = inv.responder] {
                    r->reject(json{{"code", "NOT_BUILT"}, {"detail", "fetch_audio_base64"}});
                });
            } else if (inv.name == "emit_from_worker") {
                workers_->emplace_back([inv = std::move(inv)] {
                    inv.app->emit("tg://send-progress", {{"chatId", "42"}, {"done", 1}});
                    inv.responder->resolve(nullptr);
                });
            } else if (inv.name == "state_present") {
                inv.responder->resolve(shell_->app().state().get<Marker>() != nullptr);
            } else {
                return false;
            }
            return true;
        };
        options.plugins.push_back(std::make_unique<OpenerPlugin>(
            [](const std::string&) { return Result<void, std::string>{}; }));
        options.plugins.push_back(std::make_unique<DialogPlugin>());
        options.plugins.push_back(std::make_unique<UpdaterPlugin>());
        options.plugins.push_back(std::make_unique<ProcessPlugin>(
            [] { return std::string("restart refused in tests"); }));
        shell_ = new Shell(*context_, std::move(options));
        auto started = shell_->start();
        ASSERT_TRUE(started) << started.error();
        wait_for_start_page();
    }

    static void TearDownTestSuite() {
        for (auto& t : *workers_) t.join();
        delete workers_;
        delete shell_;
        delete context_;
        delete dispatched_;
    }

    static void wait_for_start_page() {
        ASSERT_TRUE(run_until([] {
            return !webkit_web_view_is_loading(shell_->web_view()) &&
                   eval_in_page(shell_->web_view(), "return window.__qmPageScript === true") ==
                       true;
        }));
    }

    static WebKitWebView* view() { return shell_->web_view(); }

    static inline config::AppContext* context_ = nullptr;
    static inline Shell* shell_ = nullptr;
    static inline std::vector<std::string>* dispatched_ = nullptr;
    static inline std::vector<std::thread>* workers_ = nullptr;  // command threads
};

TEST_F(ShellWindow, PagesCarryThePolicyWithTheBundleHashAndEveryPathFallsBackToTheStartPage) {
    const json r = eval_in_page(view(), R"(
        const get = async (path) => {
            const response = await fetch(path);
            return { csp: response.headers.get("content-security-policy"),
                     type: response.headers.get("content-type"), body: await response.text() };
        };
        return { page: await get("/index.html"), root: await get("/"),
                 deep: await get("/chat/-1001234567890/messages"),
                 style: await get("/assets/page.css"), script: await get("/assets/page.js") };
    )");
    const auto& table = config::test_page_assets();
    const std::string expected = build_content_security_policy(context_->content_security_policy,
                                                               table.global_script_hashes());
    ASSERT_EQ(table.global_script_hashes().size(), 1u);
    EXPECT_NE(expected.find(std::string(table.global_script_hashes()[0])), std::string::npos);

    EXPECT_EQ(r["page"]["csp"], expected);
    EXPECT_EQ(r["root"]["csp"], expected);
    EXPECT_EQ(r["root"]["body"], r["page"]["body"]);
    EXPECT_EQ(r["deep"]["body"], r["page"]["body"]);
    EXPECT_NE(r["page"]["body"].get<std::string>().find("<div id=\"root\">"), std::string::npos);
    EXPECT_TRUE(r["style"]["csp"].is_null()) << r["style"];
    EXPECT_TRUE(r["script"]["csp"].is_null());
    EXPECT_EQ(r["script"]["type"], "text/javascript");
    EXPECT_EQ(r["style"]["type"], "text/css");
}

TEST_F(ShellWindow, ThePolicyBlocksInlineScriptButRunsTheModuleBundle) {
    const json r = eval_in_page(view(), R"(
        const violations = [];
        // Reports of what the policy blocked come as events on a later task.
        const reported = new Promise((resolve) => {
            document.addEventListener("securitypolicyviolation", (e) => {
                violations.push(e.effectiveDirective);
                resolve();
            });
        });
        const inline = document.createElement("script");
        inline.textContent = "window.__inlineRan = true";
        document.head.append(inline);
        let evalRan = false;
        try { window.eval("1"); evalRan = true; } catch (e) {}
        await reported;
        return { inline: window.__inlineRan === true, evalRan, violations,
                 bundle: window.__qmPageScript === true,
                 text: document.getElementById("root").textContent };
    )");
    EXPECT_FALSE(r["inline"]);
    EXPECT_FALSE(r["evalRan"]);
    EXPECT_TRUE(r["bundle"]);
    EXPECT_EQ(r["text"], "Quellmar PC");
    EXPECT_FALSE(r["violations"].empty()) << r;
}

TEST_F(ShellWindow, CommandsRoundTripAndShellCommandsAreChecked) {
    const json r = eval_in_page(view(), R"(
        const b = window.__QM_BRIDGE__;
        const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
        return [
            await settle(b.invoke("fetch_audio_base64", { id: "no-such-clip" })),
            await settle(b.invoke("no_such_command")),
            await settle(b.invoke("state_present")),
            await settle(b.invoke("plugin:app|version", {})),
            await settle(b.invoke("plugin:dialog|message", { message: "hi" })),
            await settle(b.invoke("plugin:process|exit", { code: 0 })),
            await settle(b.invoke("plugin:process|restart", {})),
            await settle(b.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" })),
            await settle(b.invoke("plugin:opener|open_url", { url: "https://example.com" })),
        ];
    )");
    const json expected = json::array({
        {{"err", {{"code", "NOT_BUILT"}, {"detail", "fetch_audio_base64"}}}},
        {{"err", "Command no_such_command not found"}},
        {{"ok", true}},
        {{"ok", "0.2.4"}},
        {{"err", "Command plugin:dialog|message not allowed on window \"main\""}},
        {{"err", "Command plugin:process|exit not allowed on window \"main\""}},
        {{"err", "restart refused in tests"}},
        {{"err", "Not allowed to open url file:///etc/passwd"}},
        {{"ok", nullptr}},
    });
    ASSERT_EQ(r.size(), expected.size()) << r;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(r[i], expected[i]) << i;
}

TEST_F(ShellWindow, AnEventEmittedOnAWorkerThreadReachesEveryListener) {
    const json r = eval_in_page(view(), R"(
        const b = window.__QM_BRIDGE__;
        const got = [[], []];
        const ids = [];
        for (const list of got) {
            const handler = b.transformCallback((event) => list.push(event));
            ids.push(await b.invoke("plugin:event|listen",
                                    { event: "tg://send-progress", target: { kind: "Any" }, handler }));
        }
        await b.invoke("emit_from_worker");
        await new Promise((resolve) => {
            const check = () => (got[0].length && got[1].length ? resolve() : setTimeout(check, 5));
            check();
        });
        for (const eventId of ids) await b.invoke("plugin:event|unlisten", { event: "tg://send-progress", eventId });
        return { got, ids };
    )");
    ASSERT_EQ(r["got"].size(), 2u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(r["got"][i].size(), 1u) << r;
        EXPECT_EQ(r["got"][i][0], (json{{"event", "tg://send-progress"},
                                        {"id", r["ids"][i]},
                                        {"payload", {{"chatId", "42"}, {"done", 1}}}}));
    }
}

TEST_F(ShellWindow, OpensAtItsSizeAndRefusesToShrinkBelowTheMinimum) {
    GtkWindow* window = shell_->window();
    ASSERT_TRUE(window);
    EXPECT_STREQ(gtk_window_get_title(window), "Quellmar PC");
    EXPECT_TRUE(gtk_window_get_resizable(window));
    GdkPixbuf* icon = gtk_window_get_icon(window);
    ASSERT_TRUE(icon);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));

    auto size = [&] {
        int w = 0, h = 0;
        gtk_window_get_size(window, &w, &h);
        return std::pair{w, h};
    };
    EXPECT_TRUE(run_until([&] {
        return size() == std::pair{1040, 720};
    })) << size().first
        << "x" << size().second;

    gtk_window_resize(window, 500, 300);
    EXPECT_TRUE(run_until([&] {
        return size() == std::pair{900, 640};
    })) << size().first
        << "x" << size().second;
    GtkAllocation alloc;
    gtk_widget_get_allocation(GTK_WIDGET(view()), &alloc);
    EXPECT_GE(alloc.width, 900);
    EXPECT_GE(alloc.height, 640);

    gtk_window_resize(window, 1040, 720);
    EXPECT_TRUE(run_until([&] { return size() == std::pair{1040, 720}; }));
}

TEST_F(ShellWindow, FileDialogAnswersTheChosenPathOrNull) {
    const qm::test::TempFolder folder;
    const auto file = folder / "choice.txt";
    std::ofstream(file) << "x";
    for (bool accept : {false, true}) {
        eval_in_page(view(), R"(
            window.__dialog = window.__QM_BRIDGE__.invoke("plugin:dialog|open", { options: { multiple: false } });
        )");
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(run_until([&] {
            dialog = GTK_WIDGET(test::file_chooser_window());
            return dialog && gtk_widget_get_visible(dialog);
        }));
        if (accept) {
            ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), file.c_str()));
            run_until([&] {
                char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                bool ready = chosen && file == chosen;
                g_free(chosen);
                return ready;
            });
        }
        gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        const json answer = eval_in_page(view(), "return await window.__dialog;");
        if (accept) {
            EXPECT_EQ(answer, file.string());
        } else {
            EXPECT_TRUE(answer.is_null()) << answer;
        }
    }
}

TEST_F(ShellWindow, ACallTheNativeSideCannotReadIsAnsweredWithAnErrorRecord) {
    const std::size_t before = dispatched_->size();
    const json r = eval_in_page(view(), R"(
        const b = window.__QM_BRIDGE__;
        const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
        // A text cut after 5 UTF-16 units ends inside the third emoji.
        const cut = "😀😀😀".slice(0, 5);
        // A message as the page bridge writes one, its arguments nested 100,000 levels.
        const deep = new Promise((resolve) => {
            const ok = b.transformCallback((v) => resolve({ ok: v }), true);
            const error = b.transformCallback((e) => resolve({ err: e }), true);
            const args = '{"k":'.repeat(100000) + '0' + '}'.repeat(100000);
            window.webkit.messageHandlers.qm.postMessage(
                `{"cmd":"state_present","callback":${ok},"error":${error},"args":${args}}`);
        });
        return [await settle(b.invoke("state_present", { text: cut })), await deep,
                await settle(b.invoke("state_present", { text: cut + "\ude00" }))];
    )");
    ASSERT_EQ(r.size(), 3u) << r;
    for (int i = 0; i < 2; ++i) {
        const json& refusal = r[i]["err"];
        ASSERT_TRUE(refusal.is_object() && refusal.size() == 2) << r[i];
        EXPECT_EQ(refusal["code"], "UNKNOWN");
        EXPECT_TRUE(refusal["detail"].get<std::string>().starts_with("INVALID_MESSAGE:"))
            << refusal;
    }
    EXPECT_NE(r[0]["err"]["detail"].get<std::string>().find("surrogate"), std::string::npos);
    EXPECT_NE(r[1]["err"]["detail"].get<std::string>().find("nested"), std::string::npos);
    EXPECT_EQ(r[2], (json{{"ok", true}})) << "a whole pair is read";
    EXPECT_EQ(dispatched_->size(), before + 1) << "only the readable call was dispatched";
}

TEST_F(ShellWindow, TheViewStaysOnTheApplicationsPages) {
    // A link of a scheme the desktop handles, as a message text may carry one.
    const std::string link_uri = "tg://resolve?domain=quellmar";
    const std::string http_uri = "http://127.0.0.1:47000/elsewhere";
    test::NavigationWatch watch(view());
    eval_in_page(view(), "window.__stays = true;");
    // Through a link, as a click on it; then from script, as a bug would.
    eval_in_page(view(), "const a = document.createElement('a'); a.href = '" + link_uri +
                             "'; a.textContent = 'x'; document.body.append(a); a.click(); "
                             "a.remove();");
    ASSERT_TRUE(run_until([&] { return watch.asked(link_uri); })) << "the link was not followed";
    eval_in_page(view(), "location.href = '" + http_uri + "';");
    ASSERT_TRUE(run_until([&] { return watch.asked(http_uri); }));
    EXPECT_FALSE(watch.let_through(link_uri));
    EXPECT_FALSE(watch.let_through(http_uri));

    // An address of the application's own is no navigation away: the page may load.
    int loaded = 0;
    const gulong counter = g_signal_connect(
        view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer n) {
            if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(n);
        }),
        &loaded);
    eval_in_page(view(), "location.href = '/index.html';");
    const bool reloaded = run_until([&] { return loaded > 0; });
    g_signal_handler_disconnect(view(), counter);
    ASSERT_TRUE(reloaded);
    wait_for_start_page();
    EXPECT_TRUE(watch.asked("qm://localhost/index.html"));
    EXPECT_EQ(eval_in_page(view(), "return window.__stays === undefined"), true);
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "qm://localhost/index.html");
    EXPECT_EQ(eval_in_page(view(), R"(return await window.__QM_BRIDGE__.invoke("state_present");)"),
              true);
}

// The pids of the web processes this test process started.
std::vector<pid_t> web_processes() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid …; the command name is cut to 15 characters.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (line.substr(open + 1, close - open - 1) != "WebKitWebProces") continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // The web process may run inside a sandbox launcher, one level further down.
        for (int level = 0; level < 3 && parent > 1; ++level) {
            if (parent == ::getpid()) {
                if (state != 'Z') found.push_back(static_cast<pid_t>(std::stoi(name)));
                break;
            }
            std::ifstream up("/proc/" + std::to_string(parent) + "/stat");
            std::string up_line;
            std::getline(up, up_line);
            std::istringstream up_rest(up_line.substr(up_line.rfind(')') + 2));
            char up_state = 0;
            up_rest >> up_state >> parent;
        }
    }
    return found;
}

// Runs last: it ends the page's web process.
TEST_F(ShellWindow, ZZ_APageWhoseWebProcessEndedIsLoadedAgain) {
    eval_in_page(view(), "window.__beforeTheEnd = true;");
    const std::vector<pid_t> pids = web_processes();
    ASSERT_FALSE(pids.empty());
    bool ended = false;
    const gulong watch =
        g_signal_connect(view(), "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer data) { *static_cast<bool*>(data) = true; }),
                         &ended);
    ::testing::internal::CaptureStderr();
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    const bool noticed = run_until([&] { return ended; });
    g_signal_handler_disconnect(view(), watch);
    if (noticed) wait_for_start_page();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(noticed);
    EXPECT_NE(log.find("web process crashed; loading the page again\n"), std::string::npos) << log;
    EXPECT_EQ(eval_in_page(view(), "return window.__beforeTheEnd === undefined"), true)
        << "a new document";
    EXPECT_EQ(eval_in_page(view(), R"(return await window.__QM_BRIDGE__.invoke("state_present");)"),
              true)
        << "the state kept in this process serves the new page";
}

}  // namespace
}  // namespace qm::shell
