#pragma once
// What the world's tests share: a stand-in on loopback with a seeded world installed, and
// a client that talks to it over real TCP, one call at a time, without coroutines in the
// test bodies (each call runs the client's own io_context until it settles).

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <string>

#include "mtproto/crypto/srp.hpp"
#include "mtproto/tl/api/CodeSettings.hpp"
#include "mtproto/tl/api/InputCheckPasswordSRP.hpp"
#include "mtproto/tl/api/PasswordKdfAlgo.hpp"
#include "mtproto/tl/api/User.hpp"
#include "mtproto/tl/api/account/Password.hpp"
#include "mtproto/tl/api/account/functions.hpp"
#include "mtproto/tl/api/auth/Authorization.hpp"
#include "mtproto/tl/api/auth/SentCode.hpp"
#include "mtproto/tl/api/auth/functions.hpp"
#include "tg-testserver/test_client.hpp"
#include "tg-testserver/test_server.hpp"
#include "tg-testserver/world/world.hpp"

namespace qm::test {

namespace tl = mtproto::tl;
using tg_testserver::Fault;
using tg_testserver::Peer;
using tg_testserver::TestServer;
using tg_testserver::UserId;
using tg_testserver::World;

// The outcome of one call: the result, the server's error, or a failure of the exchange.
template <class R>
struct Reply {
    std::optional<R> value;
    std::optional<protocol::RpcError> error;
    std::string failure;

    bool ok() const { return value.has_value(); }
    // The rpc_error message ("FLOOD_WAIT_20"), or the failure text.
    std::string error_text() const { return error ? error->message : failure; }
    std::int32_t error_code() const { return error ? error->code : 0; }
};

class WorldClient {
  public:
    WorldClient(TestServer& server, std::int32_t dc) {
        TestClientOptions options;
        options.port = server.port(dc);
        options.dc_id = dc;
        client_ = std::make_unique<TestClient>(options);
        started_ = run(client_->start()).ok();
        if (started_) key_id_ = client_->session().auth_key().id;
    }

    bool started() const { return started_; }
    std::uint64_t key_id() const { return key_id_; }

    template <class F>
    Reply<typename F::Result> call(F request) {
        return reply_of<F>(run(client_->call(std::move(request))));
    }

    template <class F>
    static Reply<typename F::Result> reply_of(const net::NetResult<protocol::SessionEvent>& event) {
        Reply<typename F::Result> reply;
        if (!event) {
            reply.failure = event.error().message();
            return reply;
        }
        if (const auto* result = std::get_if<protocol::RpcResultEvent>(&*event)) {
            if (const auto* value = protocol::result_of<F>(*result))
                reply.value = *value;
            else
                reply.failure = "unexpected result type";
        } else if (const auto* error = std::get_if<protocol::RpcErrorEvent>(&*event)) {
            reply.error = error->error;
        } else {
            reply.failure = "request failed";
        }
        return reply;
    }

    // Sends a request without waiting for its answer (it goes out with the next call or
    // wait()).
    template <class F>
    protocol::RequestId invoke(F request) {
        return *client_->session().invoke(std::move(request));
    }
    bool pending(protocol::RequestId id) { return client_->session().is_pending(id); }
    // Waits for the answer to an invoked request.
    template <class F>
    Reply<typename F::Result> wait(protocol::RequestId id) {
        return reply_of<F>(run(client_->wait_for(id)));
    }
    // The connection is gone: a new one, on which the session sends its unanswered
    // requests again.
    bool reconnect() {
        if (!run(client_->connect()).ok()) return false;
        client_->session().resend_unanswered();
        return true;
    }

    // The next update the server pushed (waiting for it when none is there yet).
    std::optional<tl::Updates> next_update() {
        for (;;) {
            const auto& events = client_->events();
            for (; seen_ < events.size(); ++seen_) {
                if (const auto* u = std::get_if<protocol::UpdatesEvent>(&events[seen_])) {
                    ++seen_;
                    return u->updates;
                }
            }
            if (!run(receive_one()).ok()) return std::nullopt;
        }
    }

