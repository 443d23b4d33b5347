// The login operations against the stand-in's world: codes, cloud passwords proven by SRP,
// sign-up, phone migration, the completion of a sign-in in the storage, the probe of an
// unauthorised key, logout, and requests routed to a file's DC.

#include <gtest/gtest.h>

#include "client_fixture.hpp"
#include "mtproto/crypto/message_crypto.hpp"
#include "mtproto/tl/api/Document.hpp"
#include "mtproto/tl/api/InputFileLocation.hpp"
#include "mtproto/tl/api/MessageMedia.hpp"
#include "mtproto/tl/api/PasswordKdfAlgo.hpp"
#include "mtproto/tl/api/account/functions.hpp"
#include "mtproto/tl/api/auth/functions.hpp"
#include "mtproto/tl/api/updates/State.hpp"
#include "mtproto/tl/api/updates/functions.hpp"
#include "mtproto/tl/api/upload/File.hpp"
#include "mtproto/tl/api/upload/functions.hpp"
#include "support/test_accounts.hpp"
#include "tg-testserver/world/world.hpp"

namespace qm::test {
namespace {

using tg_testserver::Fault;
using tg_testserver::UserId;
using tg_testserver::World;

const std::string kCarol = "+905550000004";  // home DC 4
const std::string kNobody = "+905559999999";
const std::string kPassword = "gizli şifre";

class LoginTest : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        world_.install(*server_);
        alice_ = world_.add_account({.phone = kAlice, .first_name = "Alice", .dc = 2});
        bob_ = world_.add_account(
            {.phone = kBob, .first_name = "Bob", .password = kPassword, .dc = 2});
        carol_ = world_.add_account({.phone = kCarol, .first_name = "Carol", .dc = 4});
        client_ = start_client();
    }

    client::LoginToken code_for(const std::string& phone) {
        auto token = run(client_->request_login_code(phone, "api-hash"));
        EXPECT_TRUE(token.ok()) << token.error().display();
        return token.ok() ? *token : client::LoginToken{};
    }
    std::string code(const std::string& phone) { return world_.login_code(phone).value_or(""); }
    // A code request, then the sign-in with the code the world sent.
    client::SignInOutcome sign_in(const std::string& phone) {
        const client::LoginToken token = code_for(phone);
        return run(client_->sign_in(token, code(phone)));
    }

    // The account the stand-in thinks the client's key on `dc` is signed in to.
    std::optional<UserId> signed_in_on(std::int32_t dc) {
        auto option = storage_->get_dc_option(dc);
        if (!option.ok() || !option->has_value() || !(*option)->auth_key) return std::nullopt;
        return world_.signed_in(mtproto::crypto::auth_key_id(*(*option)->auth_key));
    }

    storage::PeerInfo self_record(const tl::User& user) {
        const auto* u = user.get_if<tl::user>();
        return storage::PeerInfo(storage::PeerInfo::User{u->id, *u->access_hash, false, true});
    }

    World world_;
    UserId alice_ = 0;
    UserId bob_ = 0;
    UserId carol_ = 0;
    std::shared_ptr<client::Client> client_;
};

template <class T, class V>
const T* as(const V& outcome) {
    return std::get_if<T>(&outcome);
}

