#pragma once
// Closing a window of another process on the X display (test helper).

#include <sys/types.h>

#include <string>

namespace qm::test {

// Closes the top-level window titled title of a process of group as a window manager
// does when the user clicks its close button: with a WM_DELETE_WINDOW message. False
// when there is no such window.
bool close_window(pid_t group, const std::string& title);

}  // namespace qm::test
