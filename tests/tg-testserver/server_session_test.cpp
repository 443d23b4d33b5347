// The stand-in's end of one session, fed single client messages: which sequence numbers it
// holds against a message and which it lets pass as Telegram does, and how it numbers its
// own answers to the service queries.

#include "tg-testserver/server_session.hpp"

#include <gtest/gtest.h>

#include "mtproto/crypto/test_support.hpp"
#include "mtproto/protocol/protocol_test_support.hpp"
#include "mtproto/tl/api/help/functions.hpp"
#include "tg-testserver/test_client.hpp"

namespace qm::test {
namespace {

namespace tl = mtproto::tl;
using mtproto::protocol::testing::tl_bytes;
using tg_testserver::Received;
using tg_testserver::ServerSession;

const protocol::Time kNow = protocol::Time{} + std::chrono::seconds(1'750'000'000);
constexpr std::int64_t kSalt = 0x0102030405060708;
constexpr std::int64_t kSessionId = 0x5e55;

// A fresh server end of one session and the client messages a test sends into it.
class StandInEnd {
  public:
    StandInEnd() : session_(make_key(), kSessionId, random_) {}

    // One message numbered seq_no; with container_seq_no, inside a container numbered so.
    Received send(const protocol::Bytes& body, std::int32_t seq_no,
                  std::optional<std::int32_t> container_seq_no = std::nullopt) {
        const std::int64_t id = clock_.next_client_id(kNow);
        if (!container_seq_no) return receive(body, id, seq_no);
        return receive(tl_bytes(tl::mt::msg_container{{{id, seq_no, body}}}),
                       clock_.next_client_id(kNow), *container_seq_no);
    }

    // Everything the session has to send now.
    std::vector<ServerMessage> sent() {
        auto packets = session_.take_outgoing(kNow);
        EXPECT_TRUE(packets.ok());
        std::vector<ServerMessage> out;
        for (protocol::Bytes& packet : *packets) {
            for (ServerMessage& m : open_server_packet(session_.key()->key, std::move(packet))) {
                out.push_back(std::move(m));
            }
        }
        return out;
    }

  private:
    static std::shared_ptr<tg_testserver::AuthKeyRecord> make_key() {
        auto record = std::make_shared<tg_testserver::AuthKeyRecord>();
        record->key = mtproto::protocol::testing::test_auth_key();
        record->salt = kSalt;
        return record;
    }

    Received receive(const protocol::Bytes& body, std::int64_t id, std::int32_t seq_no) {
        const protocol::DecryptedMessage message{{kSalt, kSessionId, id, seq_no}, body};
        return session_.receive(message, kNow);
    }

    mtproto::crypto::testing::TestRandom random_{3};
    protocol::MessageClock clock_;
    ServerSession session_;
};

std::vector<std::int32_t> notice_codes(const std::vector<ServerMessage>& sent) {
    std::vector<std::int32_t> codes;
    for (const ServerMessage& m : sent) {
        if (m.id() != tl::mt::bad_msg_notification::ID) continue;
        auto notice = tl::read<tl::mt::bad_msg_notification>(m.body);
        EXPECT_TRUE(notice.ok());
        codes.push_back(notice->error_code);
    }
    return codes;
}

TEST(StandInSession, RefusesOnlyTheNumberingTelegramRefuses) {
    const protocol::Bytes ack = tl_bytes(tl::mt::msgs_ack{{4}});
    const protocol::Bytes query = tl_bytes(tl::help::getNearestDc{});
    struct Case {
        const char* what;
        const protocol::Bytes& body;
        std::int32_t seq_no;
        std::optional<std::int32_t> container_seq_no;
        std::vector<std::int32_t> notices;
        std::size_t calls;
    };
    const Case cases[] = {
        // Widely used clients number every message they send as content-related,
        // acknowledgements included, and Telegram takes them.
        {"acknowledgement, odd", ack, 1, std::nullopt, {}, 0},
        {"acknowledgement, even", ack, 0, std::nullopt, {}, 0},
        {"acknowledgement, odd, in a container", ack, 1, 2, {}, 0},
        {"query, odd", query, 1, std::nullopt, {}, 1},
        {"query, odd, in a container", query, 1, 2, {}, 1},
        {"query, even", query, 0, std::nullopt, {35}, 0},
        {"container, odd", query, 1, 3, {34}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandInEnd end;
        const Received received = end.send(c.body, c.seq_no, c.container_seq_no);
        EXPECT_EQ(received.calls.size(), c.calls);
        EXPECT_EQ(notice_codes(end.sent()), c.notices);
    }
}

TEST(StandInSession, AnswersToServiceQueriesNeedNoAcknowledgement) {
    struct Case {
        const char* what;
        protocol::Bytes query;
        std::uint32_t answer;
    };
    const Case cases[] = {
        {"ping", tl_bytes(tl::mt::ping{77}), tl::mt::pong::ID},
        {"ping_delay_disconnect", tl_bytes(tl::mt::ping_delay_disconnect{78, 75}),
         tl::mt::pong::ID},
        {"msgs_state_req", tl_bytes(tl::mt::msgs_state_req{{4}}), tl::mt::msgs_state_info::ID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandInEnd end;
        end.send(c.query, 1);
        std::size_t answers = 0;
        for (const ServerMessage& m : end.sent()) {
            if (m.id() != c.answer) continue;
            ++answers;
            EXPECT_EQ(m.seq_no % 2, 0);  // not content-related
            EXPECT_EQ(m.msg_id % 4, 1);  // an answer's id
        }
        EXPECT_EQ(answers, 1u);
    }
}

}  // namespace
}  // namespace qm::test
