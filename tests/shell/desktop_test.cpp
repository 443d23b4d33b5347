// The window among the other windows of a desktop, on an X server of this test's own:
// a file dragged from another window and dropped on the page or on the front-end's text
// fields, and a second start of the application while the first runs.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "config/app_context.hpp"
#include "config/embedded_assets.hpp"
#include "main_loop.hpp"
#include "navigation_watch.hpp"
#include "private_display.hpp"
#include "shell/shell.hpp"
#include "support/child_program.hpp"
#include "support/temp_folder.hpp"
#include "test_page.hpp"
#include "web_view_eval.hpp"
#include "x_desktop.hpp"

namespace qm::shell {
namespace {

using nlohmann::json;
using test::eval_in_page;
using test::kHangLimit;
using test::run_until;
using test::x_above;
using test::x_id;
using test::x_ping;
using test::x_settle;
using test::x_window_of;

class Desktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static test::PrivateDisplay display;
        display_ = &display;
        g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

    // The application's process with its data in the folder.
    static std::unique_ptr<qm::test::ChildProgram> start(const qm::test::TempFolder& folder) {
        std::vector<std::string> env = {
            "HOME=" + folder.path().string(),
            "XDG_DATA_HOME=" + (folder / "data").string(),
            "XDG_CONFIG_HOME=" + (folder / "config").string(),
            "DISPLAY=" + display_->name(),
            "GSETTINGS_BACKEND=memory",
        };
        for (const char* name : {"PATH", "LSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = g_getenv(name)) env.push_back(std::string(name) + "=" + value);
        }
        return std::make_unique<qm::test::ChildProgram>(QM_INSTANCE_PROBE,
                                                        std::vector<std::string>{}, env);
    }
    // Where the application started with its data in the folder keeps its instance lock.
    static std::filesystem::path instance_lock(const qm::test::TempFolder& folder) {
        return folder / "data/app.quellmar.pc/instance.lock";
    }
    // The program's window once it is shown; 0 when none comes.
    static test::XWindowId window_shown(const qm::test::ChildProgram& program) {
        test::XWindowId w = 0;
        run_until([&] {
            x_settle();
            return (w = x_window_of(program.pid())) != 0;
        });
        return w;
    }
    // A window of another program laid over the given one; null when it does not get over.
    static GtkWidget* cover(test::XWindowId window) {
        // The window's program may not be done raising its window yet (as it does when it
        // starts, or when a later start asks it to come to the front): it would end up
        // above the cover again.
        if (!x_ping(window, kHangLimit)) {
            ADD_FAILURE() << "the window's program does not answer";
            return nullptr;
        }
        GtkWidget* cover = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(cover), 1200, 900);
        gtk_widget_show_all(cover);
        if (run_until([&] {
                x_settle();
                return gtk_widget_get_mapped(cover) && x_above(x_id(cover), window);
            })) {
            return cover;
        }
        gtk_widget_destroy(cover);
        return nullptr;
    }
    // A start beside the running first copy, whose window the cover hides: it ends at
    // once, successfully, and the first copy's window comes to the front.
    static void expect_handed_over(const qm::test::TempFolder& folder, test::XWindowId first_window,
                                   GtkWidget* cover) {
        auto second = start(folder);
        EXPECT_TRUE(run_until([&] { return second->exited(); })) << "the second start kept running";
        EXPECT_EQ(second->status(), 0);
        EXPECT_TRUE(run_until([&] {
            x_settle();
            return x_above(first_window, x_id(cover));
        })) << "the first window was not brought to the front";
    }

