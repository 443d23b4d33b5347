#pragma once
// The file chooser window GTK shows for the dialog plugin when no desktop portal does
// (test helper).

#include <gtk/gtk.h>

namespace qm::shell::test {

// The file chooser window, shown or not; null when there is none.
inline GtkWindow* file_chooser_window() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* w = windows; w; w = w->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data)) found = GTK_WINDOW(w->data);
    }
    g_list_free(windows);
    return found;
}

}  // namespace qm::shell::test
