#include "shell/plugins/dialog_plugin.hpp"

#include <gtk/gtk.h>

namespace qm::shell {
namespace {

struct PendingDialog {
    GtkFileChooserNative* chooser;
    std::shared_ptr<runtime::Responder> responder;
    bool multiple;
};

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    nlohmann::json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        nlohmann::json paths = nlohmann::json::array();
        for (GSList* n = names; n; n = n->next) paths.push_back(static_cast<char*>(n->data));
        g_slist_free_full(names, g_free);
        if (pending->multiple) {
            answer = std::move(paths);
        } else if (!paths.empty()) {
            answer = paths.front();
        }
    }
    pending->responder->resolve(std::move(answer));
    gtk_native_dialog_destroy(dialog);
    g_object_unref(pending->chooser);
    delete pending;
}

// GTK's chooser moves the focus to its location entry on the key that opens it ("/" or
// "~"), before the entry is realised; until the next frame realises it, the window hands
// what follows (that key's release, what is typed right after) to the unrealised entry,
// which drops each key with a critical. Realised first, the entry takes them.
gboolean realize_focus(GtkWidget* dialog, GdkEventKey*, gpointer) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (focus && gtk_widget_get_realized(dialog) && !gtk_widget_get_realized(focus)) {
        gtk_widget_realize(focus);
    }
    return FALSE;
}

// Makes the file chooser windows GTK shows over parent realise their focus before taking
// a key (there are none where a desktop portal shows the chooser), each once.
void watch_typing(GtkWindow* parent) {
    static const char* const kWatched = "qm-typing-watched";
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        GtkWindow* window = GTK_WINDOW(w->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_window_get_transient_for(window) == parent &&
            !g_object_get_data(G_OBJECT(window), kWatched)) {
            g_object_set_data(G_OBJECT(window), kWatched, window);
            g_signal_connect(window, "key-press-event", G_CALLBACK(realize_focus), nullptr);
            g_signal_connect(window, "key-release-event", G_CALLBACK(realize_focus), nullptr);
        }
    }
    g_list_free(windows);
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& filters) {
    if (!filters.is_array()) return;
    for (const auto& f : filters) {
        if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (f.contains("name") && f["name"].is_string()) {
            gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
        }
        for (const auto& ext : f["extensions"]) {
            if (ext.is_string()) {
                gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

}  // namespace

bool DialogPlugin::handle(PluginCall& call) {
    if (call.command != "open") return false;
    const nlohmann::json options = call.args.value("options", nlohmann::json::object());
    if (!options.is_object()) {
        call.responder->reject(std::string(
            "invalid args `options` for command `open`: invalid type: expected an object"));
        return true;
    }
    auto flag = [&](const char* key) {
        auto it = options.find(key);
        return it != options.end() && it->is_boolean() && it->get<bool>();
    };
    const bool directory = flag("directory");
    const bool multiple = flag("multiple");
    std::string title = options.value("title", nlohmann::json()).is_string()
                            ? options["title"].get<std::string>()
                            : std::string(directory ? "Klasör seç" : "Dosya seç");

    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), call.host->window,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    add_filters(GTK_FILE_CHOOSER(chooser), options.value("filters", nlohmann::json()));
    if (auto it = options.find("defaultPath"); it != options.end() && it->is_string()) {
        const std::string path = it->get<std::string>();
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path.c_str());
        } else {
            gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), path.c_str());
        }
    }
    auto* pending = new PendingDialog{chooser, call.responder, multiple};
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    watch_typing(call.host->window);
    return true;
}

}  // namespace qm::shell
