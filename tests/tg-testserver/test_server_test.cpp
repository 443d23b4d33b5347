// A client creates an auth key with the stand-in over real TCP on loopback and talks to it
// in an encrypted session: the config through invokeWithLayer + initConnection,
// containers and acknowledgements both ways, gzip_packed answers, pushed updates, and the
// stand-in's faults (new salts, dropped connections, garbage, corrupted packets).

#include "tg-testserver/test_server.hpp"

#include <gtest/gtest.h>

#include "mtproto/tl/api/Config.hpp"
#include "mtproto/tl/api/DcOption.hpp"
#include "mtproto/tl/api/NearestDc.hpp"
#include "mtproto/tl/api/SendMessageAction.hpp"
#include "mtproto/tl/api/Update.hpp"
#include "mtproto/tl/api/Updates.hpp"
#include "mtproto/tl/api/functions.hpp"
#include "mtproto/tl/api/help/functions.hpp"
#include "tg-testserver/coro_test.hpp"
#include "tg-testserver/test_client.hpp"

namespace qm::test {
namespace {

namespace tl = mtproto::tl;
using runtime::Task;
using tg_testserver::Answer;
using tg_testserver::CallContext;
using tg_testserver::RpcErrorReply;
using tg_testserver::TestServer;

template <class E>
const E* as(const protocol::SessionEvent& event) {
    return std::get_if<E>(&event);
}

auto get_config_call() {
    tl::initConnection<tl::help::getConfig> init;
    init.api_id = 12345;
    init.device_model = "Linux 64-bit";
    init.system_version = "6.1";
    init.app_version = "0.2.4";
    init.system_lang_code = "tr-TR";
    init.lang_code = "tr";
    return tl::invokeWithLayer<tl::initConnection<tl::help::getConfig>>{tl::LAYER, std::move(init)};
}

class StandInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tg_testserver::TestServerOptions options;
        options.dcs = {{1, 0}, {2, 0}, {4, 0}};
        server_ = std::make_unique<TestServer>(std::move(options));
        ASSERT_TRUE(server_->start().ok());
        // A small result unless the test asks for a big one.
        server_->handle<tl::help::getNearestDc>(
            [this](const tl::help::getNearestDc&,
                   CallContext& call) -> Answer<tl::help::getNearestDc> {
                last_layer_ = call.layer;
                return tl::NearestDc(tl::nearestDc{country_, call.dc_id, call.dc_id});
            });
    }
    // The handler uses the fixture's members: the server's thread ends before they go.
    void TearDown() override { server_->stop(); }

    TestClientOptions client_options(std::int32_t dc) {
        TestClientOptions options;
        options.port = server_->port(dc);
        options.dc_id = dc;
        return options;
    }

    std::unique_ptr<TestServer> server_;
    std::string country_ = "TR";
    std::int32_t last_layer_ = -1;
};

const std::string* country_of(const protocol::SessionEvent& event) {
    const auto* result = as<protocol::RpcResultEvent>(event);
    if (result == nullptr) return nullptr;
    const auto* dc = protocol::result_of<tl::help::getNearestDc>(*result);
    if (dc == nullptr || dc->get_if<tl::nearestDc>() == nullptr) return nullptr;
    return &dc->get_if<tl::nearestDc>()->country;
}

