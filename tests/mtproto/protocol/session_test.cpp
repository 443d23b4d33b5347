// The client's encrypted session against a scripted server end: requests and answers,
// acknowledgements, containers, gzip_packed, the server's notices and every kind of
// incoming message the session must refuse.

#include "mtproto/protocol/session.hpp"

#include <gtest/gtest.h>

#include "mtproto/protocol/protocol_test_support.hpp"
#include "mtproto/tl/api/NearestDc.hpp"
#include "mtproto/tl/api/Updates.hpp"
#include "mtproto/tl/api/help/functions.hpp"

namespace qm::mtproto::protocol {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using testing::ClientMessage;

const Time kNow = Time{} + seconds(1'750'000'000);
constexpr std::int64_t kSalt = 0x1122334455667788;

template <class E>
std::vector<E> events_of(const std::vector<SessionEvent>& events) {
    std::vector<E> out;
    for (const SessionEvent& e : events) {
        if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
    }
    return out;
}

template <class T>
std::vector<std::int64_t> ids_in(const ClientMessage& m) {
    auto value = tl::read<T>(m.body);
    EXPECT_TRUE(value.ok());
    return value->msg_ids;
}

tl::Bytes nearest_dc_answer(const std::string& country) {
    return testing::tl_bytes(tl::NearestDc(tl::nearestDc{country, 2, 3}));
}

class SessionTest : public ::testing::Test {
  protected:
    explicit SessionTest(std::optional<Nanoseconds> offset = Nanoseconds(0),
                         SessionOptions options = {})
        : session_(SessionParams{key_, kSalt, offset}, random_, options),
          server_(key_, session_.session_id(), kNow) {
        server_.salt = kSalt;
    }

    RequestId invoke() {
        auto id = session_.invoke(tl::help::getNearestDc{});
        EXPECT_TRUE(id.ok());
        return *id;
    }

    std::vector<ClientMessage> sent() {
        auto packets = session_.take_outgoing(now_);
        EXPECT_TRUE(packets.ok());
        return server_.open_all(*packets);
    }

    std::vector<SessionEvent> receive(Bytes packet) { return session_.receive(packet, now_); }

    Bytes answer(std::int64_t req_msg_id, const tl::Bytes& result) {
        return server_.seal(server_.rpc_result(req_msg_id, result), 1);
    }

    const std::string* country_in(const std::vector<SessionEvent>& events, RequestId id) {
        for (const auto& r : events_of<RpcResultEvent>(events)) {
            if (r.request != id) continue;
            const tl::NearestDc* dc = result_of<tl::help::getNearestDc>(r);
            if (dc == nullptr || dc->get_if<tl::nearestDc>() == nullptr) return nullptr;
            return &dc->get_if<tl::nearestDc>()->country;
        }
        return nullptr;
    }

    AuthKeyData key_ = testing::test_auth_key();
    crypto::testing::TestRandom random_{5};
    Time now_ = kNow;
    Session session_;
    testing::FakeServer server_;
};

TEST_F(SessionTest, RequestGoesOutAndItsAnswerIsDecodedWithItsResultType) {
    const RequestId id = invoke();
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].msg_id % 4, 0);
    EXPECT_EQ(out[0].seq_no, 1);  // the first content-related message
    EXPECT_EQ(out[0].salt, kSalt);
    EXPECT_EQ(out[0].body, testing::tl_bytes(tl::help::getNearestDc{}));
    EXPECT_TRUE(sent().empty());

    const auto events = receive(answer(out[0].msg_id, nearest_dc_answer("TR")));
    ASSERT_NE(country_in(events, id), nullptr);
    EXPECT_EQ(*country_in(events, id), "TR");
    EXPECT_FALSE(session_.is_pending(id));
}

TEST_F(SessionTest, RpcErrorArrivesWithItsNumberSplitOff) {
    const RequestId id = invoke();
    const auto out = sent();
    const auto events =
        receive(answer(out[0].msg_id, testing::tl_bytes(tl::mt::rpc_error{420, "FLOOD_WAIT_17"})));
    const auto errors = events_of<RpcErrorEvent>(events);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].request, id);
    EXPECT_EQ(errors[0].error.code, 420);
    EXPECT_EQ(errors[0].error.name, "FLOOD_WAIT");
    EXPECT_EQ(errors[0].error.value, 17);
}

