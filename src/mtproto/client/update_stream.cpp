#include "mtproto/client/update_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "mtproto/client/message_fields.hpp"
#include "mtproto/client/update_sequence.hpp"
#include "mtproto/tl/api/ChannelMessagesFilter.hpp"
#include "mtproto/tl/api/Dialog.hpp"
#include "mtproto/tl/api/Message.hpp"
#include "mtproto/tl/api/updates/ChannelDifference.hpp"
#include "mtproto/tl/api/updates/Difference.hpp"
#include "mtproto/tl/api/updates/State.hpp"
#include "mtproto/tl/api/updates/functions.hpp"

namespace qm::mtproto::client {
namespace {

// Channel events per getChannelDifference: what Telegram asks of ordinary accounts, and
// the most it gives to bots.
constexpr std::int32_t kChannelDifferenceLimit = 100;
constexpr std::int32_t kBotChannelDifferenceLimit = 100000;

// The client's update feed, drained into the stream's queue until the client shuts down.
runtime::Task<void> drain_feed(std::shared_ptr<Client> client, std::shared_ptr<UpdateInbox> inbox) {
    for (;;) {
        auto item = co_await client->updates().next();
        if (!item) break;
        inbox->push(std::move(*item));
    }
    inbox->close();
}

runtime::Task<bool> wait_or_idle(std::shared_ptr<UpdateInbox> inbox, runtime::Sleeper& sleeper,
                                 runtime::Duration deadline) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto woke = co_await (inbox->wait() || sleeper.sleep(deadline));
    co_return woke.index() == 0;
}

// Whether the inbox woke before the idle deadline passed. The side that ends first cancels
// the other from its own thread, and a cancellation slot must never be used from two
// threads at once; the runtime's workers would allow that, so both sides run on one strand.
runtime::Task<bool> woken_before_idle(std::shared_ptr<UpdateInbox> inbox, runtime::Sleeper& sleeper,
                                      runtime::Duration deadline) {
    auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
    co_return co_await boost::asio::co_spawn(
        strand, wait_or_idle(std::move(inbox), sleeper, deadline), boost::asio::use_awaitable);
}

// A refusal that asking again will not change: the request itself is wrong for Telegram
// (a 4xx other than a flood wait), or its answer cannot be used.
bool final_refusal(const InvocationError& error) {
    if (const RpcError* rpc = error.rpc()) {
        return rpc->code >= 400 && rpc->code < 500 && rpc->code != 420;
    }
    return error.is(FailureKind::Decode) || error.is(FailureKind::Unsupported);
}

// Whether an update is the next of its sequence; a gap before it goes to `on_gap` (an
// update applied before is neither).
template <class OnGap>
bool next_in_sequence(std::optional<std::int32_t> local, std::int32_t pts, std::int32_t count,
                      OnGap on_gap) {
    switch (order_of(local, pts, count)) {
        case Order::Next:
            return true;
        case Order::Gap:
            on_gap();
            return false;
        case Order::Applied:
            return false;
    }
    return false;
}

// A short message form as the full message it stands for, in `chat`, sent by `from`.
template <class Short>
tl::Update expand(const Short& s, tl::Peer chat, std::optional<tl::Peer> from) {
    tl::message m;
    m.out = s.out;
    m.mentioned = s.mentioned;
    m.media_unread = s.media_unread;
    m.silent = s.silent;
    m.id = s.id;
    if (from) m.from_id = std::move(*from);
    m.peer_id = std::move(chat);
    m.fwd_from = s.fwd_from;
    m.via_bot_id = s.via_bot_id;
    m.reply_to = s.reply_to;
    m.date = s.date;
    m.message = s.message;
    m.entities = s.entities;
    m.ttl_period = s.ttl_period;
    return tl::updateNewMessage{tl::Message(std::move(m)), s.pts, s.pts_count};
}

}  // namespace

const tl::Message* StreamUpdate::message() const {
    if (const tl::Message* m = new_message_of(update)) return m;
    return edited_message_of(update);
}

