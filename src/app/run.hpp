#pragma once
// The process's entry: configures the shell (plugins, setup hook, dispatcher), builds
// the application context on its own thread and hands the main thread to the event
// loop for the rest of the process's life.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/setup_app.hpp"
#include "config/app_context.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace qm::app {

// What the shell's hooks share: the runtime the commands run on, and the dispatcher,
// which exists once the setup hook has built the state. The shell that uses it goes
// first.
struct AppRuntime {
    AppRuntime() = default;
    // Ends the application's work, then lets go of the state; the runtime goes last.
    ~AppRuntime();
    AppRuntime(const AppRuntime&) = delete;
    AppRuntime& operator=(const AppRuntime&) = delete;

    // Ends the application's work: what the commands wait on outside the runtime ends
    // (end_outside_waits), then the runtime stops. Commands still suspended are never
    // resumed; they go with the runtime, and the state with the last of them. Idempotent.
    void end();

    runtime::Runtime runtime;
    std::unique_ptr<Dispatcher> dispatcher;
};

// The shell's configuration: the plugins opener, dialog, updater and process (in this
// order), setup_app as the setup hook, dispatch_command as the dispatcher, and the end
// of the application's work as the teardown hook. executable is what a restart starts;
// setup is what the hook hands setup_app (the identifier always comes from the
// application context).
shell::ShellOptions application_shell_options(AppRuntime& app, std::string executable,
                                              SetupOptions setup = {});

// Where the lock that keeps the application to one running copy lives: beside the
// Telegram session file, which two copies would otherwise write over each other.
std::filesystem::path instance_lock_path();

// The process around the shell. A start while another copy runs (with the same data
// folder) brings that copy's window to the front and ends here; so does, with a failure,
// a start that cannot make sure that no other copy runs. Otherwise configure
// makes the shell's options, the context is built on its own thread and the event loop
// runs; when the window closes, the process ends. Never returns.
[[noreturn]] void run_shell_process(const std::function<shell::ShellOptions()>& configure,
                                    const std::function<config::AppContext()>& build_context);

// The application: run_shell_process with its own shell options and context.
[[noreturn]] void run();

}  // namespace qm::app
