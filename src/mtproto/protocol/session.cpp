#include "mtproto/protocol/session.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "mtproto/protocol/tl_io.hpp"

namespace qm::mtproto::protocol {
namespace {

constexpr int kMaxNesting = 3;            // container / gzip_packed levels in one message
constexpr std::size_t kMaxAckIds = 8192;  // per msgs_ack, as servers accept
constexpr std::size_t kRememberedSent = 256;

std::string hex_id(std::uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", id);
    return text;
}

std::uint32_t peek_id(ByteSpan body) {
    if (body.size() < 4) return 0;
    return static_cast<std::uint32_t>(body[0]) | static_cast<std::uint32_t>(body[1]) << 8 |
           static_cast<std::uint32_t>(body[2]) << 16 | static_cast<std::uint32_t>(body[3]) << 24;
}

// Service messages of ours that the server acknowledges (odd seq_no): all but
// acknowledgements, containers and msgs_state_info, which is itself the acknowledgement of
// the msgs_state_req it answers.
bool content_related_service(ByteSpan body) {
    const std::uint32_t id = peek_id(body);
    return id != tl::mt::msgs_ack::ID && id != tl::ids::msg_container &&
           id != tl::mt::msgs_state_info::ID;
}

bool is_bad_msg_notice(std::uint32_t id) {
    return id == tl::mt::bad_msg_notification::ID || id == tl::mt::bad_server_salt::ID;
}

}  // namespace

struct Session::Context {
    Time now;
    std::vector<SessionEvent> events;
    std::vector<RequestId> resent;

