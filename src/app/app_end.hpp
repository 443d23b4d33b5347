#pragma once
// The end of the application's work, when its window closes (or a test starts the
// application again): what the commands wait on outside the runtime ends at once, so
// that no command waits on the network, or keeps the state, past the runtime's end.

#include "app/app_state.hpp"
#include "runtime/runtime.hpp"

namespace qm::app {

// Every request to the back-end in flight fails now, and so does every later one; no
// Telegram client is made any more, and the live one ends its tasks, its waiting
// requests failing. Waits for the Telegram client's tasks, not for the commands, which
// go on with those failures until the runtime stops. Called from outside the runtime,
// while it runs, before it stops.
void end_outside_waits(runtime::Runtime& runtime, AppState& state);

}  // namespace qm::app