InvokeResult<std::unique_ptr<UpdateStream>> UpdateStream::open(runtime::Executor executor,
                                                               std::shared_ptr<Client> client,
                                                               UpdateStreamSettings settings) {
    auto own = client->storage().peer(kOwnUserKey);
    if (!own) return fail(InvocationError::from(own.error()));
    std::optional<storage::UpdatesState> stored;
    if (settings.catch_up) {
        auto state = client->storage().updates_state();
        if (!state) return fail(InvocationError::from(state.error()));
        stored = std::move(*state);
    }

    auto inbox = std::make_shared<UpdateInbox>(settings.queue_limit);
    std::unique_ptr<UpdateStream> stream(new UpdateStream(client, std::move(settings), inbox));
    if (*own) {
        if (const auto* user = std::get_if<storage::PeerInfo::User>(&(*own)->value)) {
            stream->own_user_ = user->id;
            stream->own_user_is_bot_ = user->bot.value_or(false);
        }
    }
    if (stored && stored->pts > 0) {
        stream->pts_ = stored->pts;
        stream->qts_ = stored->qts;
        stream->date_ = stored->date;
        stream->seq_ = stored->seq;
        stream->stored_ = Stored{stored->pts, stored->qts, stored->date, stored->seq};
        for (const storage::ChannelState& channel : stored->channels) {
            stream->channels_[channel.id] = Channel{channel.pts, channel.pts};
        }
    }
    boost::asio::co_spawn(std::move(executor), drain_feed(std::move(client), std::move(inbox)),
                          boost::asio::detached);
    return stream;
}

UpdateStream::UpdateStream(std::shared_ptr<Client> client, UpdateStreamSettings settings,
                           std::shared_ptr<UpdateInbox> inbox)
    : client_(std::move(client)), settings_(std::move(settings)), inbox_(std::move(inbox)) {
    sleeper_ = settings_.sleeper ? settings_.sleeper.get() : &client_->sleeper();
}

UpdateStream::~UpdateStream() = default;

StreamStats UpdateStream::stats() const {
    return StreamStats{differences_.load(), channel_differences_.load(), inbox_->dropped()};
}

runtime::Task<InvokeResult<std::optional<StreamUpdate>>> UpdateStream::next() {
    for (;;) {
        if (!out_.empty()) {
            InvokeResult<StreamUpdate> front = std::move(out_.front());
            out_.pop_front();
            if (!front) co_return fail(std::move(front).error());
            co_return std::optional<StreamUpdate>(std::move(*front));
        }
        if (ended_ || inbox_->closed()) {
            ended_ = true;
            co_return std::optional<StreamUpdate>{};
        }
        if (!started_) {
            started_ = true;
            co_await start();
        } else if (note_lost(inbox_->take_lost()); common_gap_) {
            co_await recover_common();
        } else if (!channel_gaps_.empty()) {
            co_await recover_channel(*channel_gaps_.begin());
        } else if (auto item = inbox_->try_pop()) {
            handle(*item);
        } else {
            if (!co_await woken_before_idle(inbox_, *sleeper_, settings_.idle_deadline)) {
                // Nothing for a long time: make sure nothing was missed.
                if (pts_) {
                    common_gap_ = true;
                } else {
                    co_await fetch_state();
                }
            }
        }
        persist();
    }
}

runtime::Task<void> UpdateStream::start() {
    if (settings_.catch_up) {
        if (pts_) {
            common_gap_ = true;  // what happened since the stored state
        } else {
            co_await fetch_state();
        }
    } else if (own_user_) {
        co_await fetch_state();
    }
}

void UpdateStream::note_lost(const Touched& lost) {
    if (lost.common && pts_) common_gap_ = true;
    for (std::int64_t channel : lost.channels) {
        if (channels_.contains(channel)) channel_gaps_.insert(channel);
    }
}

void UpdateStream::handle(const net::FeedItem& item) {
    if (const auto* updates = std::get_if<net::FeedUpdates>(&item)) {
        handle_updates(updates->updates);
    } else if (pts_) {
        common_gap_ = true;  // a new session, or the feed overflowed: updates may be lost
    }
}