    static inline test::PrivateDisplay* display_ = nullptr;
};

// A window of another program holding what the user drags from it: an address list
// ("text/uri-list"), as a file manager offers a file and a browser a link.
class DragSource {
  public:
    DragSource(int x, int y) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_move(GTK_WINDOW(window_), x, y);
        gtk_window_set_default_size(GTK_WINDOW(window_), 200, 200);
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(box), gtk_label_new("a file"));
        gtk_container_add(GTK_CONTAINER(window_), box);
        GtkTargetEntry targets[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
        g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), this);
        g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), this);
        g_signal_connect(box, "drag-end", G_CALLBACK(on_end), this);
        g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), this);
        gtk_widget_show_all(window_);
    }
    ~DragSource() { gtk_widget_destroy(window_); }

    void offer(std::string uri) { uri_ = std::move(uri); }
    GtkWidget* window() const { return window_; }
    bool dragging() const { return context_ != nullptr; }
    // Whether the window under the pointer has said it takes what is dragged.
    bool accepted() const {
        return context_ && gdk_drag_context_get_selected_action(context_) == GDK_ACTION_COPY;
    }
    // Why the last drag ended without a drop; none after a drop.
    std::optional<GtkDragResult> failure() const { return failure_; }

  private:
    static void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                            gpointer self) {
        gchar* uris[] = {const_cast<gchar*>(static_cast<DragSource*>(self)->uri_.c_str()), nullptr};
        gtk_selection_data_set_uris(data, uris);
    }
    static void on_begin(GtkWidget*, GdkDragContext* context, gpointer self) {
        static_cast<DragSource*>(self)->context_ = context;
        static_cast<DragSource*>(self)->failure_.reset();
    }
    // Handled without GTK's animation of the drag going back to its source.
    static gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer self) {
        static_cast<DragSource*>(self)->failure_ = result;
        return TRUE;
    }
    static void on_end(GtkWidget*, GdkDragContext*, gpointer self) {
        static_cast<DragSource*>(self)->context_ = nullptr;
    }

    std::string uri_;
    GtkWidget* window_ = nullptr;
    GdkDragContext* context_ = nullptr;  // the drag under way
    std::optional<GtkDragResult> failure_;
};

// Takes what the source offers and carries it, with the pointer held down, to (to_x,
// to_y); lets go once the view has answered there (`answered`: the page has seen it
// come, and the view took it or the page refused it).
void drag_and_drop(DragSource& source, WebKitWebView* view, int to_x, int to_y,
                   const std::function<bool()>& answered) {
    int source_x = 0, source_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(source.window()), &source_x, &source_y);
    const int from_x = source_x + 100, from_y = source_y + 100;
    eval_in_page(view, "window.__seen = [];");
    test::x_move_pointer(from_x, from_y);
    x_settle();
    test::x_press_button(true);
    x_settle();
    constexpr int kSteps = 40;
    for (int i = 1; i <= kSteps; ++i) {
        test::x_move_pointer(from_x + (to_x - from_x) * i / kSteps,
                             from_y + (to_y - from_y) * i / kSteps);
        x_settle();
    }
    const bool dragging = source.dragging();
    const bool over_page = dragging && run_until([&] {
                               test::x_move_pointer(to_x + 1, to_y);
                               test::x_move_pointer(to_x, to_y);
                               x_settle();
                               return answered();
                           });
    test::x_press_button(false);
    x_settle();
    ASSERT_TRUE(dragging) << "no drag started";
    ASSERT_TRUE(over_page) << "the drag never reached the page";
}

// Waits until the view has done what the drop made it do: once the drag has ended, the
// view has handed the drop to the page's process, and once that process has answered a
// script sent after it, whatever the drop led to (an event in the page, a navigation
// asked for) has happened.
void wait_until_the_drop_is_handled(const DragSource& source, WebKitWebView* view) {
    ASSERT_TRUE(run_until([&] { return !source.dragging(); })) << "the drag never ended";
    eval_in_page(view, "return null;");
}

TEST_F(Desktop, WhatIsDroppedOnThePageLeavesThePageAsItWas) {
    const auto context = config::build_app_context(config::test_page_assets());
    ShellOptions options;
    options.ephemeral = true;
    Shell shell(context, std::move(options));
    ASSERT_TRUE(shell.start());
    WebKitWebView* view = shell.web_view();
    ASSERT_TRUE(run_until([&] {
        return !webkit_web_view_is_loading(view) &&
               eval_in_page(view, "return window.__qmPageScript === true") == true;
    }));
    eval_in_page(view, R"(
        window.__stays = true;
        for (const type of ["dragenter", "dragover"]) {
            document.addEventListener(type, (e) => window.__seen.push(e.type));
        }
    )");
    test::NavigationWatch watch(view);

    qm::test::TempFolder folder;
    const auto file = folder / "note.html";
    std::ofstream(file) << "<p>a dropped file</p>";
    DragSource source(1250, 100);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(source.window()); }));
    int view_x = 0, view_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &view_x, &view_y);

    // WebKit now and then lets a dropped file go without acting on it; the user then
    // drops it again.
    for (const std::string& uri :
         {std::string("http://127.0.0.1:47000/a-link"), "file://" + file.string()}) {
        source.offer(uri);
        for (int attempt = 0; attempt < 8 && !watch.asked(uri); ++attempt) {
            drag_and_drop(source, view, view_x + 500, view_y + 300, [&] {
                return source.accepted() &&
                       eval_in_page(view, "return window.__seen.includes('dragover')") == true;
            });
            ASSERT_NO_FATAL_FAILURE(wait_until_the_drop_is_handled(source, view));
        }
        ASSERT_TRUE(watch.asked(uri)) << uri << " was dropped and asked for nothing";
        EXPECT_FALSE(watch.let_through(uri)) << "the view was free to load " << uri;
    }
    EXPECT_STREQ(webkit_web_view_get_uri(view), "qm://localhost/index.html");
    EXPECT_EQ(eval_in_page(view, "return window.__stays === true"), true);
}