    void error(ProtocolErrorKind kind, std::string detail) {
        events.push_back(ReceiveErrorEvent{ProtocolError{kind, std::move(detail)}});
    }
};

Session::Session(SessionParams params, crypto::RandomSource& random, SessionOptions options)
    : params_(std::move(params)),
      random_(random),
      options_(std::move(options)),
      salt_(params_.server_salt),
      clock_(params_.time_offset ? MessageClock(*params_.time_offset) : MessageClock()),
      received_(options_.replay_window) {
    std::array<std::uint8_t, 8> id{};
    // A failing system random source leaves no safe session id; zero is still unique
    // enough to be refused by nothing, but the next encryption would fail anyway.
    (void)random_.fill(id);
    session_id_ = static_cast<std::int64_t>(crypto::load_le64(id.data()));
}

SessionParams Session::params() const {
    SessionParams out = params_;
    out.server_salt = salt_;
    if (clock_.synced()) out.time_offset = clock_.offset();
    return out;
}

ProtocolResult<RequestId> Session::invoke_serialized(Bytes body, AnswerDecoder decode) {
    if (body.size() % 4 != 0 || body.size() < 4) {
        return protocol_failure(ProtocolErrorKind::Malformed, "request body");
    }
    const RequestId id = next_request_++;
    requests_.emplace(id, Request{std::move(body), decode});
    queue_.push_back(Outgoing{id, {}});
    return id;
}

bool Session::is_acknowledged(RequestId id) const {
    const auto it = requests_.find(id);
    return it != requests_.end() && it->second.acknowledged;
}

std::optional<Time> Session::ack_deadline() const {
    if (!first_ack_at_) return std::nullopt;
    return *first_ack_at_ + options_.ack_delay;
}

bool Session::acks_due(Time now) const {
    if (acks_.empty()) return false;
    return acks_.size() >= options_.ack_threshold || (first_ack_at_ && now >= *ack_deadline());
}

void Session::queue_ack(std::int64_t msg_id, Time now) {
    if (acks_.empty()) first_ack_at_ = now;
    acks_.push_back(msg_id);
}

void Session::queue_service(Bytes body) {
    queue_.push_back(Outgoing{std::nullopt, std::move(body)});
}

void Session::forget_old_sent() {
    while (sent_others_.size() > kRememberedSent) sent_others_.erase(sent_others_.begin());
}

// ---- sending ----

ProtocolResult<std::vector<Bytes>> Session::take_outgoing(Time now) {
    std::vector<Bytes> packets;
    bool with_acks = !acks_.empty() && (!queue_.empty() || acks_due(now));
    while (with_acks || !queue_.empty()) {
        struct Entry {
            Bytes body;
            bool content_related = false;
            std::optional<RequestId> request;
            std::vector<std::int64_t> acks;
            bool service = false;
            std::int64_t msg_id = 0;
            std::int32_t seq_no = 0;
        };
        std::vector<Entry> batch;
        std::size_t batch_bytes = 0;
        if (with_acks) {
            const std::size_t n = std::min(acks_.size(), kMaxAckIds);
            Entry entry;
            entry.acks.assign(acks_.begin(), acks_.begin() + static_cast<std::ptrdiff_t>(n));
            acks_.erase(acks_.begin(), acks_.begin() + static_cast<std::ptrdiff_t>(n));
            if (acks_.empty()) first_ack_at_.reset();
            auto body = serialize_tl(tl::mt::msgs_ack{entry.acks});
            if (!body) return fail(body.error());
            entry.body = std::move(*body);
            batch_bytes += entry.body.size();
            batch.push_back(std::move(entry));
            with_acks = !acks_.empty() && acks_.size() >= options_.ack_threshold;
        }
        while (!queue_.empty() && batch.size() < options_.max_container_messages) {
            Outgoing& next = queue_.front();
            const Bytes* body = &next.service_body;
            if (next.request) {
                const auto it = requests_.find(*next.request);
                if (it == requests_.end() || it->second.msg_id != 0) {
                    queue_.pop_front();  // failed or already sent meanwhile
                    continue;
                }
                body = &it->second.body;
            }
            if (!batch.empty() && batch_bytes + body->size() > options_.max_container_bytes) break;
            Entry entry;
            entry.request = next.request;
            entry.content_related = next.request.has_value() || content_related_service(*body);
            entry.service = !next.request;
            entry.body = next.request ? *body : std::move(next.service_body);
            batch_bytes += entry.body.size();
            batch.push_back(std::move(entry));
            queue_.pop_front();
        }
        if (batch.empty()) break;

        for (Entry& entry : batch) {
            entry.msg_id = clock_.next_client_id(now);
            entry.seq_no = seq_.next(entry.content_related);
        }
        MessageHeader header{salt_, session_id_, batch.front().msg_id, batch.front().seq_no};
        Bytes container_body;
        if (batch.size() > 1) {
            tl::mt::msg_container container;
            for (const Entry& entry : batch) {
                container.messages.push_back(
                    tl::mt::message{entry.msg_id, entry.seq_no, entry.body});
            }
            auto body = serialize_tl(container);
            if (!body) return fail(body.error());
            container_body = std::move(*body);
            header.msg_id = clock_.next_client_id(now);
            header.seq_no = seq_.next(false);
        }
        const ByteSpan body =
            batch.size() > 1 ? ByteSpan(container_body) : ByteSpan(batch.front().body);
        auto packet = encrypt_message(params_.auth_key.key, crypto::Direction::ClientToServer,
                                      header, body, random_);
        if (!packet) {
            // Nothing of this batch left: put it back so that a later call sends it.
            for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
                if (it->request) {
                    queue_.push_front(Outgoing{it->request, {}});
                } else if (it->service) {
                    queue_.push_front(Outgoing{std::nullopt, std::move(it->body)});
                } else {
                    for (std::int64_t ack : it->acks) queue_ack(ack, now);
                }
            }
            if (!packets.empty()) return packets;  // what was sealed goes; the rest waits
            return fail(packet.error());
        }
        packets.push_back(std::move(*packet));

        SentOther container_record;
        for (Entry& entry : batch) {
            container_record.contents.push_back(entry.msg_id);
            if (entry.request) {
                requests_.at(*entry.request).msg_id = entry.msg_id;
                request_by_msg_[entry.msg_id] = *entry.request;
            } else if (!entry.acks.empty()) {
                sent_others_[entry.msg_id].acks = std::move(entry.acks);
            } else if (entry.service) {
                sent_others_[entry.msg_id].service_body = std::move(entry.body);
            }
        }
        if (batch.size() > 1) sent_others_[header.msg_id] = std::move(container_record);
        forget_old_sent();
    }
    return packets;
}

