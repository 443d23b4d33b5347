#pragma once
// The command dispatcher: matches a command name against the table of the 20
// commands and starts the command as a detached task on the runtime. The task decodes
// the arguments, runs the body and gives exactly one answer: the body's JSON, its
// error record, or the bridge's plain-text rejection of a bad argument. A body that
// throws answers an error record too ("INTERNAL:<what>"), so no call goes unanswered.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_state.hpp"
#include "runtime/invocation.hpp"
#include "runtime/runtime.hpp"

namespace qm::app {

class Dispatcher {
  public:
    // The runtime outlives the dispatcher and every task it starts. The state is shared
    // with every task, so it lives as long as any of them exists; it holds parts of the
    // runtime (sockets, timers), so no other owner may keep it past the runtime.
    Dispatcher(runtime::Runtime& runtime, std::shared_ptr<AppState> state)
        : runtime_(runtime), state_(std::move(state)) {}

    // Starts the named command and returns true, or returns false for a name that is
    // not a command (the bridge then rejects the call with runtime::command_not_found).
    // Does nothing else on the calling thread.
    bool dispatch_command(runtime::Invocation call);

    AppState& state() const { return *state_; }

  private:
    runtime::Runtime& runtime_;
    std::shared_ptr<AppState> state_;
};

// True when name is one of the commands.
bool is_command(std::string_view name);

}  // namespace qm::app
