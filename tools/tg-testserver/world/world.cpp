// The world's public face: seeding, changes pushed from outside a call, faults, the clock
// and what tests read back. Every method takes the world's lock; updates go out after it
// is released.

#include "tg-testserver/world/world.hpp"

#include <stdexcept>

#include "mtproto/crypto/dh.hpp"
#include "mtproto/tl/api/InputChannel.hpp"
#include "mtproto/tl/api/InputPeer.hpp"
#include "mtproto/tl/api/InputUser.hpp"
#include "tg-testserver/test_server.hpp"
#include "tg-testserver/world/phone.hpp"
#include "tg-testserver/world/state.hpp"
#include "tg-testserver/world/tl_peer.hpp"

namespace qm::tg_testserver {
namespace {

void require(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(what);
}

}  // namespace

Fault Fault::error(std::int32_t code, std::string message, std::int32_t times) {
    Fault fault;
    fault.code = code;
    fault.message = std::move(message);
    fault.times = times;
    return fault;
}
Fault Fault::flood_wait(std::int32_t seconds, std::int32_t times) {
    return error(420, "FLOOD_WAIT_" + std::to_string(seconds), times);
}
Fault Fault::slowmode_wait(std::int32_t seconds, std::int32_t times) {
    return error(420, "SLOWMODE_WAIT_" + std::to_string(seconds), times);
}
Fault Fault::peer_flood(std::int32_t times) {
    return error(400, "PEER_FLOOD", times);
}
Fault Fault::phone_code_invalid(std::int32_t times) {
    return error(400, "PHONE_CODE_INVALID", times);
}
Fault Fault::session_password_needed(std::int32_t times) {
    return error(401, "SESSION_PASSWORD_NEEDED", times);
}
Fault Fault::auth_key_unregistered(std::int32_t times) {
    return error(401, "AUTH_KEY_UNREGISTERED", times);
}
Fault Fault::drop_connection(std::int32_t times) {
    Fault fault;
    fault.kind = Kind::DropConnection;
    fault.times = times;
    return fault;
}
Fault Fault::garbage(std::int32_t times) {
    Fault fault;
    fault.kind = Kind::Garbage;
    fault.times = times;
    return fault;
}
Fault Fault::delay(std::int32_t seconds, std::int32_t times) {
    Fault fault;
    fault.kind = Kind::Delay;
    fault.delay_seconds = seconds;
    fault.times = times;
    return fault;
}

World::World(WorldOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
World::~World() = default;

// ---- seeding ----

UserId World::add_account(const AccountSpec& spec) {
    const std::optional<std::string> phone = normalize_phone(spec.phone);
    require(phone.has_value(), "add_account: not a phone number");
    std::lock_guard lock(impl_->mutex);
    require(!impl_->phones.contains(*phone), "add_account: phone number taken");
    UserRec user;
    user.id = impl_->next_user_id++;
    user.secret = static_cast<std::uint64_t>(impl_->random64());
    user.first_name = spec.first_name;
    user.last_name = spec.last_name;
    user.username = spec.username;
    user.phone = *phone;
    if (!spec.about.empty()) user.about = spec.about;
    user.account = true;
    if (spec.photo) user.photo = impl_->make_profile_photo(*spec.photo);

    AccountRec acc;
    acc.user = user.id;
    acc.phone = *phone;
    acc.dc = spec.dc;
    acc.password_hint = spec.password_hint;
    acc.fixed_code = spec.login_code;
    if (!spec.password.empty()) {
        mtproto::crypto::SrpAlgorithm algo;
        algo.salt1 = impl_->random_bytes(40);
        algo.salt2 = impl_->random_bytes(16);
        algo.g = 3;
        const auto prime = mtproto::crypto::known_safe_primes().front();
        algo.p.assign(prime.begin(), prime.end());
        auto verifier = mtproto::crypto::srp_verifier(algo, spec.password);
        require(verifier.ok(), "add_account: SRP verifier failed");
        acc.srp_algo = std::move(algo);
        acc.srp_verifier = std::move(*verifier);
    }
    impl_->phones[*phone] = user.id;
    impl_->accounts.emplace(user.id, std::move(acc));
    const UserId id = user.id;
    impl_->users.emplace(id, std::move(user));
    return id;
}

UserId World::add_user(const UserSpec& spec) {
    // Telegram sends a number as its digits alone.
    const std::optional<std::string> phone =
        spec.phone.empty() ? std::optional<std::string>("") : normalize_phone(spec.phone);
    require(phone.has_value(), "add_user: not a phone number");
    std::lock_guard lock(impl_->mutex);
    UserRec user;
    user.id = impl_->next_user_id++;
    user.secret = static_cast<std::uint64_t>(impl_->random64());
    user.first_name = spec.first_name;
    user.last_name = spec.last_name;
    user.username = spec.username;
    user.phone = *phone;
    user.about = spec.about;
    user.bot = spec.bot;
    if (spec.photo) user.photo = impl_->make_profile_photo(*spec.photo);
    const UserId id = user.id;
    impl_->users.emplace(id, std::move(user));
    return id;
}

Peer World::add_group(const GroupSpec& spec) {
    std::lock_guard lock(impl_->mutex);
    require(!spec.members.empty(), "add_group: no members");
    GroupRec group;
    group.id = impl_->next_group_id++;
    group.title = spec.title;
    group.about = spec.about;
    for (UserId member : spec.members) {
        require(impl_->users.contains(member), "add_group: unknown member");
        if (!group.has(member)) group.members.push_back(member);
    }
    group.creator = spec.creator != 0 ? spec.creator : spec.members.front();
    require(group.has(group.creator), "add_group: the creator is no member");
    if (spec.photo) group.photo = impl_->make_profile_photo(*spec.photo);
    group.date = impl_->now();
    group.participants_hidden = spec.participants_hidden;
    const Peer peer = Peer::chat(group.id);
    for (UserId member : group.members) {
        if (AccountRec* acc = impl_->account(member)) impl_->dialog_state(*acc, peer);
    }
    impl_->groups.emplace(group.id, std::move(group));
    return peer;
}

Peer World::add_channel(const ChannelSpec& spec) {
    std::lock_guard lock(impl_->mutex);
    ChannelRec channel;
    channel.id = impl_->next_channel_id++;
    channel.secret = static_cast<std::uint64_t>(impl_->random64());
    channel.title = spec.title;
    channel.about = spec.about;
    channel.username = spec.username;
    channel.broadcast = spec.broadcast;
    for (UserId member : spec.members) {
        require(impl_->users.contains(member), "add_channel: unknown member");
        channel.members.insert(member);
    }
    channel.creator = spec.creator != 0      ? spec.creator
                      : spec.members.empty() ? 0
                                             : spec.members.front();
    if (channel.creator != 0) channel.members.insert(channel.creator);
    if (spec.photo) channel.photo = impl_->make_profile_photo(*spec.photo);
    channel.date = impl_->now();
    channel.hide_participants_count = spec.hide_participants_count;
    const Peer peer = Peer::channel(channel.id);
    for (UserId member : channel.members) {
        if (AccountRec* acc = impl_->account(member)) impl_->dialog_state(*acc, peer);
    }
    impl_->channels.emplace(channel.id, std::move(channel));
    return peer;
}

void World::add_dialog(UserId account, Peer peer, const DialogSpec& spec) {
    std::lock_guard lock(impl_->mutex);
    AccountRec* acc = impl_->account(account);
    require(acc != nullptr, "add_dialog: not an account");
    DialogState& state = impl_->dialog_state(*acc, peer);
    if (spec.pinned && !state.pinned) state.pin_order = acc->next_pin++;
    state.pinned = spec.pinned;
    state.folder = spec.folder;
    state.read_inbox_max_id = spec.read_inbox_max_id;
}

void World::set_profile_photo(Peer peer, const PhotoSpec& spec) {
    std::lock_guard lock(impl_->mutex);
    ProfilePhotoRec photo = impl_->make_profile_photo(spec);
    switch (peer.kind) {
        case Peer::Kind::User:
            require(impl_->users.contains(peer.id), "set_profile_photo: unknown user");
            impl_->users.at(peer.id).photo = std::move(photo);
            break;
        case Peer::Kind::Chat:
            require(impl_->groups.contains(peer.id), "set_profile_photo: unknown group");
            impl_->groups.at(peer.id).photo = std::move(photo);
            break;
        case Peer::Kind::Channel:
            require(impl_->channels.contains(peer.id), "set_profile_photo: unknown channel");
            impl_->channels.at(peer.id).photo = std::move(photo);
            break;
    }
}

void World::block(UserId account, UserId user) {
    std::lock_guard lock(impl_->mutex);
    AccountRec* acc = impl_->account(account);
    require(acc != nullptr, "block: not an account");
    acc->blocked.insert(user);
}

tl::MessageMedia World::photo_media(const PhotoSpec& spec) {
    std::lock_guard lock(impl_->mutex);
    return impl_->store_photo(spec);
}

tl::MessageMedia World::document_media(const DocumentSpec& spec) {
    std::lock_guard lock(impl_->mutex);
    return impl_->store_document(spec);
}

MessageRef World::add_message(const MessageSpec& spec) {
    std::lock_guard lock(impl_->mutex);
    MessageRef ref = impl_->store_message(spec);
    require(!ref.ids.empty() || ref.channel_message_id != 0,
            "add_message: no account or channel takes this message");
    return ref;
}

// ---- pushed changes ----

MessageRef World::push_new_message(const MessageSpec& spec, const PushOptions& options) {
    std::vector<Push> pushes;
    MessageRef ref;
    {
        std::lock_guard lock(impl_->mutex);
        for (std::int32_t i = 0; i < options.gap; ++i) {
            MessageSpec missed = spec;
            missed.text = "(missed " + std::to_string(i + 1) + ")";
            missed.media.reset();
            missed.action.reset();
            impl_->store_message(missed);
        }
        ref = impl_->store_message(spec);
        require(!ref.ids.empty() || ref.channel_message_id != 0,
                "push_new_message: no account or channel takes this message");
        impl_->announce(pushes, ref, false);
    }
    impl_->send_pushes(pushes);
    return ref;
}

void World::edit_message(const MessageRef& message, const std::string& text) {
    std::vector<Push> pushes;
    {
        std::lock_guard lock(impl_->mutex);
        const std::int32_t date = impl_->now();
        auto edit = [&](MessageLog& log, std::int32_t id) {
            const auto it = log.messages.find(id);
            if (it == log.messages.end()) return;
            it->second.text = text;
            it->second.edit_date = date;
            log.pts += 1;
            log.events.push_back(PtsEvent{log.pts, 1, PtsEvent::Kind::EditMessage, id, {}});
        };
        if (message.to.kind == Peer::Kind::Channel) {
            edit(impl_->channels.at(message.to.id).log, message.channel_message_id);
        } else {
            for (const auto& [account, id] : message.ids) edit(impl_->accounts.at(account).box, id);
        }
        impl_->announce(pushes, message, true);
    }
    impl_->send_pushes(pushes);
}

void World::push_updates(UserId account, const tl::Updates& updates) {
    std::vector<Push> pushes;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->queue_push(pushes, account, updates);
    }
    impl_->send_pushes(pushes);
}

void World::move_account(UserId account, std::int32_t dc) {
    std::lock_guard lock(impl_->mutex);
    AccountRec* acc = impl_->account(account);
    require(acc != nullptr, "move_account: not an account");
    acc->dc = dc;
}

void World::revoke_authorizations(UserId account) {
    std::lock_guard lock(impl_->mutex);
    for (auto& [id, key] : impl_->keys) {
        if (key.account == account) {
            key.account.reset();
            key.imported = false;
        }
    }
}

// ---- faults ----

void World::inject(std::uint32_t function_id, const Fault& fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults[function_id].push_back(ActiveFault{fault, 0});
}

void World::clear_faults() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

// ---- clock ----

std::int32_t World::now() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->now();
}

