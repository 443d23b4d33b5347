// Signing in to the world over real MTProto: codes, cloud passwords proven by SRP, the
// authorisation of keys, migrations between DCs and authorisations carried to file DCs.

#include "mtproto/tl/api/auth/ExportedAuthorization.hpp"
#include "mtproto/tl/api/auth/SentCodeType.hpp"
#include "mtproto/tl/api/updates/State.hpp"
#include "mtproto/tl/api/updates/functions.hpp"
#include "support/test_accounts.hpp"
#include "tg-testserver/world_support.hpp"

namespace qm::test {
namespace {

class WorldLoginTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        alice_ = world_->add_account({.phone = kAlice, .first_name = "Alice", .dc = 2});
    }
    // Bob has a cloud password (its verifier takes a moment to compute).
    void add_bob() {
        bob_ = world_->add_account(
            {.phone = kBob, .first_name = "Bob", .password = "hunter2", .dc = 2});
    }
    UserId alice_ = 0;
    UserId bob_ = 0;
};

const tl::user* user_of(const Reply<tl::auth::Authorization>& reply) {
    if (!reply.ok()) return nullptr;
    const auto* authorization = reply.value->get_if<tl::auth::authorization>();
    return authorization == nullptr ? nullptr : authorization->user.get_if<tl::user>();
}

TEST_F(WorldLoginTest, ACodeSignsTheKeyInAndItsCallsNeedNoMore) {
    WorldClient client(*server_, 2);
    ASSERT_TRUE(client.started());
    EXPECT_EQ(client.call(tl::updates::getState{}).error_text(), "AUTH_KEY_UNREGISTERED");
    EXPECT_EQ(client.call(tl::updates::getState{}).error_code(), 401);

    auto sent = client.send_code(kAlice);
    ASSERT_TRUE(sent.ok()) << sent.error_text();
    const auto* code = sent.value->get_if<tl::auth::sentCode>();
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->type.is<tl::auth::sentCodeTypeApp>());
    const std::optional<std::string> login_code = world_->login_code(kAlice);
    ASSERT_TRUE(login_code.has_value());

    auto signed_in = client.call(tl::auth::signIn{.phone_number = kAlice,
                                                  .phone_code_hash = code->phone_code_hash,
                                                  .phone_code = *login_code});
    const tl::user* self = user_of(signed_in);
    ASSERT_NE(self, nullptr) << signed_in.error_text();
    EXPECT_TRUE(self->self);
    EXPECT_EQ(self->id, alice_);
    EXPECT_EQ(*self->first_name, "Alice");
    EXPECT_EQ(world_->signed_in(client.key_id()), alice_);
    EXPECT_TRUE(client.call(tl::updates::getState{}).ok());

    // The code was used up; logging out makes the key a stranger again.
    EXPECT_EQ(client
                  .call(tl::auth::signIn{.phone_number = kAlice,
                                         .phone_code_hash = code->phone_code_hash,
                                         .phone_code = *login_code})
                  .error_text(),
              "PHONE_CODE_EXPIRED");
    EXPECT_TRUE(client.call(tl::auth::logOut{}).ok());
    EXPECT_EQ(world_->signed_in(client.key_id()), std::nullopt);
    EXPECT_EQ(client.call(tl::updates::getState{}).error_text(), "AUTH_KEY_UNREGISTERED");
}

TEST_F(WorldLoginTest, AWrongCodeLeavesTheHashForTheRightOne) {
    WorldClient client(*server_, 2);
    auto sent = client.send_code(kAlice);
    ASSERT_TRUE(sent.ok());
    const std::string hash = sent.value->get_if<tl::auth::sentCode>()->phone_code_hash;
    const std::string right = *world_->login_code(kAlice);
    const std::string wrong = right == "11111" ? "22222" : "11111";

    auto refused = client.call(
        tl::auth::signIn{.phone_number = kAlice, .phone_code_hash = hash, .phone_code = wrong});
    EXPECT_EQ(refused.error_text(), "PHONE_CODE_INVALID");
    EXPECT_EQ(refused.error_code(), 400);
    EXPECT_EQ(world_->signed_in(client.key_id()), std::nullopt);
    auto accepted = client.call(
        tl::auth::signIn{.phone_number = kAlice, .phone_code_hash = hash, .phone_code = right});
    EXPECT_NE(user_of(accepted), nullptr) << accepted.error_text();
}

