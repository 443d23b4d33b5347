#include "telegram/login_commands.hpp"

#include <variant>

#include "backend/requests.hpp"
#include "telegram/ensure_client.hpp"
#include "telegram/map_tg_error.hpp"

namespace qm::telegram {

namespace client = mtproto::client;
using nlohmann::ordered_json;

namespace {

ordered_json status(bool logged_in, const std::optional<std::string>& phone) {
    ordered_json out = ordered_json::object();
    out["loggedIn"] = logged_in;
    out["phone"] = phone ? ordered_json(*phone) : nullptr;
    return out;
}

app::CommandResult telegram_error(std::string code) {
    return fail(app::AppError::telegram(std::move(code)));
}

// Keeps the first handle the page hands over; a poisoned slot keeps none.
void store_event_target(TelegramState& state, std::shared_ptr<runtime::EventSink> app) {
    auto slot = state.event_target.lock();
    if (slot && !**slot) **slot = std::move(app);
}

}  // namespace

ordered_json write_login_step(std::string_view step) {
    ordered_json out = ordered_json::object();
    out["step"] = step;
    return out;
}

runtime::Task<app::CommandResult> tg_status(TelegramAccess access,
                                            std::shared_ptr<runtime::EventSink> app) {
    store_event_target(access.telegram, std::move(app));
    auto ready = co_await prepare_client(access);
    if (!ready) co_return status(false, std::nullopt);
    auto slot = co_await access.telegram.session.lock();
    if (!slot->has_value()) co_return status(false, std::nullopt);
    co_return status((*slot)->logged_in, (*slot)->phone);
}

runtime::Task<app::CommandResult> tg_start_login(TelegramAccess access, std::string phone) {
    auto ready = co_await prepare_client(access);
    if (!ready) co_return fail(std::move(ready).error());
    auto session = co_await lock_session(access.telegram, Needs::Client);
    if (!session) co_return fail(std::move(session).error());

    const auto client = (*session)->client;
    auto token =
        co_await client->request_login_code(phone, (*session)->api_hash, session->pauses());
    if (!session->holds_session()) co_return telegram_error("NO_CLIENT");
    if (!token) co_return fail(map_tg_error(token.error()));
    (*session)->login_token = std::move(*token);
    (*session)->phone = std::move(phone);
    co_return ordered_json(nullptr);
}

runtime::Task<app::CommandResult> tg_submit_code(TelegramState& state, std::string code) {
    auto session = co_await lock_session(state, Needs::Client);
    if (!session) co_return fail(std::move(session).error());
    if (!(*session)->login_token) co_return telegram_error("NO_LOGIN_TOKEN");

    const auto client = (*session)->client;
    client::SignInOutcome outcome =
        co_await client->sign_in(*(*session)->login_token, std::move(code), session->pauses());
    if (!session->holds_session()) co_return telegram_error("NO_CLIENT");
    if (std::holds_alternative<client::SignedIn>(outcome)) {
        (*session)->login_token.reset();
        (*session)->logged_in = true;
        co_return write_login_step("done");
    }
    if (auto* needed = std::get_if<client::PasswordNeeded>(&outcome)) {
        (*session)->login_token.reset();
        (*session)->password_token = std::move(needed->token);
        co_return write_login_step("password");
    }
    if (std::holds_alternative<client::InvalidCode>(outcome)) {
        co_return telegram_error("PHONE_CODE_INVALID");
    }
    if (const auto* error = std::get_if<client::InvocationError>(&outcome)) {
        co_return fail(map_tg_error(*error));
    }
    co_return telegram_error("SIGN_IN_FAILED");
}

runtime::Task<app::CommandResult> tg_submit_2fa(TelegramState& state, std::string password) {
    auto session = co_await lock_session(state, Needs::Client);
    if (!session) co_return fail(std::move(session).error());
    // Every attempt uses the token up, whatever its outcome.
    std::optional<client::PasswordToken> token = std::exchange((*session)->password_token, {});
    if (!token) co_return telegram_error("NO_PASSWORD_TOKEN");

    const auto client = (*session)->client;
    client::PasswordOutcome outcome =
        co_await client->check_password(std::move(*token), std::move(password), session->pauses());
    if (!session->holds_session()) co_return telegram_error("NO_CLIENT");
    if (std::holds_alternative<client::SignedIn>(outcome)) {
        (*session)->logged_in = true;
        co_return write_login_step("done");
    }
    if (std::holds_alternative<client::PasswordRejected>(outcome)) {
        co_return telegram_error("PASSWORD_INVALID");
    }
    co_return fail(map_tg_error(std::get<client::InvocationError>(outcome)));
}

runtime::Task<app::CommandResult> tg_logout(TelegramState& state) {
    auto session = co_await lock_session(state, Needs::Client);
    if (!session) co_return ordered_json(nullptr);
    // Logged out or not (offline, a key already refused), the session goes.
    const auto client = (*session)->client;
    (void)co_await client->log_out(session->pauses());
    // Another logout during a pause took the session already.
    if (!session->holds_session()) co_return ordered_json(nullptr);
    // Nothing of the old client may write the session file or emit events from here on.
    co_await end_session_tasks(**session);
    (*session)->store->reset_session();
    session->drop();
    co_return ordered_json(nullptr);
}

}  // namespace qm::telegram
