#include "close_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

namespace qm::test {

bool close_window(pid_t group, const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    bool closed = false;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !closed; ++i) {
            // GTK's hidden client-leader window bears the same title and process id.
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display, children[i], &attributes) ||
                attributes.map_state != IsViewable) {
                continue;
            }
            char* name = nullptr;
            const bool titled = XFetchName(display, children[i], &name) && name && title == name;
            if (name) XFree(name);
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (!titled ||
                XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                                   &format, &items, &after, &data) != Success ||
                !data) {
                continue;
            }
            const auto pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
            XFree(data);
            if (::getpgid(pid) != group) continue;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(delete_window);
            event.xclient.data.l[1] = CurrentTime;
            closed = XSendEvent(display, children[i], False, NoEventMask, &event) != 0;
        }
        if (children) XFree(children);
    }
    XFlush(display);
    XCloseDisplay(display);
    return closed;
}

}  // namespace qm::test