void World::advance(std::int32_t seconds) {
    std::vector<DelayedAnswer> due;
    TestServer* server = nullptr;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->clock_offset += seconds;
        const std::int32_t now = impl_->now();
        auto split = std::stable_partition(impl_->delayed.begin(), impl_->delayed.end(),
                                           [&](const DelayedAnswer& d) { return d.due > now; });
        due.assign(std::make_move_iterator(split), std::make_move_iterator(impl_->delayed.end()));
        impl_->delayed.erase(split, impl_->delayed.end());
        server = impl_->server;
    }
    if (server == nullptr) return;
    for (DelayedAnswer& answer : due) {
        CallContext call{*server, answer.dc,    answer.key,   answer.session,
                         0,       std::nullopt, answer.msg_id};
        server->answer(call, std::move(answer.answer));
    }
}

// ---- reading ----

std::optional<std::string> World::login_code(const std::string& phone) const {
    const std::optional<std::string> digits = normalize_phone(phone);
    if (!digits) return std::nullopt;
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->last_codes.find(*digits);
    if (it == impl_->last_codes.end()) return std::nullopt;
    return it->second;
}

void World::expire_login_codes() {
    std::lock_guard lock(impl_->mutex);
    for (auto& [phone, code] : impl_->codes) code.expires = impl_->now() - 1;
}

