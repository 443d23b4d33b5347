#pragma once
// The login, status and logout commands.
//
//   tg_status            → {"loggedIn":bool,"phone":string|null}; never fails. Stores the
//                          page's event handle first (once), then connects.
//   tg_start_login phone → null; asks Telegram for a login code ("NO_CLIENT", or the
//                          mapped Telegram error).
//   tg_submit_code code  → {"step":"done"|"password"}; "NO_CLIENT", "NO_LOGIN_TOKEN",
//                          "PHONE_CODE_INVALID", "SIGN_IN_FAILED" (the number has no
//                          account), or the mapped Telegram error. The login token
//                          survives every failure.
//   tg_submit_2fa pass   → {"step":"done"}; "NO_CLIENT", "NO_PASSWORD_TOKEN",
//                          "PASSWORD_INVALID", or the mapped Telegram error. Every
//                          attempt uses the password token up.
//   tg_logout            → null; never fails. Logs out at Telegram (whatever the
//                          outcome), ends the session's tasks, forgets the stored state,
//                          deletes the session file and drops the session.
//
// The login steps and the logout hold the session lock across their whole Telegram
// exchange, but for the pauses of its requests (a flood wait the client sleeps out): a
// logout in such a pause leaves a step "NO_CLIENT". The status command holds the lock only
// to read two values.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "errors/app_error.hpp"
#include "runtime/invocation.hpp"
#include "telegram/prologue.hpp"

namespace qm::telegram {

// {"step":<step>}
nlohmann::ordered_json write_login_step(std::string_view step);

runtime::Task<app::CommandResult> tg_status(TelegramAccess access,
                                            std::shared_ptr<runtime::EventSink> app);
runtime::Task<app::CommandResult> tg_start_login(TelegramAccess access, std::string phone);
runtime::Task<app::CommandResult> tg_submit_code(TelegramState& state, std::string code);
runtime::Task<app::CommandResult> tg_submit_2fa(TelegramState& state, std::string password);
runtime::Task<app::CommandResult> tg_logout(TelegramState& state);

}  // namespace qm::telegram