TEST_F(SessionTest, ContentRelatedServerMessagesAreAcknowledgedInBatches) {
    const RequestId first = invoke();
    const auto out = sent();
    const std::int64_t answer_id = server_.next_id(true);
    receive(server_.seal(server_.rpc_result(out[0].msg_id, nearest_dc_answer("TR")), 1, answer_id));
    // One acknowledgement waiting: not worth a message of its own yet.
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(session_.ack_deadline().has_value());

    // The next request carries it, both in one container.
    invoke();
    const auto batch = sent();
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].outer_msg_id, batch[1].outer_msg_id);
    EXPECT_GT(batch[0].outer_msg_id, batch[1].msg_id);
    EXPECT_EQ(batch[0].id(), tl::mt::msgs_ack::ID);
    EXPECT_EQ(batch[0].seq_no % 2, 0);
    EXPECT_EQ(ids_in<tl::mt::msgs_ack>(batch[0]), std::vector<std::int64_t>{answer_id});
    EXPECT_EQ(batch[1].seq_no, 3);
    EXPECT_FALSE(session_.ack_deadline().has_value());
    (void)first;

    // Without other traffic, an acknowledgement goes alone once it waited long enough...
    receive(server_.seal_tl(tl::Updates(tl::updatesTooLong{}), 1));
    EXPECT_TRUE(sent().empty());
    now_ += seconds(5);
    const auto alone = sent();
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].id(), tl::mt::msgs_ack::ID);

    // ...or once enough are waiting. Service messages (even seq_no) are not acknowledged.
    receive(server_.seal_tl(tl::mt::msgs_ack{{}}, 0));
    for (int i = 0; i < 15; ++i) receive(server_.seal_tl(tl::Updates(tl::updatesTooLong{}), 1));
    EXPECT_TRUE(sent().empty());
    receive(server_.seal_tl(tl::Updates(tl::updatesTooLong{}), 1));
    const auto many = sent();
    ASSERT_EQ(many.size(), 1u);
    EXPECT_EQ(ids_in<tl::mt::msgs_ack>(many[0]).size(), 16u);
}

TEST_F(SessionTest, ServerContainerIsUnpackedAndItsPartsHandled) {
    const RequestId a = invoke();
    const RequestId b = invoke();
    const auto out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NE(out[0].outer_msg_id, out[0].msg_id);  // sent as one container

    tl::mt::msg_container container;
    const std::int64_t ack_id = server_.next_id(false);
    const std::int64_t result_a = server_.next_id(true);
    const std::int64_t update_id = server_.next_id(false);
    const std::int64_t result_b = server_.next_id(true);
    container.messages = {
        {ack_id, 0, testing::tl_bytes(tl::mt::msgs_ack{{out[0].msg_id, out[1].msg_id}})},
        {result_a, 1, server_.rpc_result(out[0].msg_id, nearest_dc_answer("A"))},
        {update_id, 1, testing::tl_bytes(tl::Updates(tl::updatesTooLong{}))},
        // gzip_packed answers are inflated on the way.
        {result_b, 1, server_.rpc_result(out[1].msg_id, tl::pack_gzip(nearest_dc_answer("B")))},
    };
    const auto events = receive(server_.seal_tl(container, 2));
    ASSERT_NE(country_in(events, a), nullptr);
    EXPECT_EQ(*country_in(events, a), "A");
    ASSERT_NE(country_in(events, b), nullptr);
    EXPECT_EQ(*country_in(events, b), "B");
    ASSERT_EQ(events_of<UpdatesEvent>(events).size(), 1u);
    EXPECT_TRUE(events_of<UpdatesEvent>(events)[0].updates.is<tl::updatesTooLong>());
    EXPECT_TRUE(events_of<ReceiveErrorEvent>(events).empty());

    invoke();
    const auto next = sent();
    ASSERT_EQ(next[0].id(), tl::mt::msgs_ack::ID);
    EXPECT_EQ(ids_in<tl::mt::msgs_ack>(next[0]),
              (std::vector<std::int64_t>{result_a, update_id, result_b}));
}

