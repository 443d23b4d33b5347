/*
 * Drives and inspects the X server under GTK in tests. It reads the root window's stacking order,
 * finds a program's viewable window by _NET_WM_PID, pings a window over a separate connection, and
 * fakes pointer and key input through XTest. Every helper but x_ping works on GDK's default
 * display, so GDK must already be open on X. x_settle syncs with the server and then drains GLib's
 * main context, so GTK handles the events that fake input caused.
 */
#include "x_desktop.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <poll.h>

#include <algorithm>
#include <stdexcept>

namespace qm::shell::test {
namespace {

Display* display() {
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// Types one key symbol. Shift is held around it when the key's first symbol (group 0, level 0) is
// a different one; for example, 'A' shares its key with 'a'.
void press(KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display(), symbol);
    if (code == 0) throw std::runtime_error("no key types " + std::string(XKeysymToString(symbol)));
    const bool shifted = XkbKeycodeToKeysym(display(), code, 0, 0) != symbol;
    const KeyCode shift = XKeysymToKeycode(display(), XK_Shift_L);
    if (shifted) XTestFakeKeyEvent(display(), shift, True, CurrentTime);
    XTestFakeKeyEvent(display(), code, True, CurrentTime);
    XTestFakeKeyEvent(display(), code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(display(), shift, False, CurrentTime);
}

}  // namespace

void x_settle() {
    // XSync waits until the server has handled every request. Each pending GLib event is then
    // dispatched without blocking.
    XSync(display(), False);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

std::vector<XWindowId> x_stacking() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // XQueryTree lists the root's children in stacking order, bottom-most first, so a later index
    // is higher on screen.
    XQueryTree(display(), DefaultRootWindow(display()), &root, &parent, &children, &count);
    std::vector<XWindowId> out(children, children + count);
    if (children) XFree(children);
    return out;
}

bool x_above(XWindowId upper, XWindowId lower) {
    const auto order = x_stacking();
    const auto u = std::find(order.begin(), order.end(), upper);
    const auto l = std::find(order.begin(), order.end(), lower);
    // False when either window is not a direct child of the root.
    return u != order.end() && l != order.end() && u > l;
}

XWindowId x_window_of(pid_t pid) {
    const Atom wm_pid = XInternAtom(display(), "_NET_WM_PID", False);
    // Windows of other programs may go at any moment; asking about one that has gone is
    // an error to ignore, not a reason to end.
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    XWindowId found = 0;
    for (XWindowId w : x_stacking()) {
        XWindowAttributes attributes;
        // Only windows that are mapped and viewable count.
        if (!XGetWindowAttributes(display(), w, &attributes) ||
            attributes.map_state != IsViewable) {
            continue;
        }
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        // Reads one 32-bit CARDINAL. Xlib hands format-32 items back as longs, hence the unsigned
        // long read.
        if (XGetWindowProperty(display(), w, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &left, &data) != Success ||
            !data) {
            continue;
        }
        const bool match = items == 1 && *reinterpret_cast<unsigned long*>(data) ==
                                             static_cast<unsigned long>(pid);
        XFree(data);
        if (match) {
            found = w;
            break;
        }
    }
    gdk_x11_display_error_trap_pop_ignored(gdk);
    return found;
}

XWindowId x_id(GtkWidget* window) {
    return gdk_x11_window_get_xid(gtk_widget_get_window(window));
}

bool x_ping(XWindowId window, std::chrono::milliseconds limit) {
    // A connection of its own, so that GTK does not take the answer off the queue.
    Display* own = XOpenDisplay(DisplayString(display()));
    if (!own) return false;
    const Window root = DefaultRootWindow(own);
    const Atom protocols = XInternAtom(own, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(own, "_NET_WM_PING", False);
    // The answer goes to whoever listens on the root window.
    XSelectInput(own, root, SubstructureNotifyMask);
    // A count kept for the whole process gives each ping its own id, so an answer to an earlier,
    // timed-out ping is not taken for this one.
    static long pings = 0;
    const long id = ++pings;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    // _NET_WM_PING layout: l[0] is the ping atom, l[1] the timestamp slot (used here for the id),
    // and l[2] the window.
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = id;
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(own, window, False, NoEventMask, &event);
    XFlush(own);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool answered = false;
    while (!answered) {
        // Queued events are read first, then poll waits on the connection's socket for the time
        // left. A passed deadline ends the loop unanswered.
        while (!answered && XPending(own)) {
            XEvent got;
            XNextEvent(own, &got);
            answered = got.type == ClientMessage && got.xclient.message_type == protocols &&
                       got.xclient.data.l[0] == static_cast<long>(ping) &&
                       got.xclient.data.l[1] == id;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (answered || left.count() <= 0) break;
        pollfd readable{ConnectionNumber(own), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left.count()));
    }
    XCloseDisplay(own);
    return answered;
}

void x_move_pointer(int x, int y) {
    // Screen -1 means the screen the pointer is on.
    XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
}

void x_press_button(bool down) {
    // Button 1 only, pressed or released.
    XTestFakeButtonEvent(display(), 1, down ? True : False, CurrentTime);
}

void x_type(const std::string& text) {
    // Latin-1 characters have the key symbols of their own codes.
    for (const char c : text) press(static_cast<unsigned char>(c));
    XFlush(display());
}

void x_key(const char* name) {
    // name is an X key symbol name, such as Return.
    press(XStringToKeysym(name));
    XFlush(display());
}

}  // namespace qm::shell::test