void UpdateStream::handle_updates(const tl::Updates& updates) {
    if (updates.is<tl::updatesTooLong>()) {
        if (pts_) common_gap_ = true;
        return;
    }
    if (const auto* s = updates.get_if<tl::updateShortMessage>()) {
        // In a private chat only our own messages name their sender.
        std::optional<tl::Peer> from;
        if (s->out && own_user_) from = tl::peerUser{*own_user_};
        handle_short(expand(*s, tl::peerUser{s->user_id}, std::move(from)), s->pts, s->pts_count,
                     s->date, {s->user_id}, std::nullopt);
        return;
    }
    if (const auto* s = updates.get_if<tl::updateShortChatMessage>()) {
        handle_short(expand(*s, tl::peerChat{s->chat_id}, tl::Peer(tl::peerUser{s->from_id})),
                     s->pts, s->pts_count, s->date, {s->from_id}, s->chat_id);
        return;
    }
    if (const auto* s = updates.get_if<tl::updateShortSentMessage>()) {
        // Only our own request knows what was sent; the difference has the message.
        if (!date_) date_ = s->date;
        if (!next_in_sequence(pts_, s->pts, s->pts_count, [this] { common_gap_ = true; })) return;
        if (s->pts - s->pts_count > 0) {
            if (!pts_) pts_ = s->pts - s->pts_count;
            common_gap_ = true;
        } else {
            pts_ = s->pts;
        }
        return;
    }
    if (const auto* s = updates.get_if<tl::updateShort>()) {
        date_ = s->date;
        handle_update(s->update, std::make_shared<PeerSet>(), Check::All);
        return;
    }

    const std::vector<tl::Update>* list = nullptr;
    const std::vector<tl::User>* users = nullptr;
    const std::vector<tl::Chat>* chats = nullptr;
    std::int32_t date = 0, seq_start = 0, seq = 0;
    if (const auto* u = updates.get_if<tl::updates_>()) {
        list = &u->updates;
        users = &u->users;
        chats = &u->chats;
        date = u->date;
        seq_start = seq = u->seq;
    } else if (const auto* u = updates.get_if<tl::updatesCombined>()) {
        list = &u->updates;
        users = &u->users;
        chats = &u->chats;
        date = u->date;
        seq_start = u->seq_start;
        seq = u->seq;
    } else {
        return;
    }
    // seq 0: content ordered by pts alone. Otherwise the container has its own place.
    if (seq != 0 && seq_) {
        if (seq_start > *seq_ + 1 && pts_) {
            common_gap_ = true;
            return;
        }
        if (seq_start <= *seq_) return;  // applied already
    }
    seen_.add(*users, *chats);
    auto peers = std::make_shared<PeerSet>(*users, *chats);
    for (const tl::Update& update : *list) handle_update(update, peers, Check::All);
    if (seq != 0) seq_ = seq;
    if (date != 0) date_ = date;
}

void UpdateStream::handle_short(const tl::Update& expanded, std::int32_t pts, std::int32_t count,
                                std::int32_t date, const std::vector<std::int64_t>& users,
                                std::optional<std::int64_t> group) {
    if (!date_) date_ = date;
    if (!next_in_sequence(pts_, pts, count, [this] { common_gap_ = true; })) return;
    bool known = !group || seen_.group(*group) != nullptr;
    for (std::int64_t user : users) known = known && seen_.user(user) != nullptr;
    if (!known && pts - count > 0) {
        // A peer never seen: the difference delivers the message with its users and chats.
        if (!pts_) pts_ = pts - count;
        common_gap_ = true;
        return;
    }
    pts_ = pts;
    std::vector<tl::User> with_users;
    std::vector<tl::Chat> with_chats;
    for (std::int64_t user : users) {
        if (const tl::User* u = seen_.user(user)) with_users.push_back(*u);
    }
    if (own_user_) {
        if (const tl::User* u = seen_.user(*own_user_)) with_users.push_back(*u);
    }
    if (group) {
        if (const tl::Chat* c = seen_.group(*group)) with_chats.push_back(*c);
    }
    emit(expanded, std::make_shared<PeerSet>(std::move(with_users), std::move(with_chats)));
}