void World::on_login_code(std::function<void(const std::string&, const std::string&)> fn) {
    std::lock_guard lock(impl_->mutex);
    impl_->code_listener = std::move(fn);
}

std::optional<UserId> World::signed_in(std::uint64_t auth_key_id) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->keys.find(auth_key_id);
    if (it == impl_->keys.end()) return std::nullopt;
    return it->second.account;
}

std::optional<ClientInfo> World::client_info(std::uint64_t auth_key_id) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->clients.find(auth_key_id);
    if (it == impl_->clients.end()) return std::nullopt;
    return it->second;
}

std::vector<tl::Message> World::messages(UserId account, Peer chat) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<tl::Message> out;
    const MessageLog* log = impl_->log_of(account, chat);
    if (log == nullptr) return out;
    const auto ids = log->by_peer.find(chat);
    if (ids == log->by_peer.end()) return out;
    for (std::int32_t id : ids->second) {
        out.push_back(
            impl_->render_message(log->messages.at(id), account, chat.kind == Peer::Kind::Channel));
    }
    return out;
}

DialogInfo World::dialog(UserId account, Peer peer) const {
    std::lock_guard lock(impl_->mutex);
    DialogInfo info;
    const AccountRec* acc = impl_->account(account);
    if (acc == nullptr) return info;
    const auto it = acc->dialogs.find(peer);
    if (it == acc->dialogs.end()) return info;
    info.exists = it->second.listed;
    info.pinned = it->second.pinned;
    info.folder = it->second.folder;
    info.read_inbox_max_id = it->second.read_inbox_max_id;
    const MessageLog* log = impl_->log_of(account, peer);
    info.top_message = log != nullptr ? log->top_message(peer) : 0;
    info.unread_count = impl_->unread_count(*acc, peer);
    return info;
}