// ---- receiving ----

std::vector<SessionEvent> Session::receive(MutableByteSpan payload, Time now) {
    Context ctx{now, {}, {}};
    auto message = decrypt_message(params_.auth_key.key, params_.auth_key.id,
                                   crypto::Direction::ServerToClient, payload);
    if (!message) {
        ctx.events.push_back(ReceiveErrorEvent{std::move(message.error())});
        return std::move(ctx.events);
    }
    const MessageHeader& header = message->header;
    if (header.session_id != session_id_) {
        ctx.error(ProtocolErrorKind::WrongSession, "");
        return std::move(ctx.events);
    }
    if ((header.msg_id & 1) == 0) {
        ctx.error(ProtocolErrorKind::BadMessageId, "even server message id");
        return std::move(ctx.events);
    }
    if (clock_.synced() && !is_bad_msg_notice(peek_id(message->body))) {
        const Time sent = time_of_msg_id(header.msg_id);
        const Time server_now = clock_.server_now(now);
        if (sent > server_now + options_.max_future || sent < server_now - options_.max_past) {
            ctx.error(ProtocolErrorKind::BadMessageId, "outside the time window");
            return std::move(ctx.events);
        }
    }
    switch (received_.add(header.msg_id)) {
        case ReceivedIds::Verdict::Duplicate:
            // Sent again because our acknowledgement was lost: acknowledge, do not repeat.
            if (header.seq_no & 1) queue_ack(header.msg_id, now);
            return std::move(ctx.events);
        case ReceivedIds::Verdict::TooOld:
            ctx.error(ProtocolErrorKind::BadMessageId, "older than every remembered id");
            return std::move(ctx.events);
        case ReceivedIds::Verdict::New:
            break;
    }
    handle(ctx, header.msg_id, header.seq_no, message->body, 0);
    if (!ctx.resent.empty()) ctx.events.push_back(ResendEvent{std::move(ctx.resent)});
    return std::move(ctx.events);
}

void Session::handle(Context& ctx, std::int64_t msg_id, std::int32_t seq_no, ByteSpan body,
                     int depth) {
    if (seq_no & 1) queue_ack(msg_id, ctx.now);
    if (depth > kMaxNesting) {
        ctx.error(ProtocolErrorKind::Malformed, "messages nested too deep");
        return;
    }
    const std::uint32_t id = peek_id(body);
    const tl::ReadLimits& limits = options_.read_limits;
    switch (id) {
        case tl::ids::msg_container:
            return handle_container(ctx, msg_id, body, depth);
        case tl::ids::gzip_packed:
            return handle_gzip(ctx, msg_id, body, depth);
        case tl::ids::rpc_result:
            return handle_rpc_result(ctx, body);
        case tl::mt::pong::ID: {
            auto pong = read_tl<tl::mt::pong>(body, limits);
            if (!pong) break;
            return handle_bare_answer(ctx, pong->msg_id, body);
        }
        case tl::mt::future_salts::ID: {
            auto salts = read_tl<tl::mt::future_salts>(body, limits);
            if (!salts) break;
            return handle_bare_answer(ctx, salts->req_msg_id, body);
        }
        case tl::mt::new_session_created::ID:
            return handle_new_session(ctx, body);
        case tl::mt::msgs_ack::ID:
            return handle_acks(ctx, body);
        case tl::mt::bad_server_salt::ID: {
            auto bad = read_tl<tl::mt::bad_server_salt>(body, limits);
            if (!bad) break;
            return handle_bad_msg(ctx, msg_id, bad->bad_msg_id, bad->error_code,
                                  bad->new_server_salt);
        }
        case tl::mt::bad_msg_notification::ID: {
            auto bad = read_tl<tl::mt::bad_msg_notification>(body, limits);
            if (!bad) break;
            return handle_bad_msg(ctx, msg_id, bad->bad_msg_id, bad->error_code, std::nullopt);
        }
        case tl::mt::msg_detailed_info::ID: {
            auto info = read_tl<tl::mt::msg_detailed_info>(body, limits);
            if (!info) break;
            return handle_detailed_info(info->msg_id, info->answer_msg_id);
        }
        case tl::mt::msg_new_detailed_info::ID: {
            auto info = read_tl<tl::mt::msg_new_detailed_info>(body, limits);
            if (!info) break;
            return handle_detailed_info(std::nullopt, info->answer_msg_id);
        }
        case tl::mt::msgs_state_req::ID:
            return handle_state_req(ctx, msg_id, body);
        case tl::mt::msg_resend_req::ID:
            return handle_resend_req(ctx, body);
        case tl::mt::msgs_state_info::ID:
        case tl::mt::msgs_all_info::ID:
        case tl::mt::destroy_session_ok::ID:
        case tl::mt::destroy_session_none::ID:
            return;  // informational; nothing of ours depends on them
        default:
            if (tl::Updates::find(id) != nullptr) {
                auto updates = read_tl<tl::Updates>(body, limits);
                if (!updates) break;
                ctx.events.push_back(UpdatesEvent{std::move(*updates)});
                return;
            }
            ctx.error(ProtocolErrorKind::UndecodableBody, "unexpected constructor " + hex_id(id));
            return;
    }
    ctx.error(ProtocolErrorKind::UndecodableBody, "undecodable " + hex_id(id));
}

