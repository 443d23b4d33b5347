#include "shell/startup.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

namespace qm::shell {
namespace {

struct ContextJob {
    const std::function<config::AppContext()>* build;
    std::optional<config::AppContext> context;
    std::string failure;
};

void* context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    pthread_setname_np(pthread_self(), "qm-context");
    try {
        job->context.emplace((*job->build)());
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown failure";
    }
    return nullptr;
}

}  // namespace

void fatal_exit(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::exit(kFatalExitCode);
}

config::AppContext build_context_on_thread(const std::function<config::AppContext()>& build) {
    ContextJob job{&build, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_t thread;
    bool created = pthread_attr_init(&attr) == 0;
    created = created && pthread_attr_setstacksize(&attr, kContextThreadStack) == 0 &&
              pthread_create(&thread, &attr, context_thread, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!created) fatal_exit("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.context) {
        fatal_exit("error: the generated application context failed during its creation: " +
                   job.failure);
    }
    return std::move(*job.context);
}

void run_event_loop(const config::AppContext& context, ShellOptions options,
                    SingleInstance* instance) {
    // The program name is the window class the desktop entry matches, and names the
    // web view's data folders.
    g_set_prgname(context.package.package_name.c_str());
    g_set_application_name(context.package.name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        fatal_exit("error while running the application: cannot open the display");
    }
    options.on_closed = [] { gtk_main_quit(); };
    Shell shell(context, std::move(options));
    // "ready": the first turn of the loop creates the window and runs the setup hook.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto started = static_cast<Shell*>(data)->start();
            if (!started) fatal_exit("Failed to setup app: " + started.error());
            return G_SOURCE_REMOVE;
        },
        &shell, nullptr);
    if (instance) {
        instance->serve([&shell](const std::string& startup_id) {
            GtkWindow* window = shell.window();
            if (!window) return;
            // With the later start's id the desktop lets the window take the focus.
            if (!startup_id.empty()) gtk_window_set_startup_id(window, startup_id.c_str());
            gtk_window_present(window);
        });
    }
    gtk_main();
}

}  // namespace qm::shell