Task<void> config_through_layer_and_init_connection(TestServer& server, TestClientOptions options,
                                                    const std::int32_t& last_layer) {
    TestClient client(options);
    auto key = co_await client.start();
    CO_ASSERT_TRUE(key.ok());
    EXPECT_NEAR(std::chrono::duration<double>(key->time_offset).count(), 0, 2);

    auto answer = co_await client.call(get_config_call());
    CO_ASSERT_TRUE(answer.ok());
    const auto* result = as<protocol::RpcResultEvent>(*answer);
    CO_ASSERT_TRUE(result != nullptr);
    const tl::Config* config = protocol::result_of<decltype(get_config_call())>(*result);
    CO_ASSERT_TRUE(config != nullptr && config->get_if<tl::config>() != nullptr);
    const tl::config& c = *config->get_if<tl::config>();
    EXPECT_EQ(c.this_dc, 2);
    std::map<std::int32_t, std::int32_t> ports;
    for (const tl::DcOption& option : c.dc_options) {
        const auto* dc = option.get_if<tl::dcOption>();
        CO_ASSERT_TRUE(dc != nullptr);
        EXPECT_EQ(dc->ip_address, "127.0.0.1");
        ports[dc->id] = dc->port;
    }
    EXPECT_EQ(ports, (std::map<std::int32_t, std::int32_t>{
                         {1, server.port(1)}, {2, server.port(2)}, {4, server.port(4)}}));
    EXPECT_EQ(client.count<protocol::NewSessionEvent>(), 1u);

    // A second call carries the acknowledgement of the first answer in a container; the
    // layer stays known for calls that do not repeat it.
    auto second = co_await client.call(tl::help::getNearestDc{});
    CO_ASSERT_TRUE(second.ok());
    CO_ASSERT_TRUE(country_of(*second) != nullptr);
    EXPECT_EQ(last_layer, tl::LAYER);
    const auto stats = server.stats();
    EXPECT_EQ(stats.handshakes, 1u);
    EXPECT_GE(stats.messages.containers_received, 1u);
    EXPECT_GE(stats.messages.acks_received, 1u);
    EXPECT_GE(stats.messages.containers_sent, 1u);  // answers travel with the server's acks
    EXPECT_EQ(client.count<protocol::ReceiveErrorEvent>(), 0u);
}

TEST_F(StandInTest, ClientCreatesAKeyAndGetsTheConfigThroughLayerAndInitConnection) {
    run_coroutine(
        config_through_layer_and_init_connection(*server_, client_options(2), last_layer_));
}

Task<void> framing_round_trip(TestClientOptions options) {
    TestClient client(options);
    CO_ASSERT_TRUE((co_await client.start()).ok());
    auto answer = co_await client.call(tl::help::getNearestDc{});
    CO_ASSERT_TRUE(answer.ok());
    CO_ASSERT_TRUE(country_of(*answer) != nullptr);
    EXPECT_EQ(*country_of(*answer), "TR");
}

TEST_F(StandInTest, EveryFramingWorks) {
    using mtproto::transport::Framing;
    for (Framing framing :
         {Framing::Abridged, Framing::Intermediate, Framing::PaddedIntermediate}) {
        TestClientOptions options = client_options(1);
        options.framing = framing;
        run_coroutine(framing_round_trip(options));
    }
    EXPECT_EQ(server_->stats().handshakes, 3u);
}

Task<void> several_requests_in_one_container(TestClientOptions options) {
    TestClient client(options);
    CO_ASSERT_TRUE((co_await client.start()).ok());
    std::vector<protocol::RequestId> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(*client.session().invoke(tl::help::getNearestDc{}));
    std::size_t answered = 0;
    for (protocol::RequestId id : ids) {
        auto event = co_await client.wait_for(id);
        CO_ASSERT_TRUE(event.ok());
        if (country_of(*event) != nullptr) ++answered;
    }
    EXPECT_EQ(answered, ids.size());
}

TEST_F(StandInTest, SeveralRequestsTravelInOneContainer) {
    run_coroutine(several_requests_in_one_container(client_options(1)));
    EXPECT_EQ(server_->stats().messages.containers_received, 1u);
    EXPECT_EQ(server_->stats().calls, 5u);
}

Task<void> big_answer(TestClientOptions options, std::string expected) {
    TestClient client(options);
    CO_ASSERT_TRUE((co_await client.start()).ok());
    auto answer = co_await client.call(tl::help::getNearestDc{});
    CO_ASSERT_TRUE(answer.ok());
    CO_ASSERT_TRUE(country_of(*answer) != nullptr);
    EXPECT_EQ(*country_of(*answer), expected);
}

TEST_F(StandInTest, LargeAnswersTravelGzipPacked) {
    country_ = std::string(20000, 'x') + "TR";
    run_coroutine(big_answer(client_options(1), country_));
    EXPECT_EQ(server_->stats().messages.gzipped_answers, 1u);
}

Task<void> resend_after_new_salt(TestServer& server, TestClientOptions options) {
    TestClient client(options);
    CO_ASSERT_TRUE((co_await client.start()).ok());
    const std::int64_t first_salt = client.session().server_salt();
    server.change_salts();
    auto answer = co_await client.call(tl::help::getNearestDc{});
    CO_ASSERT_TRUE(answer.ok());
    EXPECT_NE(country_of(*answer), nullptr);
    EXPECT_EQ(client.count<protocol::SaltChangedEvent>(), 1u);
    EXPECT_NE(client.session().server_salt(), first_salt);
}