TEST_F(WorldLoginTest, CodesAreRefusedAsTelegramRefusesThem) {
    struct Case {
        const char* name;
        std::function<void(World&)> before_sign_in;
        bool request_again;  // a newer code request replaces the hash
        std::string phone_in_sign_in;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"expired", [](World& w) { w.expire_login_codes(); }, false, kAlice, "PHONE_CODE_EXPIRED"},
        {"replaced by a newer request", [](World&) {}, true, kAlice, "PHONE_CODE_EXPIRED"},
        {"another number's hash", [](World&) {}, false, "+905559999999", "PHONE_CODE_EXPIRED"},
        {"not a number", [](World&) {}, false, "+90-abc", "PHONE_NUMBER_INVALID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorldClient client(*server_, 2);
        auto sent = client.send_code(kAlice);
        ASSERT_TRUE(sent.ok());
        const std::string hash = sent.value->get_if<tl::auth::sentCode>()->phone_code_hash;
        const std::string code = *world_->login_code(kAlice);
        c.before_sign_in(*world_);
        if (c.request_again) {
            ASSERT_TRUE(client.send_code(kAlice).ok());
        }
        EXPECT_EQ(client
                      .call(tl::auth::signIn{.phone_number = c.phone_in_sign_in,
                                             .phone_code_hash = hash,
                                             .phone_code = code})
                      .error_text(),
                  c.expected);
    }
    WorldClient client(*server_, 2);
    EXPECT_EQ(client.send_code("12").error_text(), "PHONE_NUMBER_INVALID");
    EXPECT_EQ(client.call(tl::auth::sendCode{kAlice, 0, "", tl::codeSettings{}}).error_text(),
              "API_ID_INVALID");
}

TEST_F(WorldLoginTest, TheCloudPasswordIsCheckedBySrp) {
    add_bob();
    WorldClient client(*server_, 2);
    auto sent = client.send_code(kBob);
    ASSERT_TRUE(sent.ok());
    auto needs_password = client.call(tl::auth::signIn{
        .phone_number = kBob,
        .phone_code_hash = sent.value->get_if<tl::auth::sentCode>()->phone_code_hash,
        .phone_code = *world_->login_code(kBob)});
    EXPECT_EQ(needs_password.error_text(), "SESSION_PASSWORD_NEEDED");
    EXPECT_EQ(needs_password.error_code(), 401);
    EXPECT_EQ(world_->signed_in(client.key_id()), std::nullopt);

    EXPECT_EQ(client.check_password("hunter3").error_text(), "PASSWORD_HASH_INVALID");
    EXPECT_EQ(world_->signed_in(client.key_id()), std::nullopt);

    // A proof is good for one challenge: replaying an accepted srp_id is refused.
    auto settings = client.call(tl::account::getPassword{});
    ASSERT_TRUE(settings.ok());
    const auto& password = *settings.value->get_if<tl::account::password>();
    EXPECT_TRUE(password.has_password);
    const auto& algo =
        *password.current_algo
             ->get_if<tl::passwordKdfAlgoSHA256SHA256PBKDF2HMACSHA512iter100000SHA256ModPow>();
    auto proof =
        mtproto::crypto::srp_compute_check({algo.salt1, algo.salt2, algo.g, algo.p}, "hunter2",
                                           *password.srp_B, mtproto::crypto::system_random());
    ASSERT_TRUE(proof.ok());
    const tl::auth::checkPassword check{tl::inputCheckPasswordSRP{
        *password.srp_id, proof->a_public, tl::Bytes(proof->m1.begin(), proof->m1.end())}};
    const tl::user* self = user_of(client.call(check));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->id, bob_);
    EXPECT_EQ(world_->signed_in(client.key_id()), bob_);
    EXPECT_EQ(client.call(check).error_text(), "AUTH_KEY_UNREGISTERED");  // nothing pending
}