TEST_F(LoginTest, SignInByCodeCompletesInTheStorage) {
    // Unauthorised, the probe answers 401 at once: not a failure worth a retry.
    auto probe = run(client_->invoke(tl::updates::getState{}));
    ASSERT_FALSE(probe.ok());
    ASSERT_NE(probe.error().rpc(), nullptr);
    EXPECT_EQ(probe.error().rpc()->code, 401);
    EXPECT_EQ(probe.error().rpc()->name, "AUTH_KEY_UNREGISTERED");
    EXPECT_EQ(world_.calls<tl::updates::getState>(), 1u);
    EXPECT_TRUE(sleeps().empty());

    const client::LoginToken token = code_for(kAlice);
    EXPECT_EQ(token.phone, kAlice);
    EXPECT_FALSE(token.phone_code_hash.empty());
    auto outcome = run(client_->sign_in(token, code(kAlice)));
    const auto* done = as<client::SignedIn>(outcome);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->user.get_if<tl::user>()->id, alice_);
    EXPECT_EQ(signed_in_on(2), alice_);

    // The account is its own peer, and the update state fetched at sign-in is stored whole.
    EXPECT_EQ(storage_->get_peer(alice_)->value(), self_record(done->user));
    const storage::UpdatesState stored = storage_->get_updates_state().value();
    EXPECT_EQ(stored.pts, world_.pts(alice_));
    EXPECT_EQ(stored.seq, world_.seq(alice_));
    EXPECT_EQ(stored.date, world_.now());
    EXPECT_EQ(world_.calls<tl::updates::getState>(), 2u);
    EXPECT_TRUE(run(client_->invoke(tl::updates::getState{})).ok());

    // Logging out leaves the key unauthorised again.
    ASSERT_TRUE(run(client_->log_out()).ok());
    EXPECT_EQ(signed_in_on(2), std::nullopt);
    auto after = run(client_->invoke(tl::updates::getState{}));
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().rpc()->code, 401);
}

TEST_F(LoginTest, WrongCodeThenTheRightOneWithTheSameToken) {
    const client::LoginToken token = code_for(kAlice);
    const std::string right = code(kAlice);
    auto wrong = run(client_->sign_in(token, right == "11111" ? "22222" : "11111"));
    const auto* invalid = as<client::InvalidCode>(wrong);
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->error.name, "PHONE_CODE_INVALID");
    EXPECT_EQ(signed_in_on(2), std::nullopt);

    auto outcome = run(client_->sign_in(token, right));
    ASSERT_NE(as<client::SignedIn>(outcome), nullptr);
    EXPECT_EQ(signed_in_on(2), alice_);
}

TEST_F(LoginTest, CodeThenCloudPassword) {
    auto needed = sign_in(kBob);
    const auto* password = as<client::PasswordNeeded>(needed);
    ASSERT_NE(password, nullptr);
    EXPECT_TRUE(password->token.password.get_if<tl::account::password>()->has_password);

    auto rejected = run(client_->check_password(password->token, "yanlış"));
    EXPECT_NE(as<client::PasswordRejected>(rejected), nullptr);
    EXPECT_EQ(signed_in_on(2), std::nullopt);

    // A new code and the right password.
    auto again = sign_in(kBob);
    ASSERT_NE(as<client::PasswordNeeded>(again), nullptr);
    auto outcome =
        run(client_->check_password(as<client::PasswordNeeded>(again)->token, kPassword));
    const auto* done = as<client::SignedIn>(outcome);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(signed_in_on(2), bob_);
    EXPECT_EQ(storage_->get_peer(bob_)->value(), self_record(done->user));
}

TEST_F(LoginTest, PasswordSettingsFailingTheSafetyCheckAreFetchedAgain) {
    auto needed = sign_in(kBob);
    ASSERT_NE(as<client::PasswordNeeded>(needed), nullptr);
    const auto fetched = world_.calls<tl::account::getPassword>();

    // The token's prime is no longer a safe prime (as if tampered with).
    tl::account::password settings =
        *as<client::PasswordNeeded>(needed)->token.password.get_if<tl::account::password>();
    using Algo = tl::passwordKdfAlgoSHA256SHA256PBKDF2HMACSHA512iter100000SHA256ModPow;
    Algo algo = *settings.current_algo->get_if<Algo>();
    algo.p.back() ^= 0x02;
    settings.current_algo = tl::PasswordKdfAlgo(algo);

    auto outcome = run(
        client_->check_password(client::PasswordToken{tl::account::Password(settings)}, kPassword));
    ASSERT_NE(as<client::SignedIn>(outcome), nullptr);
    EXPECT_EQ(world_.calls<tl::account::getPassword>(), fetched + 1);
    EXPECT_EQ(signed_in_on(2), bob_);
}