TEST_F(SessionTest, ServerAcknowledgementMarksRequestsReceived) {
    const RequestId a = invoke();
    const RequestId b = invoke();
    const auto out = sent();
    receive(server_.seal_tl(tl::mt::msgs_ack{{out[0].outer_msg_id}}, 0));  // the container
    EXPECT_TRUE(session_.is_acknowledged(a));
    EXPECT_TRUE(session_.is_acknowledged(b));
    EXPECT_TRUE(session_.is_pending(a));
}

TEST_F(SessionTest, WholeMessageGzipAndPingPong) {
    const RequestId ping = *session_.invoke(tl::mt::ping{42});
    const auto out = sent();
    const Bytes pong = testing::tl_bytes(tl::mt::pong{out[0].msg_id, 42});
    const auto events = receive(server_.seal(tl::pack_gzip(pong), 1));
    const auto results = events_of<RpcResultEvent>(events);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].request, ping);
    const tl::mt::Pong* answer = result_of<tl::mt::ping>(results[0]);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->get_if<tl::mt::pong>()->ping_id, 42);
}

TEST_F(SessionTest, BadServerSaltStoresTheSaltAndResendsTheWholeContainer) {
    const RequestId a = invoke();
    const RequestId b = invoke();
    const auto out = sent();
    constexpr std::int64_t kNewSalt = 0x0badc0ffee;
    const auto events = receive(server_.seal_tl(
        tl::mt::bad_server_salt{out[0].outer_msg_id, out[0].seq_no, 48, kNewSalt}, 0));
    ASSERT_EQ(events_of<SaltChangedEvent>(events).size(), 1u);
    EXPECT_EQ(session_.server_salt(), kNewSalt);
    ASSERT_EQ(events_of<ResendEvent>(events).size(), 1u);
    EXPECT_EQ(events_of<ResendEvent>(events)[0].requests, (std::vector<RequestId>{a, b}));

    const auto again = sent();
    ASSERT_EQ(again.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(again[i].salt, kNewSalt);
        EXPECT_GT(again[i].msg_id, out[0].outer_msg_id);
        EXPECT_EQ(again[i].body, out[i].body);
    }
    const auto answered = receive(answer(again[1].msg_id, nearest_dc_answer("B")));
    EXPECT_NE(country_in(answered, b), nullptr);
}

TEST_F(SessionTest, RefusedMessagesAreResentOrFailedByCode) {
    struct Case {
        std::int32_t code;
        bool resent;
    };
    for (const Case c : {Case{32, true}, Case{33, true}, Case{18, false}, Case{19, false},
                         Case{20, false}, Case{34, false}, Case{35, false}, Case{64, false}}) {
        const RequestId id = invoke();
        // Acknowledgements of earlier answers may travel with the request: it is the last.
        const ClientMessage request = sent().back();
        const auto events = receive(server_.seal_tl(
            tl::mt::bad_msg_notification{request.msg_id, request.seq_no, c.code}, 0));
        if (c.resent) {
            ASSERT_EQ(events_of<ResendEvent>(events).size(), 1u) << c.code;
            const auto again = sent();
            ASSERT_EQ(again.size(), 1u);
            EXPECT_GT(again[0].msg_id, request.msg_id);
            EXPECT_EQ(again[0].seq_no % 2, 1);
            if (c.code == 32) {
                EXPECT_GT(again[0].seq_no, request.seq_no);
            }
            receive(answer(again[0].msg_id, nearest_dc_answer("x")));
        } else {
            const auto failed = events_of<RequestFailedEvent>(events);
            ASSERT_EQ(failed.size(), 1u) << c.code;
            EXPECT_EQ(failed[0].request, id);
            EXPECT_EQ(failed[0].error.kind, ProtocolErrorKind::BadMsgNotification);
            EXPECT_EQ(failed[0].error.detail, "code " + std::to_string(c.code));
            EXPECT_TRUE(sent().empty());
        }
        EXPECT_FALSE(session_.is_pending(id)) << c.code;
    }
}

