#pragma once
// Process start-up around the shell: the context thread, the event loop and the
// fatal start-up failures (all of them end the process; there is no partial start).

#include <cstddef>
#include <functional>
#include <string_view>

#include "config/app_context.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"

namespace qm::shell {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr int kFatalExitCode = 101;

// Writes the message to standard error and ends the process with kFatalExitCode.
[[noreturn]] void fatal_exit(std::string_view message);

// Runs build on a dedicated thread ("qm-context") with an 8 MiB stack and waits for
// it. Ends the process when the thread cannot be created or build fails.
config::AppContext build_context_on_thread(const std::function<config::AppContext()>& build);

// Initialises GTK, creates the shell and runs the event loop; on "ready" the window
// "main" is created and the setup hook runs. Returns when the window was closed.
// instance, when given, is the lock this process holds: every later start of the
// application brings the window to the front.
void run_event_loop(const config::AppContext& context, ShellOptions options,
                    SingleInstance* instance = nullptr);

}  // namespace qm::shell
