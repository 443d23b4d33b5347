// The file chooser the page opens (as the attach control does), in the real window on an
// X server of this test's own, closed as a user closes it: the file's path typed at full
// speed and Return (the "/" or "~" it starts with opens GTK's location entry), or a click
// on Cancel. The page gets the typed file or nothing, the chooser goes, and GTK reports
// nothing amiss on the way (what GLib logs as critical in this process is collected).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "file_chooser_window.hpp"
#include "main_loop.hpp"
#include "private_display.hpp"
#include "shell/plugins/dialog_plugin.hpp"
#include "shell/shell.hpp"
#include "support/temp_folder.hpp"
#include "test_page.hpp"
#include "web_view_eval.hpp"
#include "x_desktop.hpp"

namespace qm::shell {
namespace {

using nlohmann::json;
using test::eval_in_page;
using test::run_until;

// Every critical message GLib logs in this process, from any thread; each is still
// written out as usual.
class CriticalLog {
  public:
    static void install() { g_log_set_writer_func(write, nullptr, nullptr); }
    // The messages logged since the last call.
    static std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(messages_, {});
    }

  private:
    static GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count,
                                  gpointer data) {
        if (level & G_LOG_LEVEL_CRITICAL) {
            std::string text;
            for (gsize i = 0; i < count; ++i) {
                if (std::strcmp(fields[i].key, "GLIB_DOMAIN") != 0 &&
                    std::strcmp(fields[i].key, "MESSAGE") != 0) {
                    continue;
                }
                const auto* value = static_cast<const char*>(fields[i].value);
                text += (text.empty() ? "" : ": ") +
                        (fields[i].length < 0
                             ? std::string(value)
                             : std::string(value, static_cast<std::size_t>(fields[i].length)));
            }
            std::lock_guard lock(mutex_);
            messages_.push_back(text);
        }
        return g_log_writer_default(level, fields, count, data);
    }

    static inline std::mutex mutex_;
    static inline std::vector<std::string> messages_;
};

// A press and release of the pointer's button in the middle of the widget, as the X
// server delivers a user's click.
void click(GtkWidget* widget) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    int x = 0, y = 0, origin_x = 0, origin_y = 0;
    gtk_widget_translate_coordinates(widget, toplevel, gtk_widget_get_allocated_width(widget) / 2,
                                     gtk_widget_get_allocated_height(widget) / 2, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
    test::x_move_pointer(origin_x + x, origin_y + y);
    test::x_settle();
    test::x_press_button(true);
    test::x_settle();
    test::x_press_button(false);
    test::x_settle();
}

class FileChooser : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static test::PrivateDisplay display;
        // The home folder a typed "~" stands for.
        static qm::test::TempFolder home;
        home_ = &home;
        g_setenv("HOME", home.path().c_str(), TRUE);
        g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
        CriticalLog::install();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

    static inline qm::test::TempFolder* home_ = nullptr;
};

TEST_F(FileChooser, ClosedByTypingThePathOrByCancelItAnswersThePageWithoutAGtkCritical) {
    const auto context = config::build_app_context(config::test_page_assets());
    ShellOptions options;
    options.ephemeral = true;
    options.plugins.push_back(std::make_unique<DialogPlugin>());
    Shell shell(context, std::move(options));
    ASSERT_TRUE(shell.start());
    WebKitWebView* view = shell.web_view();
    // The page can call once the start page has loaded with its bridge.
    ASSERT_TRUE(run_until([&] {
        return !webkit_web_view_is_loading(view) &&
               eval_in_page(view, "return typeof window.__QM_BRIDGE__") == "object";
    }));

    const auto file = *home_ / "Belgeler/not.txt";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "a file to send";
    struct Case {
        const char* how;
        std::string typed;  // then Return; nothing typed: a click on Cancel
        json answer;
    };
    const Case cases[] = {
        {"the path from the root typed", file.string(), file.string()},
        {"the path from the home folder typed", "~/Belgeler/not.txt", file.string()},
        {"Cancel clicked", "", nullptr},
    };
    CriticalLog::take();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        eval_in_page(view, R"(
            window.__answer = undefined;
            window.__QM_BRIDGE__.invoke("plugin:dialog|open", { options: { multiple: false } })
                .then((path) => { window.__answer = { path }; });
        )");
        GtkWindow* chooser = nullptr;
        ASSERT_TRUE(run_until([&] {
            chooser = test::file_chooser_window();
            return chooser && gtk_widget_get_mapped(GTK_WIDGET(chooser));
        })) << "no file chooser came up";
        if (c.typed.empty()) {
            GtkWidget* cancel =
                gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
            ASSERT_NE(cancel, nullptr);
            click(cancel);
        } else {
            test::x_type(c.typed);
            test::x_key("Return");
        }

        const bool answered = run_until(
            [&] { return eval_in_page(view, "return window.__answer !== undefined") == true; });
        EXPECT_EQ(CriticalLog::take(), std::vector<std::string>{});
        ASSERT_TRUE(answered) << "the page got no answer";
        EXPECT_EQ(eval_in_page(view, "return window.__answer.path"), c.answer);
        EXPECT_TRUE(run_until([] { return test::file_chooser_window() == nullptr; }))
            << "the chooser stayed";
    }
}

}  // namespace
}  // namespace qm::shell