// The Telegram side of a signed-in account with one empty chat, as far as the
// front-end asks for it to show that chat; anything else is no command.
bool one_empty_chat(runtime::Invocation inv) {
    if (inv.name == "tg_status") {
        inv.responder->resolve({{"loggedIn", true}, {"phone", "905551112233"}});
    } else if (inv.name == "tg_list_dialogs") {
        inv.responder->resolve(nlohmann::ordered_json::array({{{"id", "6123456789"},
                                                               {"title", "Ayşe"},
                                                               {"kind", "user"},
                                                               {"lastMessage", nullptr},
                                                               {"lastDate", 0},
                                                               {"unreadCount", 0}}}));
    } else if (inv.name == "tg_history") {
        inv.responder->resolve(nlohmann::ordered_json::array());
    } else if (inv.name == "tg_chat_photo") {
        inv.responder->resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

TEST_F(Desktop, TheFrontEndRefusesAFileDroppedOnItsTextFieldsOrElsewhere) {
    const auto context = config::build_app_context(config::embedded_assets());
    ShellOptions options;
    options.ephemeral = true;
    options.dispatcher = one_empty_chat;
    Shell shell(context, std::move(options));
    ASSERT_TRUE(shell.start());
    WebKitWebView* view = shell.web_view();
    const auto page_holds = [&](const std::string& condition) {
        return run_until([&] { return eval_in_page(view, "return " + condition) == true; });
    };
    ASSERT_TRUE(page_holds("!!document.querySelector('.dialog-row:not(.dialog-row-archive)')"));
    eval_in_page(view, "document.querySelector('.dialog-row:not(.dialog-row-archive)').click();");
    ASSERT_TRUE(page_holds("!!document.querySelector('.composer-input')"));
    eval_in_page(view, "document.querySelector('[aria-label=\"Sesli mesaj oluştur\"]').click();");
    ASSERT_TRUE(page_holds("!!document.querySelector('.voice-textarea')"));
    // What the page saw of each drag, recorded after its own handling: where the last
    // dragover was and whether it was refused there, and every drop.
    eval_in_page(view, R"(
        document.addEventListener('dragover', (e) => {
            window.__over = { target: e.target,
                              refused: e.defaultPrevented && e.dataTransfer.dropEffect === 'none' };
        });
        document.addEventListener('drop', (e) => window.__drops.push(e.type));
    )");
    const std::string state_of_fields = R"(
        const q = (s) => document.querySelector(s);
        return { message: q('.composer-input').value, voice: q('.voice-textarea').value,
                 send: !!q('[aria-label="Gönder"]'), count: q('.voice-count').textContent };
    )";
    const json empty = {{"message", ""}, {"voice", ""}, {"send", false}, {"count", "0/5000"}};
    ASSERT_EQ(eval_in_page(view, state_of_fields), empty);

    qm::test::TempFolder folder;
    const auto file = folder / "name.txt";
    std::ofstream(file) << "a dropped file";
    const std::string uri = "file://" + file.string();
    DragSource source(1250, 100);
    source.offer(uri);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(source.window()); }));
    int view_x = 0, view_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &view_x, &view_y);
    test::NavigationWatch watch(view);

    // The two text fields, and the conversation beside them.
    for (const std::string place : {".composer-input", ".voice-textarea", ".messages"}) {
        SCOPED_TRACE(place);
        const json centre =
            eval_in_page(view, "const r = document.querySelector('" + place +
                                   "').getBoundingClientRect();"
                                   "return [r.left + r.width / 2, r.top + r.height / 2];");
        const auto answered_there = [&] {
            const json over =
                eval_in_page(view, "const o = window.__over; return o && o.target.closest('" +
                                       place + "') ? o.refused : null;");
            return over == true || (over == false && source.accepted());
        };
        // WebKit now and then lets a drop go without acting on it; until the window has
        // refused the drop, or it landed in the page or asked for a navigation, the user
        // drops it again. What any of the drops did is kept.
        eval_in_page(view, "window.__drops = [];");
        bool settled = false;
        for (int attempt = 0; attempt < 8 && !settled; ++attempt) {
            eval_in_page(view, "window.__over = null;");
            drag_and_drop(source, view, view_x + centre[0].get<int>(),
                          view_y + centre[1].get<int>(), answered_there);
            ASSERT_NO_FATAL_FAILURE(wait_until_the_drop_is_handled(source, view));
            settled = source.failure() == GTK_DRAG_RESULT_NO_TARGET || watch.asked(uri) ||
                      eval_in_page(view, "return window.__drops.length > 0") == true;
        }
        ASSERT_TRUE(settled) << "the drop neither landed nor was refused";
        EXPECT_EQ(source.failure(), GTK_DRAG_RESULT_NO_TARGET) << "the window took the drop";
        EXPECT_EQ(eval_in_page(view, "return window.__drops.length"), 0);
        EXPECT_EQ(watch.all_asked(), std::vector<std::string>{});
        // The page has drawn whatever the drop did.
        eval_in_page(view, "await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));");
        EXPECT_EQ(eval_in_page(view, state_of_fields), empty);
    }
    EXPECT_STREQ(webkit_web_view_get_uri(view), "qm://localhost/index.html");
}