    // Signs in with the code the world sent and, when asked for it, the cloud password.
    Reply<tl::auth::Authorization> sign_in(World& world, const std::string& phone,
                                           const std::string& password = "") {
        auto sent = send_code(phone);
        if (!sent.ok()) return {std::nullopt, sent.error, sent.failure};
        const auto* code = sent.value->template get_if<tl::auth::sentCode>();
        auto signed_in = call(tl::auth::signIn{.phone_number = phone,
                                               .phone_code_hash = code->phone_code_hash,
                                               .phone_code = *world.login_code(phone)});
        if (signed_in.ok() || signed_in.error_text() != "SESSION_PASSWORD_NEEDED") return signed_in;
        return check_password(password);
    }

    Reply<tl::auth::SentCode> send_code(const std::string& phone) {
        return call(tl::auth::sendCode{phone, 12345, "0123456789abcdef", tl::codeSettings{}});
    }

    // account.getPassword, then auth.checkPassword with the SRP proof for `password`.
    Reply<tl::auth::Authorization> check_password(const std::string& password) {
        auto settings = call(tl::account::getPassword{});
        if (!settings.ok()) return {std::nullopt, settings.error, settings.failure};
        const auto& p = *settings.value->template get_if<tl::account::password>();
        const auto& algo = *p.current_algo->template get_if<
            tl::passwordKdfAlgoSHA256SHA256PBKDF2HMACSHA512iter100000SHA256ModPow>();
        auto proof =
            mtproto::crypto::srp_compute_check({algo.salt1, algo.salt2, algo.g, algo.p}, password,
                                               *p.srp_B, mtproto::crypto::system_random());
        if (!proof) return {std::nullopt, std::nullopt, "SRP computation failed"};
        return call(tl::auth::checkPassword{tl::inputCheckPasswordSRP{
            *p.srp_id, proof->a_public, tl::Bytes(proof->m1.begin(), proof->m1.end())}});
    }

  private:
    runtime::Task<net::NetResult<void>> receive_one() {
        auto events = co_await client_->receive();
        if (!events) co_return fail(events.error());
        co_return net::NetResult<void>{};
    }

    template <class T>
    T run(runtime::Task<T> task) {
        std::optional<T> out;
        io_.restart();
        boost::asio::co_spawn(io_, std::move(task), [&out](std::exception_ptr e, T value) {
            if (e) std::rethrow_exception(e);
            out = std::move(value);
        });
        io_.run();
        return std::move(*out);
    }

    boost::asio::io_context io_;
    std::unique_ptr<TestClient> client_;
    bool started_ = false;
    std::uint64_t key_id_ = 0;
    std::size_t seen_ = 0;
};

// A stand-in with DCs 1, 2 and 4 and a world installed in it; the world outlives it.
class WorldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tg_testserver::TestServerOptions options;
        options.dcs = {{1, 0}, {2, 0}, {4, 0}};
        server_ = std::make_unique<TestServer>(std::move(options));
        ASSERT_TRUE(server_->start().ok());
        world_ = std::make_unique<World>(world_options_);
        world_->install(*server_);
    }
    void TearDown() override { server_->stop(); }

    // A client on `dc` signed in to the account of `phone`.
    std::unique_ptr<WorldClient> signed_in(const std::string& phone, std::int32_t dc = 2,
                                           const std::string& password = "") {
        auto client = std::make_unique<WorldClient>(*server_, dc);
        EXPECT_TRUE(client->started());
        auto reply = client->sign_in(*world_, phone, password);
        EXPECT_TRUE(reply.ok()) << reply.error_text();
        return client;
    }

    tg_testserver::WorldOptions world_options_;  // fixtures may change it before SetUp
    std::unique_ptr<World> world_;
    std::unique_ptr<TestServer> server_;
};

// Alice's account signed in, and Bob, a user she writes to.
class AliceAndBobTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        alice_ = world_->add_account({.phone = kAlice, .first_name = "Alice"});
        bob_ = world_->add_user({.first_name = "Bob"});
        client_ = signed_in(kAlice);
    }

    static inline const std::string kAlice = "+905550000001";
    UserId alice_ = 0;
    UserId bob_ = 0;
    std::unique_ptr<WorldClient> client_;
};

}  // namespace qm::test
