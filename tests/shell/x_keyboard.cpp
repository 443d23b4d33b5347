#include "x_keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <stdexcept>

namespace qm::shell::test {
namespace {

Display* keyboard_display() {
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

void press(KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(keyboard_display(), symbol);
    if (code == 0) throw std::runtime_error("no key types " + std::string(XKeysymToString(symbol)));
    const bool shifted = XkbKeycodeToKeysym(keyboard_display(), code, 0, 0) != symbol;
    const KeyCode shift = XKeysymToKeycode(keyboard_display(), XK_Shift_L);
    if (shifted) XTestFakeKeyEvent(keyboard_display(), shift, True, CurrentTime);
    XTestFakeKeyEvent(keyboard_display(), code, True, CurrentTime);
    XTestFakeKeyEvent(keyboard_display(), code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(keyboard_display(), shift, False, CurrentTime);
}

}  // namespace

void x_type(const std::string& text) {
    // Latin-1 characters have the key symbols of their own codes.
    for (const char c : text) press(static_cast<unsigned char>(c));
    XFlush(keyboard_display());
}

void x_key(const char* name) {
    press(XStringToKeysym(name));
    XFlush(keyboard_display());
}

}  // namespace qm::shell::test
