#pragma once
// How one command call runs inside its task: decode the arguments declared for the
// command, run its body, answer once. The command table (dispatcher.cpp) instantiates
// run_command once per command.
//
// A body is a function `Task<CommandResult> body(AppState&, <argument values>...)`
// whose parameters follow the argument list: Text → std::string, Flag → bool,
// OptU32 → std::optional<std::uint32_t>, TextList → std::vector<std::string>,
// AppHandle → std::shared_ptr<runtime::EventSink>, … A body that works on files takes
// the runtime first, for its blocking pool: `body(runtime::Runtime&, AppState&, …)`.

#include <exception>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/app_state.hpp"
#include "app/command_args.hpp"
#include "errors/app_error.hpp"
#include "runtime/invocation.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace qm::app {

// Hands the one answer to the responder; a failing responder is not asked twice.
void answer(runtime::Responder& responder, CommandResult result);
void reject_plain(runtime::Responder& responder, std::string text);
CommandResult internal_failure(const char* what);

// The task holds the state for as long as it exists, so that whatever the state's
// other owners do, nothing the command reaches is freed while it can still run.
template <auto Body, class... Args>
runtime::Task<void> run_command(runtime::Runtime& runtime, std::shared_ptr<AppState> state,
                                runtime::Invocation call) {
    CommandResult result = fail(AppError::other("INTERNAL:no answer"));
    try {
        auto decoded = args::decode_args<Args...>(call);
        if (!decoded) {
            reject_plain(*call.responder, std::move(decoded).error());
            co_return;
        }
        // The values stay in this frame while the body runs, so a body may take them
        // by reference.
        auto& values = decoded.value();
        result = co_await std::apply(
            [&runtime, &state = *state](auto&... value) {
                if constexpr (std::is_invocable_v<decltype(Body), runtime::Runtime&, AppState&,
                                                  decltype(std::move(value))...>) {
                    return Body(runtime, state, std::move(value)...);
                } else {
                    return Body(state, std::move(value)...);
                }
            },
            values);
    } catch (const std::exception& e) {
        result = internal_failure(e.what());
    } catch (...) {
        result = internal_failure("unknown exception");
    }
    answer(*call.responder, std::move(result));
}

}  // namespace qm::app