TEST_F(SessionTest, RequestBouncedTooOftenFails) {
    const RequestId id = invoke();
    std::vector<SessionEvent> events;
    for (int i = 0; i < 6; ++i) {
        const auto out = sent();
        ASSERT_EQ(out.size(), 1u) << i;
        events = receive(server_.seal_tl(
            tl::mt::bad_server_salt{out[0].msg_id, out[0].seq_no, 48, kSalt + i + 1}, 0));
    }
    const auto failed = events_of<RequestFailedEvent>(events);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].request, id);
    EXPECT_EQ(failed[0].error.kind, ProtocolErrorKind::TooManyResends);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SessionTest, NoticeAboutAMessageNeverSentIsIgnored) {
    invoke();
    const auto out = sent();
    const auto events =
        receive(server_.seal_tl(tl::mt::bad_server_salt{out[0].msg_id + 4, 1, 48, 0x666}, 0));
    ASSERT_EQ(events_of<ReceiveErrorEvent>(events).size(), 1u);
    EXPECT_EQ(session_.server_salt(), kSalt);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SessionTest, NewSessionUpdatesTheSaltAndResendsWhatItNeverSaw) {
    const RequestId before = invoke();
    const auto first = sent();
    const RequestId after = invoke();
    const auto second = sent();
    const auto events =
        receive(server_.seal_tl(tl::mt::new_session_created{second[0].msg_id, 777, 0x5a17}, 1));
    const auto created = events_of<NewSessionEvent>(events);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].unique_id, 777);
    EXPECT_EQ(session_.server_salt(), 0x5a17);
    ASSERT_EQ(events_of<ResendEvent>(events).size(), 1u);
    EXPECT_EQ(events_of<ResendEvent>(events)[0].requests, std::vector<RequestId>{before});
    const auto again = sent();
    // The acknowledgement of new_session_created and the request it never saw.
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].body, first[0].body);
    EXPECT_EQ(again[1].salt, 0x5a17);
    (void)after;
}

TEST_F(SessionTest, ServerStatusQueriesAreAnswered) {
    const std::int64_t seen = server_.next_id(false);
    receive(server_.seal_tl(tl::Updates(tl::updatesTooLong{}), 1, seen));
    const std::int64_t query_id = server_.next_id(false);
    receive(server_.seal_tl(tl::mt::msgs_state_req{{seen, seen - 4000, seen + 4000}}, 0, query_id));
    // The server lost an answer it sent: ask for it again.
    const RequestId id = invoke();
    auto out = sent();
    const std::int64_t lost_answer = server_.next_id(true) + 400;
    receive(server_.seal_tl(tl::mt::msg_detailed_info{out.back().msg_id, lost_answer, 100, 0}, 0));
    EXPECT_TRUE(session_.is_acknowledged(id));

    for (auto& m : sent()) out.push_back(std::move(m));
    bool state_info = false, resend_req = false;
    for (const ClientMessage& m : out) {
        if (m.id() == tl::mt::msgs_state_info::ID) {
            auto info = tl::read<tl::mt::msgs_state_info>(m.body);
            ASSERT_TRUE(info.ok());
            EXPECT_EQ(info->req_msg_id, query_id);
            EXPECT_EQ(info->info, (tl::Bytes{4, 1, 3}));
            EXPECT_EQ(m.seq_no % 2, 0);
            state_info = true;
        }
        if (m.id() == tl::mt::msg_resend_req::ID) {
            EXPECT_EQ(ids_in<tl::mt::msg_resend_req>(m), std::vector<std::int64_t>{lost_answer});
            // A resend request is content-related; the state answer acknowledges by itself.
            EXPECT_EQ(m.seq_no % 2, 1);
            resend_req = true;
        }
    }
    EXPECT_TRUE(state_info);
    EXPECT_TRUE(resend_req);
}