TEST_F(LoginTest, UnknownNumberMustSignUp) {
    auto outcome = sign_in(kNobody);
    EXPECT_NE(as<client::SignUpRequired>(outcome), nullptr);
    EXPECT_EQ(signed_in_on(2), std::nullopt);
}

TEST_F(LoginTest, PhoneMigrationMovesTheHomeDc) {
    const client::LoginToken token = code_for(kCarol);
    EXPECT_EQ(storage_->get_home_dc().value(), 4);
    EXPECT_EQ(world_.calls<tl::auth::sendCode>(), 2u);  // refused on DC 2, repeated on DC 4

    auto outcome = run(client_->sign_in(token, code(kCarol)));
    ASSERT_NE(as<client::SignedIn>(outcome), nullptr);
    EXPECT_EQ(signed_in_on(4), carol_);
    EXPECT_EQ(signed_in_on(2), std::nullopt);
    EXPECT_TRUE(run(client_->invoke(tl::updates::getState{})).ok());
}

TEST_F(LoginTest, CompletionToleratesAFailedStateButNotAFailedStorage) {
    // updates.getState fails at sign-in: still signed in, no update state stored.
    world_.inject<tl::updates::getState>(Fault::error(500, "INTERNAL_SERVER_ERROR"));
    auto outcome = sign_in(kAlice);
    ASSERT_NE(as<client::SignedIn>(outcome), nullptr);
    EXPECT_EQ(storage_->get_updates_state().value(), storage::UpdatesState{});
    EXPECT_TRUE(storage_->get_peer(alice_)->has_value());

    // The storage refuses the account: the sign-in fails.
    ASSERT_TRUE(run(client_->log_out()).ok());
    const client::LoginToken token = code_for(kAlice);
    storage_->fail_writes(true);
    auto failed = run(client_->sign_in(token, code(kAlice)));
    const auto* error = as<client::InvocationError>(failed);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->is(client::FailureKind::Storage)) << error->display();
}

TEST_F(LoginTest, FileRequestsGoToTheFilesDcWithAnExportedAuthorization) {
    // The storage does not know DC 4: its address comes from help.getConfig.
    storage::SessionState state = seeded_state();
    state.dc_options.erase(4);
    storage_ = std::make_shared<TestStorage>(std::move(state));
    client_ = start_client(storage_);
    ASSERT_NE(as<client::SignedIn>(sign_in(kAlice)), nullptr);
    const auto content = tg_testserver::Content::generated(100000, 3);
    const auto media = world_.document_media({.content = content, .dc = 4});
    const auto& document =
        *media.get_if<tl::messageMediaDocument>()->document->get_if<tl::document>();
    const tl::upload::getFile request{
        .location = tl::inputDocumentFileLocation{document.id, document.access_hash,
                                                  document.file_reference, ""},
        .offset = 0,
        .limit = 64 * 1024};

    // Asked on the home DC: FILE_MIGRATE_4 sends it to DC 4, authorised there first.
    auto first = run(client_->invoke(request));
    ASSERT_TRUE(first.ok()) << first.error().display();
    const auto& bytes = first->get_if<tl::upload::file>()->bytes;
    const auto expected = content.read(0, 64 * 1024);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(storage_->get_home_dc().value(), 2);
    EXPECT_EQ(signed_in_on(4), alice_);
    EXPECT_EQ(client_->pool_stats().config_lookups, 1u);
    EXPECT_EQ(storage_->get_dc_option(4)->value().ipv4, loopback_option(4, server_->port(4)).ipv4);

    // Straight to DC 4 now: the authorisation is not exported again.
    auto second = run(client_->invoke_on_dc(4, request));
    ASSERT_TRUE(second.ok()) << second.error().display();
    EXPECT_EQ(world_.calls<tl::auth::exportAuthorization>(), 1u);
    EXPECT_EQ(world_.calls<tl::auth::importAuthorization>(), 1u);
    EXPECT_EQ(world_.calls<tl::upload::getFile>(), 3u);
}

}  // namespace
}  // namespace qm::test
