// The login operations of Client.

#include "mtproto/client/client.hpp"
#include "mtproto/crypto/dh.hpp"
#include "mtproto/crypto/srp.hpp"
#include "mtproto/tl/api/CodeSettings.hpp"
#include "mtproto/tl/api/InputCheckPasswordSRP.hpp"
#include "mtproto/tl/api/PasswordKdfAlgo.hpp"
#include "mtproto/tl/api/account/functions.hpp"
#include "mtproto/tl/api/auth/Authorization.hpp"
#include "mtproto/tl/api/auth/LoggedOut.hpp"
#include "mtproto/tl/api/auth/SentCode.hpp"
#include "mtproto/tl/api/auth/functions.hpp"
#include "mtproto/tl/api/updates/State.hpp"
#include "mtproto/tl/api/updates/functions.hpp"

namespace qm::mtproto::client {
namespace {

using SrpAlgo = tl::passwordKdfAlgoSHA256SHA256PBKDF2HMACSHA512iter100000SHA256ModPow;

InvocationError unsupported(std::string text) {
    return Failure{FailureKind::Unsupported, std::move(text)};
}

// What the SRP proof needs from the password settings.
struct SrpInput {
    crypto::SrpAlgorithm algorithm;
    tl::Bytes srp_b;
    std::int64_t srp_id = 0;
};

InvokeResult<SrpInput> srp_input(const PasswordToken& token) {
    const auto* settings = token.password.get_if<tl::account::password>();
    if (settings == nullptr || !settings->has_password || !settings->current_algo ||
        !settings->srp_B || !settings->srp_id) {
        return fail(unsupported("the account has no cloud password to check"));
    }
    const auto* algo = settings->current_algo->get_if<SrpAlgo>();
    if (algo == nullptr) {
        return fail(unsupported("the account's password uses an unknown algorithm"));
    }
    return SrpInput{crypto::SrpAlgorithm{algo->salt1, algo->salt2, algo->g, algo->p},
                    *settings->srp_B, *settings->srp_id};
}

bool passes_safety_check(const SrpInput& input) {
    return crypto::check_dh_prime_and_generator(input.algorithm.p, input.algorithm.g).ok();
}

}  // namespace

runtime::Task<InvokeResult<LoginToken>> Client::request_login_code(std::string phone,
                                                                   std::string api_hash,
                                                                   runtime::Sleeper* pauses) {
    tl::auth::sendCode request;
    request.phone_number = phone;
    request.api_id = api_id();
    request.api_hash = std::move(api_hash);
    request.settings = tl::codeSettings{};
    auto sent = co_await invoke(std::move(request), pauses);
    if (!sent) co_return fail(std::move(sent).error());
    if (const auto* code = sent->get_if<tl::auth::sentCode>()) {
        co_return LoginToken{std::move(phone), code->phone_code_hash};
    }
    // Signed in at once, or a payment demanded: nothing the login can go on with.
    co_return fail(
        unsupported("unexpected answer to the code request: " + std::string(sent->name())));
}

runtime::Task<SignInOutcome> Client::sign_in(LoginToken token, std::string code,
                                             runtime::Sleeper* pauses) {
    tl::auth::signIn request;
    request.phone_number = std::move(token.phone);
    request.phone_code_hash = std::move(token.phone_code_hash);
    request.phone_code = std::move(code);
    auto answer = co_await invoke(std::move(request), pauses);
    if (!answer) {
        InvocationError error = std::move(answer).error();
        if (error.is("SESSION_PASSWORD_NEEDED")) {
            auto password = co_await fetch_password(pauses);
            if (!password) co_return std::move(password).error();
            co_return PasswordNeeded{std::move(*password)};
        }
        if (const RpcError* rpc = error.rpc(); rpc && rpc->name.starts_with("PHONE_CODE_")) {
            co_return InvalidCode{*rpc};
        }
        co_return error;
    }
    if (answer->is<tl::auth::authorizationSignUpRequired>()) co_return SignUpRequired{};
    auto done = co_await complete_sign_in(std::move(*answer), pauses);
    if (!done) co_return std::move(done).error();
    co_return std::move(*done);
}

runtime::Task<PasswordOutcome> Client::check_password(PasswordToken token, std::string password,
                                                      runtime::Sleeper* pauses) {
    auto input = srp_input(token);
    if (!input) co_return std::move(input).error();
    if (!passes_safety_check(*input)) {
        // Settings that fail the check may be stale or tampered with: ask again once.
        auto fresh = co_await fetch_password(pauses);
        if (!fresh) co_return std::move(fresh).error();
        input = srp_input(*fresh);
        if (!input) co_return std::move(input).error();
        if (!passes_safety_check(*input)) {
            co_return unsupported("the account's password settings fail the safety check");
        }
    }
    auto proof = crypto::srp_compute_check(input->algorithm, password, input->srp_b,
                                           crypto::system_random());
    if (!proof) {
        co_return unsupported("the password proof cannot be computed: " +
                              std::string(crypto::describe(proof.error())));
    }
    tl::auth::checkPassword request;
    request.password = tl::inputCheckPasswordSRP{input->srp_id, std::move(proof->a_public),
                                                 tl::Bytes(proof->m1.begin(), proof->m1.end())};
    auto answer = co_await invoke(std::move(request), pauses);
    if (!answer) {
        InvocationError error = std::move(answer).error();
        if (error.is("PASSWORD_HASH_INVALID")) co_return PasswordRejected{};
        co_return error;
    }
    if (answer->is<tl::auth::authorizationSignUpRequired>()) {
        co_return unsupported("the account must be signed up first");
    }
    auto done = co_await complete_sign_in(std::move(*answer), pauses);
    if (!done) co_return std::move(done).error();
    co_return std::move(*done);
}

runtime::Task<InvokeResult<PasswordToken>> Client::fetch_password(runtime::Sleeper* pauses) {
    auto settings = co_await invoke(tl::account::getPassword{}, pauses);
    if (!settings) co_return fail(std::move(settings).error());
    co_return PasswordToken{std::move(*settings)};
}

runtime::Task<InvokeResult<SignedIn>> Client::complete_sign_in(
    tl::auth::Authorization authorization, runtime::Sleeper* pauses) {
    const auto* signed_in = authorization.get_if<tl::auth::authorization>();
    const tl::user* user = signed_in ? signed_in->user.get_if<tl::user>() : nullptr;
    if (user == nullptr) co_return fail(unsupported("the sign-in named no user"));

    // The update state is only worth storing when it could be fetched.
    auto state = co_await invoke(tl::updates::getState{}, pauses);

    storage::PeerInfo::User self{user->id, std::nullopt, user->bot, true};
    if (user->access_hash) self.auth = *user->access_hash;
    if (auto stored = storage().store_peer(self); !stored) {
        co_return fail(InvocationError::from(stored.error()));
    }
    if (state) {
        if (const auto* s = state->get_if<tl::updates::state>()) {
            storage::UpdatesState whole{s->pts, s->qts, s->date, s->seq, {}};
            auto applied =
                storage().apply_update_state(storage::UpdateStateChange::Whole{std::move(whole)});
            if (!applied) {
                co_return fail(InvocationError::from(applied.error()));
            }
        }
    }
    co_return SignedIn{signed_in->user};
}

runtime::Task<InvokeResult<void>> Client::log_out(runtime::Sleeper* pauses) {
    auto answer = co_await invoke(tl::auth::logOut{}, pauses);
    if (!answer) co_return fail(std::move(answer).error());
    co_return InvokeResult<void>{};
}

}  // namespace qm::mtproto::client