TEST_F(StandInTest, BadServerSaltIsAnsweredByResendingWithTheNewSalt) {
    run_coroutine(resend_after_new_salt(*server_, client_options(1)));
    EXPECT_EQ(server_->stats().messages.bad_salts_sent, 1u);
}

Task<void> resync_clock(TestClientOptions options, std::chrono::seconds skew) {
    // The key is made with a correct clock; the session then runs with a wrong one and no
    // known offset, as after restoring a stored key on a machine whose clock is off.
    TestClient keymaker(options);
    auto key = co_await keymaker.start();
    CO_ASSERT_TRUE(key.ok());

    options.clock = [skew] { return std::chrono::system_clock::now() + skew; };
    TestClient client(options);
    CO_ASSERT_TRUE((co_await client.connect()).ok());
    client.open_session({key->auth_key, key->server_salt, std::nullopt});
    auto answer = co_await client.call(tl::help::getNearestDc{});
    CO_ASSERT_TRUE(answer.ok());
    EXPECT_NE(country_of(*answer), nullptr);
    EXPECT_EQ(client.count<protocol::TimeCorrectedEvent>(), 1u);
    EXPECT_NEAR(std::chrono::duration<double>(client.session().clock().offset()).count(),
                -static_cast<double>(skew.count()), 2);
}

TEST_F(StandInTest, WrongClientClockIsCorrectedFromTheServersNotice) {
    for (auto skew : {std::chrono::seconds(3600), std::chrono::seconds(-7200)}) {
        run_coroutine(resync_clock(client_options(1), skew));
    }
    EXPECT_EQ(server_->stats().messages.bad_msg_notices_sent, 2u);
}

Task<void> pushed_update(TestServer& server, TestClientOptions options) {
    TestClient client(options);
    auto key = co_await client.start();
    CO_ASSERT_TRUE(key.ok());
    CO_ASSERT_TRUE((co_await client.call(tl::help::getNearestDc{})).ok());

    tl::updateUserTyping typing;
    typing.user_id = 42;
    typing.action = tl::sendMessageTypingAction{};
    EXPECT_EQ(server.push_update(tl::Updates(tl::updateShort{tl::Update(std::move(typing)), 1}),
                                 key->auth_key.id),
              1u);
    const tl::updateShort* update = nullptr;
    for (int i = 0; i < 4 && update == nullptr; ++i) {
        auto events = co_await client.receive();
        CO_ASSERT_TRUE(events.ok());
        for (const auto& event : *events) {
            if (const auto* u = as<protocol::UpdatesEvent>(event)) {
                update = u->updates.get_if<tl::updateShort>();
            }
        }
    }
    CO_ASSERT_TRUE(update != nullptr);
    const auto* pushed = update->update.get_if<tl::updateUserTyping>();
    CO_ASSERT_TRUE(pushed != nullptr);
    EXPECT_EQ(pushed->user_id, 42);
}

TEST_F(StandInTest, PushedUpdatesReachTheSession) {
    run_coroutine(pushed_update(*server_, client_options(4)));
    EXPECT_EQ(server_->stats().updates_pushed, 1u);
}

Task<void> resume_after_drop(TestServer& server, TestClientOptions options) {
    TestClient client(options);
    CO_ASSERT_TRUE((co_await client.start()).ok());
    server.drop_connection_on_next_call();
    const protocol::RequestId id = *client.session().invoke(tl::help::getNearestDc{});
    CO_ASSERT_TRUE((co_await client.flush()).ok());
    auto lost = co_await client.receive();
    CO_ASSERT_TRUE(!lost.ok());
    EXPECT_EQ(lost.error().kind, net::NetErrorKind::Closed);

    // Same key, same session, new connection: the unanswered request goes again.
    CO_ASSERT_TRUE((co_await client.connect()).ok());
    EXPECT_EQ(client.session().resend_unanswered(), std::vector<protocol::RequestId>{id});
    auto answer = co_await client.wait_for(id);
    CO_ASSERT_TRUE(answer.ok());
    EXPECT_NE(country_of(*answer), nullptr);
}

