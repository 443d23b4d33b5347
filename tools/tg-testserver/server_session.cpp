#include "tg-testserver/server_session.hpp"

#include "mtproto/tl/tl.hpp"

namespace qm::tg_testserver {
namespace {

namespace tl = mtproto::tl;

constexpr int kMaxNesting = 2;
constexpr std::size_t kRememberedIds = 4096;
constexpr std::size_t kMaxContainerMessages = 64;
constexpr std::size_t kMaxContainerBytes = 512 * 1024;

std::uint32_t peek_id(ByteSpan body) {
    if (body.size() < 4) return 0;
    return static_cast<std::uint32_t>(body[0]) | static_cast<std::uint32_t>(body[1]) << 8 |
           static_cast<std::uint32_t>(body[2]) << 16 | static_cast<std::uint32_t>(body[3]) << 24;
}

template <class T>
Bytes serialized(const T& value) {
    auto bytes = tl::serialize(value);
    return bytes ? std::move(*bytes) : Bytes{};
}

std::int64_t random_long(mtproto::crypto::RandomSource& random) {
    std::array<std::uint8_t, 8> bytes{};
    (void)random.fill(bytes);
    return static_cast<std::int64_t>(mtproto::crypto::load_le64(bytes.data()));
}

}  // namespace

ServerSession::ServerSession(std::shared_ptr<AuthKeyRecord> key, std::int64_t session_id,
                             mtproto::crypto::RandomSource& random)
    : key_(std::move(key)), session_id_(session_id), random_(random) {}

void ServerSession::queue(Bytes body, bool content_related, bool answer) {
    queue_.push_back(Outgoing{std::move(body), content_related, answer});
}

void ServerSession::notice(std::int64_t bad_msg_id, std::int32_t bad_seq_no, std::int32_t code) {
    ++counters_.bad_msg_notices_sent;
    queue(serialized(tl::mt::bad_msg_notification{bad_msg_id, bad_seq_no, code}), false, true);
}

Received ServerSession::receive(const protocol::DecryptedMessage& message, Time now) {
    Received received;
    const protocol::MessageHeader& h = message.header;
    const Time sent = protocol::time_of_msg_id(h.msg_id);
    if (sent > now + std::chrono::seconds(30)) {
        notice(h.msg_id, h.seq_no, 17);
        return received;
    }
    if (sent < now - std::chrono::seconds(300)) {
        notice(h.msg_id, h.seq_no, 16);
        return received;
    }
    if (h.msg_id % 4 != 0) {
        notice(h.msg_id, h.seq_no, 18);
        return received;
    }
    if (h.salt != key_->salt) {
        ++counters_.bad_salts_sent;
        queue(serialized(tl::mt::bad_server_salt{h.msg_id, h.seq_no, 48, key_->salt}), false, true);
        return received;
    }
    handle(h.msg_id, h.seq_no, message.body, 0, now, received);
    return received;
}

void ServerSession::handle(std::int64_t msg_id, std::int32_t seq_no, ByteSpan body, int depth,
                           Time now, Received& received) {
    if (!received_.insert(msg_id).second) {
        if (seq_no & 1) acks_.push_back(msg_id);  // a resend: acknowledge, do not run it twice
        return;
    }
    if (received_.size() > kRememberedIds) received_.erase(received_.begin());
    const bool content_related = (seq_no & 1) != 0;
    const std::uint32_t id = peek_id(body);
    // A container is never content-related. Telegram does not hold an acknowledgement's
    // number against it: widely used clients number every message they send as
    // content-related, msgs_ack included.
    if (id == tl::ids::msg_container && content_related) {
        notice(msg_id, seq_no, 34);
        return;
    }
    if (content_related) acks_.push_back(msg_id);
    if (!started_ && id != tl::ids::msg_container && id != tl::ids::gzip_packed) {
        // The session starts with the first message it handles (inside a container, the
        // first contained one): earlier ids are unknown to it.
        started_ = true;
        queue(serialized(tl::mt::new_session_created{msg_id, random_long(random_), key_->salt}),
              true, false);
    }

    switch (id) {
        case tl::ids::msg_container: {
            ++counters_.containers_received;
            auto container = tl::read<tl::mt::msg_container>(body);
            if (!container || depth >= kMaxNesting) {
                notice(msg_id, seq_no, 64);
                return;
            }
            for (const tl::mt::message& inner : container->messages) {
                if (inner.msg_id % 4 != 0 || inner.msg_id >= msg_id) {
                    notice(inner.msg_id, inner.seqno, 18);
                    continue;
                }
                handle(inner.msg_id, inner.seqno, inner.body, depth + 1, now, received);
            }
            return;
        }
        case tl::ids::gzip_packed: {
            tl::Reader reader(body);
            reader.u32();
            const Bytes packed = reader.bytes();
            std::optional<Bytes> inflated;
            if (reader.ok()) inflated = reader.inflate(packed);
            if (!inflated || depth >= kMaxNesting) {
                notice(msg_id, seq_no, 64);
                return;
            }
            received_.erase(msg_id);  // the same message, unpacked
            handle(msg_id, seq_no, *inflated, depth + 1, now, received);
            return;
        }
        case tl::mt::msgs_ack::ID: {
            ++counters_.acks_received;
            if (auto ack = tl::read<tl::mt::msgs_ack>(body)) {
                for (std::int64_t acked : ack->msg_ids) unacknowledged_.erase(acked);
            }
            return;
        }
        case tl::mt::ping::ID:
        case tl::mt::ping_delay_disconnect::ID: {
            tl::Reader reader(body);
            reader.u32();
            const std::int64_t ping_id = reader.i64();
            // The answer to a ping needs no acknowledgement.
            queue(serialized(tl::mt::pong{msg_id, ping_id}), false, true);
            ++counters_.pongs_sent;
            return;
        }
        case tl::mt::destroy_session::ID: {
            if (auto request = tl::read<tl::mt::destroy_session>(body)) {
                received.destroy_sessions.push_back(request->session_id);
            }
            return;
        }
        case tl::mt::get_future_salts::ID: {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
            tl::mt::future_salts salts;
            salts.req_msg_id = msg_id;
            salts.now = static_cast<std::int32_t>(seconds);
            salts.salts.push_back(tl::mt::future_salt{static_cast<std::int32_t>(seconds),
                                                      static_cast<std::int32_t>(seconds + 1800),
                                                      key_->salt});
            queue(serialized(salts), true, true);
            return;
        }
        case tl::mt::msgs_state_req::ID: {
            if (auto req = tl::read<tl::mt::msgs_state_req>(body)) {
                tl::mt::msgs_state_info info;
                info.req_msg_id = msg_id;
                for (std::int64_t asked : req->msg_ids) {
                    info.info.push_back(received_.contains(asked) ? 4 : 1);
                }
                queue(serialized(info), false, true);
            }
            return;
        }
        case tl::mt::msg_resend_req::ID:
        case tl::mt::msgs_state_info::ID:
        case tl::mt::msgs_all_info::ID:
            return;
        default:
            if (!content_related) {
                notice(msg_id, seq_no, 35);  // queries must be content-related
                return;
            }
            received.calls.push_back(IncomingCall{msg_id, Bytes(body.begin(), body.end())});
            return;
    }
}

void ServerSession::answer(std::int64_t req_msg_id, const Bytes& result,
                           std::size_t gzip_threshold) {
    tl::mt::rpc_result wrapped;
    wrapped.req_msg_id = req_msg_id;
    if (result.size() >= gzip_threshold) {
        ++counters_.gzipped_answers;
        wrapped.result = tl::pack_gzip(result);
    } else {
        wrapped.result = result;
    }
    queue(serialized(wrapped), true, true);
}

void ServerSession::destroyed(std::int64_t session_id, bool existed) {
    queue(existed ? serialized(tl::mt::destroy_session_ok{session_id})
                  : serialized(tl::mt::destroy_session_none{session_id}),
          false, true);
}

void ServerSession::push(Bytes body) {
    queue(std::move(body), true, false);
}

void ServerSession::resend_unacknowledged() {
    for (auto& [msg_id, message] : unacknowledged_) queue_.push_back(std::move(message));
    unacknowledged_.clear();
}

protocol::ProtocolResult<std::vector<Bytes>> ServerSession::take_outgoing(Time now) {
    std::vector<Bytes> packets;
    while (!queue_.empty() || !acks_.empty()) {
        std::vector<tl::mt::message> batch;
        std::size_t bytes = 0;
        if (!acks_.empty()) {
            Bytes ack = serialized(tl::mt::msgs_ack{std::move(acks_)});
            acks_.clear();
            bytes += ack.size();
            batch.push_back({clock_.next_server_id(now, false), seq_.next(false), std::move(ack)});
        }
        while (!queue_.empty() && batch.size() < kMaxContainerMessages &&
               (batch.empty() || bytes + queue_.front().body.size() <= kMaxContainerBytes)) {
            Outgoing next = std::move(queue_.front());
            queue_.pop_front();
            const std::int64_t id = clock_.next_server_id(now, next.answer);
            bytes += next.body.size();
            batch.push_back({id, seq_.next(next.content_related), next.body});
            if (next.content_related) unacknowledged_.emplace(id, std::move(next));
        }
        protocol::MessageHeader header{key_->salt, session_id_, batch.front().msg_id,
                                       batch.front().seqno};
        Bytes body;
        if (batch.size() == 1) {
            body = std::move(batch.front().body);
        } else {
            ++counters_.containers_sent;
            header.msg_id = clock_.next_server_id(now, false);
            header.seq_no = seq_.next(false);
            body = serialized(tl::mt::msg_container{std::move(batch)});
        }
        auto packet = protocol::encrypt_message(
            key_->key.key, mtproto::crypto::Direction::ServerToClient, header, body, random_);
        if (!packet) return fail(packet.error());
        packets.push_back(std::move(*packet));
    }
    return packets;
}

}  // namespace qm::tg_testserver
