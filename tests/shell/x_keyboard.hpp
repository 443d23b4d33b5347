#pragma once
// Keys typed through the X server's test extension, as a user's fingers (or a tool that
// types for them) press them: each character's key, with Shift where the keyboard has
// the character on its second level (test helper).

#include <string>

namespace qm::shell::test {

// Presses and releases each ASCII character's key, one after another, without waiting
// for the program to take them in between.
void x_type(const std::string& text);
// One key by its X name ("Return", "Escape"), pressed and released.
void x_key(const char* name);

}  // namespace qm::shell::test
