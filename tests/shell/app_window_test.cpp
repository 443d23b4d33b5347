// The application as run() wires it: the real front-end, the real dispatcher and the
// application's state, in a real window.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>

#include "app/run.hpp"
#include "config/app_context.hpp"
#include "config/embedded_assets.hpp"
#include "main_loop.hpp"
#include "support/temp_folder.hpp"
#include "web_view_eval.hpp"

namespace qm::app {
namespace {

using nlohmann::json;

TEST(ApplicationWindow, PageReachesTheApplicationsCommandsAndTheShellsOwn) {
    g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "this test needs a display (xvfb-run)";
    // The setup hook makes the data folder under the user's configuration folder.
    const qm::test::TempFolder home;
    g_setenv("XDG_CONFIG_HOME", home.path().c_str(), TRUE);

    const auto context = config::build_app_context(config::embedded_assets());
    AppRuntime app;
    auto options = application_shell_options(app, "/nonexistent/quellmar-pc");
    options.ephemeral = true;
    shell::Shell shell(context, std::move(options));
    auto started = shell.start();
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(std::filesystem::is_directory(home / "app.quellmar.pc"));
    ASSERT_TRUE(shell::test::run_until([&] {
        return !webkit_web_view_is_loading(shell.web_view()) &&
               shell::test::eval_in_page(shell.web_view(), "return typeof window.__QM_BRIDGE__") ==
                   "object";
    }));

    const json r = shell::test::eval_in_page(shell.web_view(), R"(
        const b = window.__QM_BRIDGE__;
        const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
        return [
            await settle(b.invoke("fetch_audio_base64", { id: "no-such-clip" })),
            await settle(b.invoke("fetch_audio_base64", {})),
            await settle(b.invoke("tg_nope", {})),
            await settle(b.invoke("plugin:app|version", {})),
            await settle(b.invoke("plugin:process|restart", {})),
        ];
    )");
    ASSERT_EQ(r.size(), 5u) << r;
    // The application's error record: the clip is unknown.
    EXPECT_EQ(r[0], (json{{"err", {{"code", "CLIP_NOT_FOUND"}, {"detail", "CLIP_NOT_FOUND"}}}}));
    EXPECT_EQ(r[1], (json{{"err",
                           "invalid args `id` for command `fetch_audio_base64`: command "
                           "fetch_audio_base64 missing required key id"}}));
    EXPECT_EQ(r[2], (json{{"err", "Command tg_nope not found"}}));
    EXPECT_EQ(r[3], (json{{"ok", "0.2.4"}}));
    EXPECT_EQ(r[4], (json{{"err", "restart failed: No such file or directory"}}));
}

}  // namespace
}  // namespace qm::app