void Session::handle_container(Context& ctx, std::int64_t msg_id, ByteSpan body, int depth) {
    auto container = read_tl<tl::mt::msg_container>(body, options_.read_limits);
    if (!container) {
        ctx.events.push_back(ReceiveErrorEvent{std::move(container.error())});
        return;
    }
    for (const tl::mt::message& inner : container->messages) {
        if ((inner.msg_id & 1) == 0 || inner.msg_id >= msg_id) {
            ctx.error(ProtocolErrorKind::BadMessageId, "contained message id");
            continue;
        }
        switch (received_.add(inner.msg_id)) {
            case ReceivedIds::Verdict::Duplicate:
                if (inner.seqno & 1) queue_ack(inner.msg_id, ctx.now);
                continue;
            case ReceivedIds::Verdict::TooOld:
                ctx.error(ProtocolErrorKind::BadMessageId, "older than every remembered id");
                continue;
            case ReceivedIds::Verdict::New:
                break;
        }
        handle(ctx, inner.msg_id, inner.seqno, inner.body, depth + 1);
    }
}

void Session::handle_gzip(Context& ctx, std::int64_t msg_id, ByteSpan body, int depth) {
    tl::Reader reader(body, options_.read_limits);
    reader.u32();
    const tl::Bytes packed = reader.bytes();
    reader.expect_end();
    std::optional<tl::Bytes> inflated;
    if (reader.ok()) inflated = reader.inflate(packed);
    if (!reader.ok() || !inflated) {
        ctx.error(ProtocolErrorKind::UndecodableBody, "gzip_packed: " + reader.error().message());
        return;
    }
    // Acknowledged already as the outer message; an even seq_no avoids a second ack.
    handle(ctx, msg_id, 0, *inflated, depth + 1);
}

void Session::handle_rpc_result(Context& ctx, ByteSpan body) {
    auto result = read_tl<tl::mt::rpc_result>(body, options_.read_limits);
    if (!result) {
        ctx.events.push_back(ReceiveErrorEvent{std::move(result.error())});
        return;
    }
    const auto it = request_by_msg_.find(result->req_msg_id);
    // An answer to nothing we wait for (answered before, or given up): acknowledged, dropped.
    if (it == request_by_msg_.end()) return;
    deliver(ctx, it->second, result->result);
}

void Session::handle_bare_answer(Context& ctx, std::int64_t req_msg_id, ByteSpan body) {
    const auto it = request_by_msg_.find(req_msg_id);
    if (it == request_by_msg_.end()) return;
    deliver(ctx, it->second, body);
}