TEST_F(SessionTest, ReconnectResendsUnansweredRequests) {
    const RequestId id = invoke();
    const auto out = sent();
    EXPECT_EQ(session_.resend_unanswered(), std::vector<RequestId>{id});
    const auto again = sent();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_GT(again[0].msg_id, out[0].msg_id);
    // An answer to the first copy is still taken: ids are matched per copy sent.
    const auto events = receive(answer(again[0].msg_id, nearest_dc_answer("R")));
    EXPECT_NE(country_in(events, id), nullptr);
}

TEST_F(SessionTest, ReplayedMessageIsAcknowledgedButNotHandledTwice) {
    const RequestId id = invoke();
    const auto out = sent();
    const Bytes packet = answer(out[0].msg_id, nearest_dc_answer("TR"));
    EXPECT_NE(country_in(receive(packet), id), nullptr);
    const auto again = receive(packet);
    EXPECT_TRUE(again.empty());
    now_ += seconds(5);
    const auto acks = sent();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(ids_in<tl::mt::msgs_ack>(acks[0]).size(), 2u);  // both copies acknowledged
}

TEST_F(SessionTest, UntrustworthyMessagesAreRefusedWithoutEffect) {
    const RequestId id = invoke();
    const auto out = sent();
    const Bytes result = server_.rpc_result(out[0].msg_id, nearest_dc_answer("TR"));
    const auto sealed = [&](auto setup) {
        testing::FakeServer other = server_;
        setup(other);
        return other.seal(result, 1);
    };
    struct Case {
        const char* name;
        Bytes packet;
        ProtocolErrorKind expected;
    };
    const std::vector<Case> cases = {
        {"flipped ciphertext",
         [&] {
             Bytes p = answer(out[0].msg_id, {});
             p[40] ^= 4;
             return p;
         }(),
         ProtocolErrorKind::IntegrityFailure},
        {"other auth key",
         [&] {
             testing::FakeServer other(testing::test_auth_key(9), session_.session_id(), kNow);
             return other.seal(result, 1);
         }(),
         ProtocolErrorKind::WrongAuthKey},
        {"other session", sealed([](testing::FakeServer& s) { s.set_session_id(12345); }),
         ProtocolErrorKind::WrongSession},
        {"even message id", server_.seal(result, 1, server_.next_id() & ~std::int64_t{3}),
         ProtocolErrorKind::BadMessageId},
        {"from the future", server_.seal(result, 1, msg_id_at(kNow + seconds(60)) | 1),
         ProtocolErrorKind::BadMessageId},
        {"from the past", server_.seal(result, 1, msg_id_at(kNow - seconds(400)) | 1),
         ProtocolErrorKind::BadMessageId},
        {"unknown constructor", server_.seal(testing::from_hex("0102030405060708"), 1),
         ProtocolErrorKind::UndecodableBody},
        {"truncated rpc_result", server_.seal(testing::from_hex("016D5CF3"), 1),
         ProtocolErrorKind::UndecodableBody},
    };
    for (const Case& c : cases) {
        const auto events = receive(c.packet);
        const auto errors = events_of<ReceiveErrorEvent>(events);
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_EQ(errors[0].error.kind, c.expected) << c.name << ": " << errors[0].error.message();
        EXPECT_EQ(events.size(), 1u) << c.name;
        EXPECT_TRUE(session_.is_pending(id)) << c.name;
    }
    EXPECT_EQ(session_.server_salt(), kSalt);
    EXPECT_NE(country_in(receive(answer(out[0].msg_id, nearest_dc_answer("TR"))), id), nullptr);
}

TEST_F(SessionTest, AnswerThatDoesNotDecodeFailsItsRequestOnly) {
    const RequestId id = invoke();
    const auto out = sent();
    // A valid object of another type is no NearestDc.
    const auto events =
        receive(answer(out[0].msg_id, testing::tl_bytes(tl::Updates(tl::updatesTooLong{}))));
    const auto failed = events_of<RequestFailedEvent>(events);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].request, id);
    EXPECT_EQ(failed[0].error.kind, ProtocolErrorKind::ResultUndecodable);
}

// A random source that fails while told to.
class FlakyRandom final : public crypto::RandomSource {
  public:
    crypto::CryptoResult<void> fill(crypto::MutableByteSpan out) override {
        if (broken) return fail(crypto::CryptoError::RandomFailure);
        return inner_.fill(out);
    }
    bool broken = false;

