#pragma once
// The server's end of one encrypted session (one auth key and session id), sans-IO: checks
// what the client sends the way Telegram's servers do (time window, id form, salt, seq_no
// parity), unpacks containers and gzip_packed, answers the service queries itself, hands
// the API calls to its owner, and packs answers, pushed updates and acknowledgements into
// containers. It survives reconnects: what the client did not acknowledge goes out again
// on its next connection.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "mtproto/crypto/random.hpp"
#include "mtproto/protocol/envelope.hpp"
#include "mtproto/protocol/handshake.hpp"
#include "mtproto/protocol/message_clock.hpp"

namespace qm::tg_testserver {

namespace protocol = mtproto::protocol;
using protocol::Bytes;
using protocol::ByteSpan;
using protocol::Time;

// What every session of one auth key shares.
struct AuthKeyRecord {
    protocol::AuthKeyData key;
    std::int64_t salt = 0;
    std::int32_t layer = 0;  // from the last invokeWithLayer
};

// An API call received in the session, to be answered with answer().
struct IncomingCall {
    std::int64_t msg_id = 0;
    Bytes body;  // the serialised function, unpacked from gzip_packed
};

// What the messages of one packet ask of the session's owner.
struct Received {
    std::vector<IncomingCall> calls;
    // destroy_session: other sessions of the same auth key the client is done with, to be
    // answered with destroyed().
    std::vector<std::int64_t> destroy_sessions;
};

// Counts of what went over one session, for tests that must know a path was taken.
struct SessionCounters {
    std::size_t containers_received = 0;
    std::size_t acks_received = 0;
    std::size_t containers_sent = 0;
    std::size_t gzipped_answers = 0;
    std::size_t bad_salts_sent = 0;
    std::size_t bad_msg_notices_sent = 0;
    std::size_t pongs_sent = 0;
};

class ServerSession {
  public:
    ServerSession(std::shared_ptr<AuthKeyRecord> key, std::int64_t session_id,
                  mtproto::crypto::RandomSource& random);

    std::int64_t session_id() const { return session_id_; }
    const std::shared_ptr<AuthKeyRecord>& key() const { return key_; }
    const SessionCounters& counters() const { return counters_; }

    // One decrypted client message of this session.
    Received receive(const protocol::DecryptedMessage& message, Time now);

    // The answer to call req_msg_id: a serialised result object or rpc_error. Results of
    // at least gzip_threshold bytes travel gzip_packed.
    void answer(std::int64_t req_msg_id, const Bytes& result, std::size_t gzip_threshold);
    // The answer to destroy_session: whether the session named was there to forget.
    void destroyed(std::int64_t session_id, bool existed);
    // A content-related message of the server's own (updates).
    void push(Bytes body);
    // A new connection of this session: unacknowledged messages go out again.
    void resend_unacknowledged();

    bool has_outgoing() const { return !queue_.empty() || !acks_.empty(); }
    protocol::ProtocolResult<std::vector<Bytes>> take_outgoing(Time now);

  private:
    struct Outgoing {
        Bytes body;
        bool content_related = false;
        bool answer = false;
    };

    void handle(std::int64_t msg_id, std::int32_t seq_no, ByteSpan body, int depth, Time now,
                Received& received);
    void notice(std::int64_t bad_msg_id, std::int32_t bad_seq_no, std::int32_t code);
    void queue(Bytes body, bool content_related, bool answer);

    std::shared_ptr<AuthKeyRecord> key_;
    std::int64_t session_id_;
    mtproto::crypto::RandomSource& random_;
    protocol::MessageClock clock_;
    protocol::SeqNoCounter seq_;
    bool started_ = false;
    std::set<std::int64_t> received_;
    std::vector<std::int64_t> acks_;
    std::deque<Outgoing> queue_;
    // Content-related messages sent and not yet acknowledged, by msg_id.
    std::map<std::int64_t, Outgoing> unacknowledged_;
    SessionCounters counters_;
};

}  // namespace qm::tg_testserver