void UpdateStream::handle_update(const tl::Update& update, const SharedPeers& peers, Check check) {
    if (const auto* too_long = update.get_if<tl::updateChannelTooLong>()) {
        if (channels_.contains(too_long->channel_id)) channel_gaps_.insert(too_long->channel_id);
        return;
    }
    const auto sequence = check == Check::None ? std::nullopt : sequence_of(update);
    if (sequence && sequence->kind == Sequence::Kind::Channel) {
        const auto it = channels_.find(sequence->channel_id);
        const auto local = it == channels_.end() ? std::nullopt : std::optional(it->second.pts);
        const std::int64_t channel = sequence->channel_id;
        if (!next_in_sequence(local, sequence->pts, sequence->count,
                              [&] { channel_gaps_.insert(channel); })) {
            return;
        }
        channels_[channel].pts = sequence->pts;
    } else if (sequence && check == Check::All) {
        std::optional<std::int32_t>& local = sequence->kind == Sequence::Kind::Common ? pts_ : qts_;
        if (!next_in_sequence(local, sequence->pts, sequence->count,
                              [this] { common_gap_ = true; })) {
            return;
        }
        local = sequence->pts;
    }
    emit(update, peers);
}

void UpdateStream::emit(const tl::Update& update, SharedPeers peers) {
    StreamUpdate out;
    out.update = update;
    out.peers = std::move(peers);
    if (new_message_of(update) != nullptr) {
        out.kind = StreamUpdate::Kind::NewMessage;
    } else if (edited_message_of(update) != nullptr) {
        out.kind = StreamUpdate::Kind::EditedMessage;
    }
    out_.push_back(std::move(out));
}

void UpdateStream::deliver_difference(const std::vector<tl::Message>& messages,
                                      const std::vector<tl::Update>& others,
                                      const std::vector<tl::User>& users,
                                      const std::vector<tl::Chat>& chats, Check check) {
    seen_.add(users, chats);
    auto peers = std::make_shared<PeerSet>(users, chats);
    for (const tl::Message& message : messages) {
        const auto chat = chat_of(message);
        if (chat && chat->is<tl::peerChannel>()) {
            emit(tl::updateNewChannelMessage{message, 0, 0}, peers);
        } else {
            emit(tl::updateNewMessage{message, 0, 0}, peers);
        }
    }
    for (const tl::Update& update : others) handle_update(update, peers, check);
}

void UpdateStream::apply_state(const tl::updates::State& state) {
    const auto* s = state.get_if<tl::updates::state>();
    if (s == nullptr) return;
    pts_ = s->pts;
    qts_ = s->qts;
    date_ = s->date;
    seq_ = s->seq;
}

runtime::Task<void> UpdateStream::fetch_state() {
    auto state = co_await client_->invoke(tl::updates::getState{});
    if (!state) {
        report(std::move(state).error());
        co_return;
    }
    apply_state(*state);
}

runtime::Task<void> UpdateStream::recover_common() {
    while (common_gap_) {
        if (!pts_) {  // nothing to ask from
            common_gap_ = false;
            break;
        }
        tl::updates::getDifference request;
        request.pts = *pts_;
        request.date = date_.value_or(0);
        request.qts = qts_.value_or(0);
        ++differences_;
        auto answer = co_await client_->invoke(std::move(request));
        if (!answer) {
            InvocationError error = std::move(answer).error();
            if (final_refusal(error)) {
                // Telegram will not answer from this state: start over from the next update.
                pts_.reset();
                qts_.reset();
                seq_.reset();
                common_gap_ = false;
            }
            report(std::move(error));
            co_return;
        }
        if (const auto* empty = answer->get_if<tl::updates::differenceEmpty>()) {
            date_ = empty->date;
            seq_ = empty->seq;
            common_gap_ = false;
        } else if (const auto* whole = answer->get_if<tl::updates::difference>()) {
            deliver_difference(whole->new_messages, whole->other_updates, whole->users,
                               whole->chats, Check::ChannelsOnly);
            apply_state(whole->state);
            common_gap_ = false;
        } else if (const auto* slice = answer->get_if<tl::updates::differenceSlice>()) {
            deliver_difference(slice->new_messages, slice->other_updates, slice->users,
                               slice->chats, Check::ChannelsOnly);
            apply_state(slice->intermediate_state);
        } else if (const auto* too_long = answer->get_if<tl::updates::differenceTooLong>()) {
            // Too much happened to replay: go on from where the account stands now.
            pts_ = too_long->pts;
            common_gap_ = false;
        }
    }
}

