#pragma once
// The desktop shell: the window "main" with its web view showing the embedded
// front-end, the page bridge, the plugins and the state manager.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "runtime/invocation.hpp"
#include "shell/bridge.hpp"
#include "shell/plugin.hpp"
#include "shell/state_manager.hpp"
#include "util/result.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace qm::shell {

// What the setup hook receives: the configuration, the state manager and the
// application handle through which native code emits events to the page.
class AppHandle {
  public:
    AppHandle(const config::AppContext& context, std::shared_ptr<runtime::EventSink> events)
        : context_(context), events_(std::move(events)) {}
    const config::AppContext& config() const { return context_; }
    StateManager& state() { return state_; }
    std::shared_ptr<runtime::EventSink> events() const { return events_; }

  private:
    const config::AppContext& context_;
    StateManager state_;
    std::shared_ptr<runtime::EventSink> events_;
};

using SetupHook = std::function<Result<void, std::string>(AppHandle&)>;

struct ShellOptions {
    CommandDispatcher dispatcher;
    SetupHook setup;
    // Called first when the shell is destroyed, whether or not setup ran: the application
    // ends its work there, while the shell still holds its state.
    std::function<void()> teardown;
    // Registered in this order, after the shell's own "app" and "event".
    std::vector<std::unique_ptr<Plugin>> plugins;
    // No persistent web-view profile (for tests).
    bool ephemeral = false;
    // Called when the window has been closed.
    std::function<void()> on_closed;
};

class Shell {
  public:
    // context must outlive the shell. GTK must be initialised.
    Shell(const config::AppContext& context, ShellOptions options);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // The event loop is ready: creates the window "main", which starts loading the
    // start page, then runs the setup hook. Commands are handled only after it
    // succeeded. The error text of a failed setup.
    Result<void, std::string> start();

    GtkWindow* window() const;
    WebKitWebView* web_view() const;
    AppHandle& app();
    Bridge& bridge();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm::shell
