#include "app/run.hpp"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/app_end.hpp"
#include "config/app_context.hpp"
#include "config/embedded_assets.hpp"
#include "shell/plugins/dialog_plugin.hpp"
#include "shell/plugins/opener_plugin.hpp"
#include "shell/plugins/process_plugin.hpp"
#include "shell/plugins/updater_plugin.hpp"
#include "shell/startup.hpp"
#include "telegram/session_store.hpp"

namespace qm::app {

AppRuntime::~AppRuntime() {
    end();
    dispatcher.reset();
}

void AppRuntime::end() {
    if (dispatcher && runtime.running()) end_outside_waits(runtime, dispatcher->state());
    runtime.shutdown();
}

shell::ShellOptions application_shell_options(AppRuntime& app, std::string executable,
                                              SetupOptions setup) {
    shell::ShellOptions options;
    options.plugins.push_back(std::make_unique<shell::OpenerPlugin>());
    options.plugins.push_back(std::make_unique<shell::DialogPlugin>());
    options.plugins.push_back(std::make_unique<shell::UpdaterPlugin>());
    options.plugins.push_back(std::make_unique<shell::ProcessPlugin>(
        [executable = std::move(executable)] { return shell::restart_by_exec(executable); }));

    options.setup = [&app, setup = std::move(setup)](
                        shell::AppHandle& handle) mutable -> Result<void, std::string> {
        setup.app_identifier = handle.config().identity.identifier;
        auto state = setup_app(std::move(setup));
        if (!state) return fail(state.error().message);
        std::shared_ptr<AppState> shared = std::move(state).value();
        handle.state().manage(shared);
        app.dispatcher = std::make_unique<Dispatcher>(app.runtime, std::move(shared));
        return {};
    };
    // The shell holds every call until the setup hook has finished, so the
    // dispatcher exists by the time a command arrives.
    options.dispatcher = [&app](runtime::Invocation call) {
        return app.dispatcher && app.dispatcher->dispatch_command(std::move(call));
    };
    options.teardown = [&app] { app.end(); };
    return options;
}

std::filesystem::path instance_lock_path() {
    return telegram::session_file_path().parent_path() / "instance.lock";
}

void run_shell_process(const std::function<shell::ShellOptions()>& configure,
                       const std::function<config::AppContext()>& build_context) {
    // First, before a display or a thread is opened: a second copy only hands over.
    auto claimed = shell::SingleInstance::claim(instance_lock_path());
    if (!claimed) {
        std::fprintf(stderr, "quellmar-pc: %s\n", claimed.error().c_str());
        std::exit(1);
    }
    std::unique_ptr<shell::SingleInstance> instance = std::move(*claimed);
    if (!instance) std::exit(0);
    shell::ShellOptions options = configure();
    const config::AppContext context = shell::build_context_on_thread(build_context);
    shell::run_event_loop(context, std::move(options), instance.get());
    // The window is closed and the shell has ended the application's work. Nothing is
    // saved at exit (every persistent write happens when its data changes), and commands
    // still running were not waited for.
    std::fflush(nullptr);
    std::_Exit(0);
}

void run() {
#ifdef M_ARENA_MAX
    // glibc gives each thread that allocates a heap of its own, up to eight per processor;
    // every worker thread's heap kept the freed memory of the answers it built (chat
    // lists, photos, histories). Two heaps for the whole process keep the messenger about
    // 3 MiB smaller with chat photos of usual size, 12 MiB with large ones
    // (bench/window/memory_startup.py). Set before any thread starts.
    mallopt(M_ARENA_MAX, 2);
#endif
    std::unique_ptr<AppRuntime> app;
    run_shell_process(
        [&app] {
            const std::string executable = shell::running_executable_path();
            app = std::make_unique<AppRuntime>();
            return application_shell_options(*app, executable);
        },
        [] { return config::build_app_context(config::embedded_assets()); });
}

}  // namespace qm::app