runtime::Task<void> UpdateStream::recover_channel(std::int64_t channel_id) {
    const auto input = input_channel(channel_id, seen_, client_->storage());
    if (!channels_.contains(channel_id) || !input) {
        channel_gaps_.erase(channel_id);
        if (input) co_return;
        report(Failure{FailureKind::Unsupported, "the missed updates of channel " +
                                                     std::to_string(channel_id) +
                                                     " cannot be fetched: no access hash"});
        co_return;
    }
    for (;;) {
        tl::updates::getChannelDifference request;
        request.force = false;
        request.channel = *input;
        request.filter = tl::channelMessagesFilterEmpty{};
        request.pts = channels_[channel_id].pts;
        request.limit = own_user_is_bot_ ? kBotChannelDifferenceLimit : kChannelDifferenceLimit;
        ++channel_differences_;
        auto answer = co_await client_->invoke(std::move(request));
        if (!answer) {
            InvocationError error = std::move(answer).error();
            if (final_refusal(error)) {
                channels_.erase(channel_id);  // starts over with its next update
                channel_gaps_.erase(channel_id);
            }
            report(std::move(error));
            co_return;
        }
        if (const auto* empty = answer->get_if<tl::updates::channelDifferenceEmpty>()) {
            channels_[channel_id].pts = empty->pts;
            break;
        }
        if (const auto* too_long = answer->get_if<tl::updates::channelDifferenceTooLong>()) {
            // Too much to replay: go on from where the channel stands now.
            const auto* dialog = too_long->dialog.get_if<tl::dialog>();
            if (dialog != nullptr && dialog->pts) channels_[channel_id].pts = *dialog->pts;
            break;
        }
        const auto* difference = answer->get_if<tl::updates::channelDifference>();
        if (difference == nullptr) break;
        deliver_difference(difference->new_messages, difference->other_updates, difference->users,
                           difference->chats, Check::None);
        channels_[channel_id].pts = difference->pts;
        if (difference->final) break;
    }
    channel_gaps_.erase(channel_id);
}

void UpdateStream::report(InvocationError error) {
    if (error.is(FailureKind::Dropped)) {
        ended_ = true;  // the client shut down
        return;
    }
    out_.push_back(fail(std::move(error)));
}

void UpdateStream::persist() {
    if (!settings_.catch_up || ended_) return;
    auto write = [this](const storage::UpdateStateChange& change) {
        auto written = client_->storage().apply_update_state(change);
        if (!written) report(InvocationError::from(written.error()));
        return written.ok();
    };
    const Stored now{pts_.value_or(stored_.pts), qts_.value_or(stored_.qts),
                     date_.value_or(stored_.date), seq_.value_or(stored_.seq)};
    if ((now.pts != stored_.pts || now.date != stored_.date || now.seq != stored_.seq) &&
        write(storage::UpdateStateChange::Main{now.pts, now.date, now.seq})) {
        stored_.pts = now.pts;
        stored_.date = now.date;
        stored_.seq = now.seq;
    }
    if (now.qts != stored_.qts && write(storage::UpdateStateChange::Secondary{now.qts})) {
        stored_.qts = now.qts;
    }
    for (auto& [id, channel] : channels_) {
        if (channel.pts != channel.stored &&
            write(storage::UpdateStateChange::ChannelPts{id, channel.pts})) {
            channel.stored = channel.pts;
        }
    }
}

}  // namespace qm::mtproto::client