void Session::deliver(Context& ctx, RequestId id, ByteSpan answer) {
    const auto it = requests_.find(id);
    if (it == requests_.end()) return;
    auto decoded = it->second.decode(answer, options_.read_limits);
    request_by_msg_.erase(it->second.msg_id);
    requests_.erase(it);
    if (!decoded) {
        ctx.events.push_back(RequestFailedEvent{id, std::move(decoded.error())});
    } else if (decoded->error) {
        ctx.events.push_back(RpcErrorEvent{id, std::move(*decoded->error)});
    } else {
        ctx.events.push_back(RpcResultEvent{id, std::move(decoded->value)});
    }
}

bool Session::was_sent(std::int64_t msg_id) const {
    return request_by_msg_.contains(msg_id) || sent_others_.contains(msg_id);
}

void Session::requeue(RequestId id, bool counts, Context* ctx) {
    const auto it = requests_.find(id);
    if (it == requests_.end()) return;
    Request& request = it->second;
    request_by_msg_.erase(request.msg_id);
    request.msg_id = 0;
    request.acknowledged = false;
    if (counts && ++request.bounces > options_.max_resends) {
        requests_.erase(it);
        if (ctx != nullptr) {
            ctx->events.push_back(
                RequestFailedEvent{id, ProtocolError{ProtocolErrorKind::TooManyResends, ""}});
        }
        return;
    }
    queue_.push_back(Outgoing{id, {}});
    if (ctx != nullptr) ctx->resent.push_back(id);
}

void Session::bounce(Context& ctx, std::int64_t msg_id) {
    if (const auto it = request_by_msg_.find(msg_id); it != request_by_msg_.end()) {
        requeue(it->second, true, &ctx);
        return;
    }
    const auto it = sent_others_.find(msg_id);
    if (it == sent_others_.end()) return;
    SentOther other = std::move(it->second);
    sent_others_.erase(it);
    for (std::int64_t inner : other.contents) bounce(ctx, inner);
    for (std::int64_t ack : other.acks) queue_ack(ack, ctx.now);
    if (!other.service_body.empty()) queue_service(std::move(other.service_body));
}

void Session::fail_message(Context& ctx, std::int64_t msg_id, const ProtocolError& error) {
    if (const auto it = request_by_msg_.find(msg_id); it != request_by_msg_.end()) {
        const RequestId id = it->second;
        request_by_msg_.erase(it);
        requests_.erase(id);
        ctx.events.push_back(RequestFailedEvent{id, error});
        return;
    }
    const auto it = sent_others_.find(msg_id);
    if (it == sent_others_.end()) return;
    const std::vector<std::int64_t> contents = std::move(it->second.contents);
    sent_others_.erase(it);
    for (std::int64_t inner : contents) fail_message(ctx, inner, error);
}

void Session::handle_bad_msg(Context& ctx, std::int64_t msg_id, std::int64_t bad_msg_id,
                             std::int32_t code, std::optional<std::int64_t> new_salt) {
    if (!was_sent(bad_msg_id)) {
        // Not about anything we sent recently: nothing in it can be trusted.
        ctx.error(ProtocolErrorKind::BadMessageId, "notice about an unknown message");
        return;
    }
    if (new_salt) {
        salt_ = *new_salt;
        ctx.events.push_back(SaltChangedEvent{salt_});
        bounce(ctx, bad_msg_id);
        return;
    }
    switch (code) {
        case 16:  // msg_id too low
        case 17:  // msg_id too high
            clock_.sync_to_server_msg_id(msg_id, ctx.now);
            ctx.events.push_back(TimeCorrectedEvent{clock_.offset()});
            bounce(ctx, bad_msg_id);
            return;
        case 32:  // seq_no too low: the server saw higher numbers from this session
            seq_.skip_ahead(64);
            bounce(ctx, bad_msg_id);
            return;
        case 33:  // seq_no too high
            seq_.skip_ahead(-std::min(seq_.count(), 16));
            bounce(ctx, bad_msg_id);
            return;
        default:
            fail_message(ctx, bad_msg_id,
                         ProtocolError{ProtocolErrorKind::BadMsgNotification,
                                       "code " + std::to_string(code)});
            return;
    }
}