  private:
    crypto::testing::TestRandom inner_{11};
};

TEST(SessionRandom, RequestsSurviveAFailedEncryption) {
    const AuthKeyData key = testing::test_auth_key();
    FlakyRandom random;
    Session session(SessionParams{key, kSalt, Nanoseconds(0)}, random);
    testing::FakeServer server(key, session.session_id(), kNow);
    const RequestId id = *session.invoke(tl::help::getNearestDc{});
    random.broken = true;
    auto failed = session.take_outgoing(kNow);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, ProtocolErrorKind::CryptoFailure);
    random.broken = false;
    auto packets = session.take_outgoing(kNow);
    ASSERT_TRUE(packets.ok());
    const auto sent = server.open_all(*packets);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, testing::tl_bytes(tl::help::getNearestDc{}));
    EXPECT_TRUE(session.is_pending(id));
}

class InflationLimitTest : public SessionTest {
  protected:
    static SessionOptions small_inflation() {
        SessionOptions options;
        options.read_limits.max_inflated_bytes = 64 * 1024;
        return options;
    }
    InflationLimitTest() : SessionTest(Nanoseconds(0), small_inflation()) {}
};

TEST_F(InflationLimitTest, GzipBombFailsTheRequestInsteadOfInflating) {
    const RequestId id = invoke();
    const auto out = sent();
    tl::Writer big;
    big.u32(tl::nearestDc::ID);
    big.string(std::string(1 << 20, 'A'));
    big.i32(1);
    big.i32(2);
    const auto events = receive(answer(out[0].msg_id, tl::pack_gzip(big.data())));
    const auto failed = events_of<RequestFailedEvent>(events);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].request, id);
}

TEST(SessionClock, BadMessageTimeResynchronisesAndResends) {
    struct Case {
        std::int32_t code;
        seconds client_off;  // how far the client's clock is ahead of the server's
    };
    for (const Case c : {Case{17, hours(1)}, Case{16, -hours(2)}}) {
        const AuthKeyData key = testing::test_auth_key();
        crypto::testing::TestRandom random(6);
        // A stored key with no known offset: the clock is not synchronised yet.
        Session session(SessionParams{key, kSalt, std::nullopt}, random);
        testing::FakeServer server(key, session.session_id(), kNow);
        server.salt = kSalt;
        const Time client_now = kNow + c.client_off;
        const auto seconds_from_server = [&](std::int64_t msg_id) {
            return static_cast<double>((msg_id >> 32) - (msg_id_at(kNow) >> 32));
        };

        const RequestId id = *session.invoke(tl::help::getNearestDc{});
        const auto out = server.open_all(*session.take_outgoing(client_now));
        EXPECT_NEAR(seconds_from_server(out[0].msg_id), c.client_off.count(), 1);
        Bytes notice =
            server.seal_tl(tl::mt::bad_msg_notification{out[0].msg_id, out[0].seq_no, c.code}, 0);
        const auto events = session.receive(notice, client_now);
        const auto corrected = events_of<TimeCorrectedEvent>(events);
        ASSERT_EQ(corrected.size(), 1u) << c.code;
        EXPECT_NEAR(std::chrono::duration<double>(corrected[0].offset).count(),
                    -static_cast<double>(c.client_off.count()), 1);
        ASSERT_EQ(events_of<ResendEvent>(events).size(), 1u);

        const auto again = server.open_all(*session.take_outgoing(client_now));
        ASSERT_EQ(again.size(), 1u);
        EXPECT_NEAR(seconds_from_server(again[0].msg_id), 0, 1) << c.code;
        Bytes result = server.seal(server.rpc_result(again[0].msg_id, nearest_dc_answer("T")), 1);
        const auto answered = session.receive(result, client_now);
        ASSERT_EQ(events_of<RpcResultEvent>(answered).size(), 1u) << c.code;
        EXPECT_EQ(events_of<RpcResultEvent>(answered)[0].request, id);
    }
}

}  // namespace
}  // namespace qm::mtproto::protocol
