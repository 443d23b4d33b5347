#pragma once
// The X server as another program sees it (test helper): the stacking of the
// toplevel windows, whose they are, and a pointer moved and pressed and keys typed as a
// user's hand would. Kept apart because Xlib's macros clash with the test framework's names.

#include <gtk/gtk.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace qm::shell::test {

using XWindowId = unsigned long;

// Lets the X server and then GTK handle everything asked so far.
void x_settle();
// The toplevel windows, bottom first.
std::vector<XWindowId> x_stacking();
// Whether upper is stacked above lower.
bool x_above(XWindowId upper, XWindowId lower);
// The viewable toplevel window of process pid (by its _NET_WM_PID), or 0.
XWindowId x_window_of(pid_t pid);
XWindowId x_id(GtkWidget* window);
// Pings the program that owns the window and waits for its answer: a program answers
// between two of its own tasks, so whatever it asked of the X server before (a window
// raised as it starts or is asked to come to the front) has been done by then. False
// when no answer comes within the limit.
bool x_ping(XWindowId window, std::chrono::milliseconds limit);
// The pointer, through the X server's test extension.
void x_move_pointer(int x, int y);
void x_press_button(bool down);
// Keys, through the same extension: each ASCII character's key, with Shift where the
// keyboard has the character on its second level, pressed and released one after
// another without waiting for the program to take them in between.
void x_type(const std::string& text);
// One key by its X name ("Return", "Escape"), pressed and released.
void x_key(const char* name);

}  // namespace qm::shell::test