TEST_F(StandInTest, DroppedConnectionResumesTheSessionWithTheSameKey) {
    run_coroutine(resume_after_drop(*server_, client_options(1)));
    EXPECT_EQ(server_->stats().handshakes, 1u);
    EXPECT_EQ(server_->stats().sessions, 1u);
}

Task<void> garbage_and_corruption(TestServer& server, TestClientOptions options) {
    TestClient client(options);
    CO_ASSERT_TRUE((co_await client.start()).ok());

    server.answer_garbage();
    auto garbage = co_await client.call(tl::help::getNearestDc{});
    CO_ASSERT_TRUE(garbage.ok());
    const auto* failed = as<protocol::RequestFailedEvent>(*garbage);
    CO_ASSERT_TRUE(failed != nullptr);
    EXPECT_EQ(failed->error.kind, protocol::ProtocolErrorKind::ResultUndecodable);

    // A corrupted packet is refused whole; the request is still waiting and a resend
    // gets its answer.
    server.corrupt_next_packet();
    const protocol::RequestId id = *client.session().invoke(tl::help::getNearestDc{});
    CO_ASSERT_TRUE((co_await client.flush()).ok());
    auto refused = co_await client.receive();
    CO_ASSERT_TRUE(refused.ok() && refused->size() == 1);
    const auto* error = as<protocol::ReceiveErrorEvent>(refused->front());
    CO_ASSERT_TRUE(error != nullptr);
    EXPECT_EQ(error->error.kind, protocol::ProtocolErrorKind::IntegrityFailure);
    EXPECT_TRUE(client.session().is_pending(id));
    client.session().resend_unanswered();
    auto answer = co_await client.wait_for(id);
    CO_ASSERT_TRUE(answer.ok());
    EXPECT_NE(country_of(*answer), nullptr);
}

TEST_F(StandInTest, GarbageAnswersAndCorruptedPacketsAreRefused) {
    run_coroutine(garbage_and_corruption(*server_, client_options(2)));
}

Task<void> errors_and_missing_handlers(TestServer& server, TestClientOptions options) {
    server.handle<tl::help::getNearestDc>(
        [](const tl::help::getNearestDc&, CallContext&) -> Answer<tl::help::getNearestDc> {
            return RpcErrorReply{420, "FLOOD_WAIT_17"};
        });
    TestClient client(options);
    CO_ASSERT_TRUE((co_await client.start()).ok());
    auto flood = co_await client.call(tl::help::getNearestDc{});
    CO_ASSERT_TRUE(flood.ok());
    const auto* error = as<protocol::RpcErrorEvent>(*flood);
    CO_ASSERT_TRUE(error != nullptr);
    EXPECT_EQ(error->error.code, 420);
    EXPECT_EQ(error->error.name, "FLOOD_WAIT");
    EXPECT_EQ(error->error.value, 17);

    auto missing = co_await client.call(tl::help::getSupport{});
    CO_ASSERT_TRUE(missing.ok());
    const auto* not_handled = as<protocol::RpcErrorEvent>(*missing);
    CO_ASSERT_TRUE(not_handled != nullptr);
    EXPECT_EQ(not_handled->error.name, "METHOD_NOT_HANDLED");
}

TEST_F(StandInTest, HandlerErrorsAndUnhandledFunctionsAreRpcErrors) {
    run_coroutine(errors_and_missing_handlers(*server_, client_options(1)));
}

Task<void> key_of_another_dc(TestClientOptions dc1, TestClientOptions dc2) {
    TestClient first(dc1);
    auto key = co_await first.start();
    CO_ASSERT_TRUE(key.ok());

    TestClient second(dc2);
    CO_ASSERT_TRUE((co_await second.connect()).ok());
    second.open_session({key->auth_key, key->server_salt, key->time_offset});
    auto answer = co_await second.call(tl::help::getNearestDc{});
    CO_ASSERT_TRUE(!answer.ok());
    EXPECT_EQ(answer.error().kind, net::NetErrorKind::TransportError);
    EXPECT_EQ(answer.error().transport_code, -404);
}

TEST_F(StandInTest, KeysBelongToTheDcThatMadeThem) {
    run_coroutine(key_of_another_dc(client_options(1), client_options(2)));
}