bool World::is_blocked(UserId account, UserId user) const {
    std::lock_guard lock(impl_->mutex);
    const AccountRec* acc = impl_->account(account);
    return acc != nullptr && acc->blocked.contains(user);
}

std::vector<UploadedFile> World::uploads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->uploaded;
}

std::vector<UserId> World::members(Peer chat) const {
    std::lock_guard lock(impl_->mutex);
    if (chat.kind == Peer::Kind::Chat) {
        const auto it = impl_->groups.find(chat.id);
        return it == impl_->groups.end() ? std::vector<UserId>{} : it->second.members;
    }
    if (chat.kind == Peer::Kind::Channel) {
        const auto it = impl_->channels.find(chat.id);
        if (it == impl_->channels.end()) return {};
        return {it->second.members.begin(), it->second.members.end()};
    }
    return {};
}

std::int32_t World::pts(UserId account) const {
    std::lock_guard lock(impl_->mutex);
    const AccountRec* acc = impl_->account(account);
    return acc == nullptr ? 0 : acc->box.pts;
}

std::int32_t World::seq(UserId account) const {
    std::lock_guard lock(impl_->mutex);
    const AccountRec* acc = impl_->account(account);
    return acc == nullptr ? 0 : acc->seq;
}

std::int32_t World::channel_pts(Peer channel) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->channels.find(channel.id);
    return it == impl_->channels.end() ? 0 : it->second.log.pts;
}

std::vector<tl::Updates> World::pushed(UserId account) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->pushed.find(account);
    return it == impl_->pushed.end() ? std::vector<tl::Updates>{} : it->second;
}

std::int64_t World::access_hash(UserId viewer, Peer peer) const {
    std::lock_guard lock(impl_->mutex);
    if (peer.kind == Peer::Kind::User) {
        const auto it = impl_->users.find(peer.id);
        return it == impl_->users.end() ? 0 : Impl::hash_for(viewer, it->second.secret);
    }
    if (peer.kind == Peer::Kind::Channel) {
        const auto it = impl_->channels.find(peer.id);
        return it == impl_->channels.end() ? 0 : Impl::hash_for(viewer, it->second.secret);
    }
    return 0;
}

tl::InputPeer World::input_peer(UserId viewer, Peer peer) const {
    switch (peer.kind) {
        case Peer::Kind::User:
            return tl::inputPeerUser{peer.id, access_hash(viewer, peer)};
        case Peer::Kind::Chat:
            return tl::inputPeerChat{peer.id};
        case Peer::Kind::Channel:
            break;
    }
    return tl::inputPeerChannel{peer.id, access_hash(viewer, peer)};
}

tl::InputUser World::input_user(UserId viewer, UserId user) const {
    return tl::inputUser{user, access_hash(viewer, Peer::user(user))};
}

tl::InputChannel World::input_channel(UserId viewer, Peer channel) const {
    return tl::inputChannel{channel.id, access_hash(viewer, channel)};
}

std::size_t World::calls(std::uint32_t function_id) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->call_counts.find(function_id);
    return it == impl_->call_counts.end() ? 0 : it->second;
}

tl::AnyFunction World::last_request(std::uint32_t function_id) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->last_requests.find(function_id);
    return it == impl_->last_requests.end() ? tl::AnyFunction{} : it->second;
}

}  // namespace qm::tg_testserver