TEST_F(WorldLoginTest, AnUnknownNumberMustSignUp) {
    WorldClient client(*server_, 2);
    const std::string stranger = "+905551112233";
    auto sent = client.send_code(stranger);
    ASSERT_TRUE(sent.ok());
    EXPECT_TRUE(sent.value->get_if<tl::auth::sentCode>()->type.is<tl::auth::sentCodeTypeSms>());
    auto reply = client.call(tl::auth::signIn{
        .phone_number = stranger,
        .phone_code_hash = sent.value->get_if<tl::auth::sentCode>()->phone_code_hash,
        .phone_code = *world_->login_code(stranger)});
    ASSERT_TRUE(reply.ok()) << reply.error_text();
    EXPECT_TRUE(reply.value->is<tl::auth::authorizationSignUpRequired>());
    EXPECT_EQ(world_->signed_in(client.key_id()), std::nullopt);
}

TEST_F(WorldLoginTest, ANumberAtHomeOnAnotherDcIsSentThere) {
    const std::string carol = "+905550000004";
    const UserId carol_id = world_->add_account({.phone = carol, .first_name = "Carol", .dc = 4});
    WorldClient wrong(*server_, 2);
    auto migrate = wrong.send_code(carol);
    EXPECT_EQ(migrate.error_code(), 303);
    EXPECT_EQ(migrate.error_text(), "PHONE_MIGRATE_4");
    EXPECT_EQ(migrate.error->value, 4);

    auto client = signed_in(carol, 4);
    EXPECT_EQ(world_->signed_in(client->key_id()), carol_id);

    // When the account moves, its old key is sent after it.
    world_->move_account(carol_id, 1);
    auto moved = client->call(tl::updates::getState{});
    EXPECT_EQ(moved.error_code(), 303);
    EXPECT_EQ(moved.error_text(), "USER_MIGRATE_1");
}

TEST_F(WorldLoginTest, AnExportedAuthorizationSignsInAKeyOnAFileDc) {
    auto home = signed_in(kAlice);
    EXPECT_EQ(home->call(tl::auth::exportAuthorization{2}).error_text(), "DC_ID_INVALID");
    EXPECT_EQ(home->call(tl::auth::exportAuthorization{7}).error_text(), "DC_ID_INVALID");
    auto exported = home->call(tl::auth::exportAuthorization{4});
    ASSERT_TRUE(exported.ok()) << exported.error_text();
    const auto& token = *exported.value->get_if<tl::auth::exportedAuthorization>();

    WorldClient file_dc(*server_, 4);
    WorldClient other_dc(*server_, 1);
    EXPECT_EQ(other_dc.call(tl::auth::importAuthorization{token.id, token.bytes}).error_text(),
              "AUTH_BYTES_INVALID");
    auto imported = file_dc.call(tl::auth::importAuthorization{token.id, token.bytes});
    ASSERT_NE(user_of(imported), nullptr) << imported.error_text();
    EXPECT_EQ(world_->signed_in(file_dc.key_id()), alice_);
    // One use only.
    WorldClient again(*server_, 4);
    EXPECT_EQ(again.call(tl::auth::importAuthorization{token.id, token.bytes}).error_text(),
              "AUTH_BYTES_INVALID");
}

TEST_F(WorldLoginTest, RevokedAuthorizationsAnswer401) {
    auto client = signed_in(kAlice);
    EXPECT_TRUE(client->call(tl::updates::getState{}).ok());
    world_->revoke_authorizations(alice_);
    EXPECT_EQ(client->call(tl::updates::getState{}).error_text(), "AUTH_KEY_UNREGISTERED");
}

}  // namespace
}  // namespace qm::test