TEST_F(Desktop, ASecondStartBringsTheFirstToTheFrontAndEnds) {
    qm::test::TempFolder home, other_home;
    auto first = start(home);
    const test::XWindowId first_window = window_shown(*first);
    ASSERT_NE(first_window, 0u) << "the first start shows no window";

    // Another window goes over it.
    GtkWidget* over_first = cover(first_window);
    ASSERT_NE(over_first, nullptr);
    expect_handed_over(home, first_window, over_first);

    // Data kept elsewhere is another copy's business: it starts beside the first.
    auto elsewhere = start(other_home);
    EXPECT_NE(window_shown(*elsewhere), 0u);
    elsewhere->stop();

    // A first copy that is killed leaves no lock behind.
    first->stop(SIGKILL);
    auto third = start(home);
    const test::XWindowId third_window = window_shown(*third);
    EXPECT_NE(third_window, 0u) << "a start after the first was killed shows no window";
    EXPECT_FALSE(third->exited());
    auto fourth = start(home);
    EXPECT_TRUE(run_until([&] { return fourth->exited(); }));
    gtk_widget_destroy(over_first);
}

// Nothing that lies where the instance lock belongs lets a second copy run beside the
// first: the two copies still meet, and the second hands over.
TEST_F(Desktop, ASecondStartEndsWhateverLiesWhereTheLockBelongs) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        void (*place)(const fs::path& lock);
    } cases[] = {
        {"a folder", [](const fs::path& lock) { fs::create_directories(lock); }},
        {"a link to nowhere",
         [](const fs::path& lock) {
             fs::create_directories(lock.parent_path());
             fs::create_symlink(lock.parent_path() / "gone" / "instance.lock", lock);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qm::test::TempFolder home;
        c.place(instance_lock(home));
        auto first = start(home);
        const test::XWindowId first_window = window_shown(*first);
        ASSERT_NE(first_window, 0u) << "the first start shows no window";
        for (const bool path_freed : {false, true}) {
            SCOPED_TRACE(path_freed ? "the path freed, a later start takes the file's lock"
                                    : "the path as it was");
            if (path_freed) fs::remove(instance_lock(home));
            GtkWidget* over_first = cover(first_window);
            ASSERT_NE(over_first, nullptr);
            expect_handed_over(home, first_window, over_first);
            gtk_widget_destroy(over_first);
        }
        EXPECT_FALSE(first->exited());
        first->stop();
    }
}

}  // namespace
}  // namespace qm::shell