Task<void> destroy_sessions(TestServer& server, TestClientOptions options) {
    TestClient client(options);
    auto key = co_await client.start();
    CO_ASSERT_TRUE(key.ok());
    CO_ASSERT_TRUE((co_await client.call(tl::help::getNearestDc{})).ok());
    const std::int64_t first = client.session().session_id();

    // A new session of the same key forgets the first one; the one asking and one that
    // never was are not there to forget.
    CO_ASSERT_TRUE((co_await client.connect()).ok());
    client.open_session({key->auth_key, key->server_salt, key->time_offset});
    const std::int64_t second = client.session().session_id();
    const std::int64_t never = first ^ second ^ 1;
    for (std::int64_t doomed : {first, second, never}) {
        CO_ASSERT_TRUE(client.session().invoke(tl::mt::destroy_session{doomed}).ok());
    }
    CO_ASSERT_TRUE((co_await client.flush()).ok());
    std::map<std::int64_t, std::uint32_t> answers;
    while (answers.size() < 3) {
        auto messages = co_await client.receive_raw();
        CO_ASSERT_TRUE(messages.ok());
        for (const ServerMessage& m : *messages) {
            if (m.id() == tl::mt::destroy_session_ok::ID) {
                answers[tl::read<tl::mt::destroy_session_ok>(m.body)->session_id] = m.id();
            } else if (m.id() == tl::mt::destroy_session_none::ID) {
                answers[tl::read<tl::mt::destroy_session_none>(m.body)->session_id] = m.id();
            }
        }
    }
    EXPECT_EQ(answers,
              (std::map<std::int64_t, std::uint32_t>{{first, tl::mt::destroy_session_ok::ID},
                                                     {second, tl::mt::destroy_session_none::ID},
                                                     {never, tl::mt::destroy_session_none::ID}}));
    EXPECT_EQ(server.stats().sessions, 1u);
}

TEST_F(StandInTest, DestroySessionForgetsAnotherSessionOfTheKey) {
    run_coroutine(destroy_sessions(*server_, client_options(2)));
}

// Reconnects with a new session each time, the clock moving on by `step` after each.
Task<void> reconnect_loop(TestClient& client, protocol::HandshakeResult key, int rounds,
                          std::chrono::seconds step, std::atomic<std::int64_t>& clock_shift) {
    for (int round = 0; round < rounds; ++round) {
        CO_ASSERT_TRUE((co_await client.connect()).ok());
        client.open_session({key.auth_key, key.server_salt, key.time_offset});
        CO_ASSERT_TRUE((co_await client.call(tl::help::getNearestDc{})).ok());
        clock_shift += step.count();
    }
}

Task<void> idle_sessions(TestServer& server, TestClientOptions options,
                         std::atomic<std::int64_t>& clock_shift) {
    TestClient client(options);
    auto key = co_await client.start();
    CO_ASSERT_TRUE(key.ok());
    // Sessions left less than ten minutes ago stay for their client to come back to...
    co_await reconnect_loop(client, *key, 5, std::chrono::minutes(1), clock_shift);
    EXPECT_EQ(server.stats().sessions, 5u);
    // ...and older ones go, so that a client reconnecting for ever does not fill the memory.
    co_await reconnect_loop(client, *key, 40, std::chrono::minutes(11), clock_shift);
    EXPECT_LE(server.stats().sessions, 2u);
}

TEST(StandInSessions, SessionsNoConnectionUsedForTenMinutesAreForgotten) {
    auto clock_shift = std::make_shared<std::atomic<std::int64_t>>(0);
    const auto clock = [clock_shift] {
        return std::chrono::system_clock::now() + std::chrono::seconds(clock_shift->load());
    };
    tg_testserver::TestServerOptions server_options;
    server_options.clock = clock;
    TestServer server(server_options);
    ASSERT_TRUE(server.start().ok());
    server.handle<tl::help::getNearestDc>(
        [](const tl::help::getNearestDc&, CallContext& call) -> Answer<tl::help::getNearestDc> {
            return tl::NearestDc(tl::nearestDc{"TR", call.dc_id, call.dc_id});
        });
    TestClientOptions options;
    options.port = server.port(1);
    options.clock = clock;
    run_coroutine(idle_sessions(server, options, *clock_shift));
}

}  // namespace
}  // namespace qm::test