void Session::handle_new_session(Context& ctx, ByteSpan body) {
    auto created = read_tl<tl::mt::new_session_created>(body, options_.read_limits);
    if (!created) {
        ctx.events.push_back(ReceiveErrorEvent{std::move(created.error())});
        return;
    }
    salt_ = created->server_salt;
    ctx.events.push_back(NewSessionEvent{created->first_msg_id, created->unique_id, salt_});
    // The new session starts at first_msg_id: whatever was sent before it is unknown there.
    std::vector<RequestId> unseen;
    for (const auto& [id, request] : requests_) {
        if (request.msg_id != 0 && request.msg_id < created->first_msg_id) unseen.push_back(id);
    }
    for (RequestId id : unseen) requeue(id, false, &ctx);
}

void Session::handle_acks(Context& ctx, ByteSpan body) {
    auto acks = read_tl<tl::mt::msgs_ack>(body, options_.read_limits);
    if (!acks) {
        ctx.events.push_back(ReceiveErrorEvent{std::move(acks.error())});
        return;
    }
    for (std::int64_t id : acks->msg_ids) {
        if (const auto it = request_by_msg_.find(id); it != request_by_msg_.end()) {
            requests_.at(it->second).acknowledged = true;
        } else if (const auto other = sent_others_.find(id); other != sent_others_.end()) {
            for (std::int64_t inner : other->second.contents) {
                if (const auto in = request_by_msg_.find(inner); in != request_by_msg_.end()) {
                    requests_.at(in->second).acknowledged = true;
                }
            }
        }
    }
}

void Session::handle_detailed_info(std::optional<std::int64_t> msg_id, std::int64_t answer_msg_id) {
    if (msg_id) {
        if (const auto it = request_by_msg_.find(*msg_id); it != request_by_msg_.end()) {
            requests_.at(it->second).acknowledged = true;
        }
    }
    if (received_.contains(answer_msg_id)) return;  // already had it (and acknowledged it)
    auto body = serialize_tl(tl::mt::msg_resend_req{{answer_msg_id}});
    if (body) queue_service(std::move(*body));
}

void Session::handle_state_req(Context& ctx, std::int64_t msg_id, ByteSpan body) {
    auto request = read_tl<tl::mt::msgs_state_req>(body, options_.read_limits);
    if (!request) {
        ctx.events.push_back(ReceiveErrorEvent{std::move(request.error())});
        return;
    }
    tl::mt::msgs_state_info info;
    info.req_msg_id = msg_id;
    for (std::int64_t id : request->msg_ids) {
        std::uint8_t state = 2;  // within the remembered range, not received
        if (received_.contains(id)) {
            state = 4;
        } else if (received_.empty() || id > received_.highest()) {
            state = 3;
        } else if (id < received_.lowest()) {
            state = 1;
        }
        info.info.push_back(state);
    }
    auto answer = serialize_tl(info);
    if (answer) queue_service(std::move(*answer));
}

void Session::handle_resend_req(Context& ctx, ByteSpan body) {
    auto request = read_tl<tl::mt::msg_resend_req>(body, options_.read_limits);
    if (!request) {
        ctx.events.push_back(ReceiveErrorEvent{std::move(request.error())});
        return;
    }
    for (std::int64_t id : request->msg_ids) {
        if (const auto it = request_by_msg_.find(id); it != request_by_msg_.end()) {
            requeue(it->second, false, &ctx);
        }
    }
}

std::vector<RequestId> Session::resend_unanswered() {
    std::vector<RequestId> sent;
    for (const auto& [id, request] : requests_) {
        if (request.msg_id != 0) sent.push_back(id);
    }
    for (RequestId id : sent) requeue(id, false, nullptr);
    return sent;
}

}  // namespace qm::mtproto::protocol
