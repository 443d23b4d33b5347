#pragma once
// A user's hands on the window: key presses, clicks and wheel turns handed to GTK as
// the display server would deliver them, so the web view gets them through its own
// input handling (focus, the input method, hit testing), not as events a script made.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qm::e2e {

class UserInput {
  public:
    explicit UserInput(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {
        gtk_window_present(window_);
        gtk_widget_grab_focus(GTK_WIDGET(view_));
    }

    // One key, pressed and released with the given modifiers held.
    void key(guint keyval, GdkModifierType modifiers = GdkModifierType(0)) {
        send_key(GDK_KEY_PRESS, keyval, modifiers);
        send_key(GDK_KEY_RELEASE, keyval, modifiers);
    }

    // Each character of the UTF-8 text as its own key (with Shift where the keyboard
    // has the character on its second level).
    void type(const std::string& text) {
        for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
            key(gdk_unicode_to_keyval(g_utf8_get_char(p)));
        }
    }

    // A left click at a point of the page (CSS pixels of the view, which here are the
    // view's own pixels).
    void click(double x, double y) {
        send_motion(x, y);
        send_button(GDK_BUTTON_PRESS, x, y);
        send_button(GDK_BUTTON_RELEASE, x, y);
    }

    // Turns the wheel over a point: negative notches scroll up.
    void wheel(double x, double y, int notches) {
        send_motion(x, y);
        for (int i = 0; i < std::abs(notches); ++i) {
            GdkEvent* event = new_event(GDK_SCROLL, view_window());
            event->scroll.x = x;
            event->scroll.y = y;
            event->scroll.direction = notches < 0 ? GDK_SCROLL_UP : GDK_SCROLL_DOWN;
            gdk_event_set_device(event, pointer());
            deliver(event);
        }
    }

  private:
    GdkWindow* view_window() const { return gtk_widget_get_window(GTK_WIDGET(view_)); }
    GdkDisplay* display() const { return gtk_widget_get_display(GTK_WIDGET(view_)); }
    GdkDevice* pointer() const {
        return gdk_seat_get_pointer(gdk_display_get_default_seat(display()));
    }
    GdkDevice* keyboard() const {
        return gdk_seat_get_keyboard(gdk_display_get_default_seat(display()));
    }

    static GdkEvent* new_event(GdkEventType type, GdkWindow* window) {
        if (!window) throw std::runtime_error("the window is not realised");
        GdkEvent* event = gdk_event_new(type);
        event->any.window = GDK_WINDOW(g_object_ref(window));
        event->any.send_event = FALSE;
        return event;
    }

    static void deliver(GdkEvent* event) {
        gtk_main_do_event(event);
        gdk_event_free(event);
    }

    void send_key(GdkEventType type, guint keyval, GdkModifierType modifiers) {
        GdkEvent* event = new_event(type, gtk_widget_get_window(GTK_WIDGET(window_)));
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = modifiers;
        event->key.keyval = keyval;
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display()), keyval, &keys,
                                              &count) &&
            count > 0) {
            event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            event->key.group = static_cast<guint8>(keys[0].group);
            if (keys[0].level == 1) {
                event->key.state = GdkModifierType(event->key.state | GDK_SHIFT_MASK);
            }
        }
        g_free(keys);
        gdk_event_set_device(event, keyboard());
        deliver(event);
    }

    void send_motion(double x, double y) {
        GdkEvent* event = new_event(GDK_MOTION_NOTIFY, view_window());
        event->motion.x = x;
        event->motion.y = y;
        event->motion.time = GDK_CURRENT_TIME;
        gdk_event_set_device(event, pointer());
        deliver(event);
    }

    void send_button(GdkEventType type, double x, double y) {
        GdkEvent* event = new_event(type, view_window());
        event->button.x = x;
        event->button.y = y;
        event->button.button = 1;
        event->button.time = GDK_CURRENT_TIME;
        if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
        gdk_event_set_device(event, pointer());
        deliver(event);
    }

    GtkWindow* window_;
    WebKitWebView* view_;
};

}  // namespace qm::e2e
