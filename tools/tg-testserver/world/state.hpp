#pragma once
// The world's records and the helpers every handler shares. Internal to the world: the
// handlers (handlers_*.cpp) are members of World::Impl and run with its mutex held.

#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "mtproto/crypto/srp.hpp"
#include "mtproto/tl/api/account/functions.hpp"
#include "mtproto/tl/api/auth/functions.hpp"
#include "mtproto/tl/api/channels/functions.hpp"
#include "mtproto/tl/api/contacts/functions.hpp"
#include "mtproto/tl/api/folders/functions.hpp"
#include "mtproto/tl/api/help/functions.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "mtproto/tl/api/updates/functions.hpp"
#include "mtproto/tl/api/upload/functions.hpp"
#include "mtproto/tl/api/users/functions.hpp"
#include "tg-testserver/dispatch.hpp"
#include "tg-testserver/world/world.hpp"
#include "util/result.hpp"

namespace qm::tg_testserver {

// What a handler or a lookup answers when the request cannot be served.
template <class T>
using Checked = qm::Result<T, RpcErrorReply>;

// The largest file part that upload.saveFilePart and saveBigFilePart take, as Telegram's.
inline constexpr std::size_t kMaxPartSize = 512 * 1024;

inline RpcErrorReply rpc_error(std::int32_t code, std::string message) {
    return RpcErrorReply{code, std::move(message)};
}
inline qm::Failure<RpcErrorReply> refuse(std::int32_t code, std::string message) {
    return qm::fail(RpcErrorReply{code, std::move(message)});
}

struct ProfilePhotoRec {
    std::int64_t photo_id = 0;
    std::int32_t dc = 0;
    Bytes stripped;
    Content small;
    Content big;
};

struct UserRec {
    UserId id = 0;
    std::uint64_t secret = 0;  // access hashes are derived from it per viewer
    std::string first_name;
    std::string last_name;
    std::string username;
    std::string phone;
    std::optional<std::string> about;
    bool bot = false;
    bool account = false;
    std::optional<ProfilePhotoRec> photo;
};

struct GroupRec {
    std::int64_t id = 0;
    std::string title;
    std::string about;
    std::vector<UserId> members;
    std::set<UserId> former;  // left or removed: they still see the group, as left
    UserId creator = 0;
    std::optional<ProfilePhotoRec> photo;
    std::int32_t date = 0;
    std::int32_t version = 1;
    bool participants_hidden = false;
    bool has(UserId user) const;
};

// One message as stored in an account's box or in a channel.
struct StoredMessage {
    std::int32_t id = 0;
    std::int64_t origin = 0;   // shared by the copies of one message in several boxes
    Peer peer;                 // the chat, as the box's owner sees it
    std::optional<Peer> from;  // from_id
    UserId author = 0;         // who sent it (also for channel posts without from_id)
    bool out = false;          // box messages: sent by the box's owner
    std::int32_t date = 0;
    std::optional<std::int32_t> edit_date;
    std::string text;
    std::optional<tl::MessageMedia> media;
    std::optional<tl::MessageAction> action;
};

// One step of a pts sequence: what getDifference hands out again.
struct PtsEvent {
    enum class Kind : std::uint8_t { NewMessage, EditMessage, Other };
    std::int32_t pts = 0;  // after the event
    std::int32_t count = 1;
    Kind kind = Kind::Other;
    std::int32_t message_id = 0;
    tl::Update update;  // Other
};

// The messages and the pts sequence of an account (private chats and basic groups) or of
// a channel.
struct MessageLog {
    std::int32_t next_id = 1;
    std::int32_t pts = 1;
    std::map<std::int32_t, StoredMessage> messages;
    std::map<Peer, std::set<std::int32_t>> by_peer;
    std::vector<PtsEvent> events;

    // The events after `pts`, at most `limit` of them.
    std::vector<const PtsEvent*> events_after(std::int32_t pts, std::size_t limit) const;
    std::int32_t top_message(Peer peer) const;
    // Removes messages and records their deletion as one event; returns the update.
    tl::Update erase(const std::vector<std::int32_t>& ids, bool channel, std::int64_t channel_id);
};

struct ChannelRec {
    std::int64_t id = 0;
    std::uint64_t secret = 0;
    std::string title;
    std::string about;
    std::string username;
    bool broadcast = true;
    std::set<UserId> members;
    UserId creator = 0;
    std::optional<ProfilePhotoRec> photo;
    std::int32_t date = 0;
    bool hide_participants_count = false;
    MessageLog log;
};

struct DialogState {
    bool listed = false;
    bool pinned = false;
    std::int64_t pin_order = 0;
    std::int32_t folder = 0;
    std::int32_t read_inbox_max_id = 0;
    std::int32_t read_outbox_max_id = 0;
    std::int32_t date = 0;  // order of a dialog without messages
};

struct PartialUpload {
    bool big = false;
    std::int32_t total_parts = -1;  // saveBigFilePart's file_total_parts
    std::map<std::int32_t, Bytes> parts;
};

struct AccountRec {
    UserId user = 0;
    std::string phone;
    std::int32_t dc = 2;
    std::string password_hint;
    std::optional<mtproto::crypto::SrpAlgorithm> srp_algo;
    Bytes srp_verifier;
    std::string fixed_code;
    MessageLog box;
    std::map<Peer, DialogState> dialogs;
    std::set<UserId> blocked;
    std::int32_t seq = 0;
    std::int64_t next_pin = 0;
    std::map<std::int64_t, PartialUpload> uploads;
    std::set<std::int64_t> random_ids;
};

struct KeyState {
    std::int32_t dc = 0;
    std::optional<UserId> account;
    bool imported = false;  // signed in through auth.importAuthorization
    std::optional<UserId> awaiting_password;
    std::optional<std::int64_t> srp_id;
    std::optional<mtproto::crypto::SrpServerChallenge> challenge;
};

struct LoginCode {
    std::string code;
    std::string hash;
    std::int32_t expires = 0;
};

struct ExportToken {
    UserId user = 0;
    std::int32_t dc = 0;
    Bytes bytes;
};

struct StoredPhoto {
    std::int64_t id = 0;
    std::int64_t access_hash = 0;
    Bytes file_reference;
    std::int32_t dc = 0;
    std::map<std::string, Content> sizes;  // downloadable sizes by type letter
};

struct StoredDocument {
    std::int64_t id = 0;
    std::int64_t access_hash = 0;
    Bytes file_reference;
    std::int32_t dc = 0;
    Content content;
    std::optional<Content> thumb;
};

// An answer held back by a delay fault until the world's clock reaches `due`.
struct DelayedAnswer {
    std::int32_t due = 0;
    std::int32_t dc = 0;
    std::uint64_t key = 0;
    std::int64_t session = 0;
    std::int64_t msg_id = 0;
    Bytes answer;
};

struct ActiveFault {
    Fault fault;
    std::int32_t seen = 0;  // matching calls so far
};

// Updates to send once the world's lock is released.
struct Push {
    std::vector<std::uint64_t> keys;
    tl::Updates updates;
};

// The caller of one function.
struct Call {
    std::int32_t dc = 0;
    std::uint64_t key = 0;
    UserId account = 0;  // 0 when the key is not signed in
    std::vector<Push> pushes;
};

// Users and chats an answer mentions (its users and chats vectors).
struct Mentions {
    std::set<UserId> users;
    std::set<Peer> chats;
    void add(Peer peer);
    void add(const StoredMessage& message);
};

struct World::Impl {
    explicit Impl(WorldOptions options);

    WorldOptions options;
    mutable std::mutex mutex;
    std::mt19937_64 random;
    std::int64_t clock_offset = 0;  // seconds the clock was moved on

    std::map<UserId, UserRec> users;
    std::map<UserId, AccountRec> accounts;
    std::map<std::string, UserId> phones;
    std::map<std::int64_t, GroupRec> groups;
    std::map<std::int64_t, ChannelRec> channels;
    std::map<std::uint64_t, KeyState> keys;
    std::map<std::string, LoginCode> codes;         // valid codes, by phone digits
    std::map<std::string, std::string> last_codes;  // the code sent last, used or not
    std::vector<ExportToken> exports;
    std::map<std::int64_t, StoredPhoto> photos;
    std::map<std::int64_t, StoredDocument> documents;
    std::vector<UploadedFile> uploaded;
    std::map<std::uint32_t, std::deque<ActiveFault>> faults;
    std::vector<DelayedAnswer> delayed;
    std::map<std::uint64_t, ClientInfo> clients;
    std::map<std::uint32_t, std::size_t> call_counts;
    std::map<std::uint32_t, tl::AnyFunction> last_requests;
    std::map<UserId, std::vector<tl::Updates>> pushed;
    std::function<void(const std::string&, const std::string&)> code_listener;
    TestServer* server = nullptr;

    UserId next_user_id = 100000001;
    std::int64_t next_group_id = 4000001;
    std::int64_t next_channel_id = 1500000001;
    std::int64_t next_file_id = 5000000001;
    std::int64_t next_origin = 1;

    // ---- basics (state.cpp) ----
    std::int32_t now() const;
    std::int64_t random64();
    Bytes random_bytes(std::size_t n);
    static std::int64_t hash_for(UserId viewer, std::uint64_t secret);
    AccountRec* account(UserId user);
    const AccountRec* account(UserId user) const;
    std::int32_t dc_or_default(std::int32_t dc) const { return dc > 0 ? dc : options.default_dc; }
    ProfilePhotoRec make_profile_photo(const PhotoSpec& spec);
    // Keys signed in to the account on its home DC (where updates go).
    std::vector<std::uint64_t> update_keys(UserId account, std::uint64_t except = 0) const;
    // Records updates for the account and queues them for its keys (but `except`).
    void queue_push(std::vector<Push>& out, UserId account, tl::Updates updates,
                    std::uint64_t except = 0);
    // Sends queued updates; never with the mutex held (the server's thread may be waiting
    // for it in a handler).
    void send_pushes(const std::vector<Push>& pushes);
    bool is_member(UserId user, Peer chat) const;
    DialogState& dialog_state(AccountRec& account, Peer peer);
    std::int32_t unread_count(const AccountRec& account, Peer peer) const;

    // ---- messages (messages.cpp) ----
    // Stores a message in every box (or the channel) it belongs to; returns where.
    MessageRef store_message(const MessageSpec& spec);
    const MessageLog* log_of(UserId viewer, Peer chat) const;
    MessageLog* log_of(UserId viewer, Peer chat);
    // The updates announcing a new or edited message to one account.
    tl::Updates new_message_updates(UserId account, Peer chat, std::int32_t id, bool edit);
    // Queues the updates of a stored message for every account that has it, except the
    // calling key.
    void announce(std::vector<Push>& out, const MessageRef& ref, bool edit,
                  std::uint64_t except_key = 0);

    // ---- files (media.cpp): registers the bytes for download, gives the media ----
    tl::MessageMedia store_photo(const PhotoSpec& spec);
    tl::MessageMedia store_document(const DocumentSpec& spec);

    // ---- rendering (render.cpp) ----
    tl::User render_user(UserId id, UserId viewer) const;
    tl::Chat render_chat(Peer peer, UserId viewer) const;
    tl::Message render_message(const StoredMessage& message, UserId viewer, bool channel) const;
    std::vector<tl::User> render_users(const Mentions& mentions, UserId viewer) const;
    std::vector<tl::Chat> render_chats(const Mentions& mentions, UserId viewer) const;
    tl::UserProfilePhoto render_user_photo(const std::optional<ProfilePhotoRec>& photo) const;
    tl::ChatPhoto render_chat_photo(const std::optional<ProfilePhotoRec>& photo) const;
    tl::Dialog render_dialog(const AccountRec& account, Peer peer) const;

    // ---- input objects (resolve.cpp) ----
    Checked<Peer> resolve_peer(const tl::InputPeer& input, UserId viewer) const;
    Checked<UserId> resolve_user(const tl::InputUser& input, UserId viewer) const;
    Checked<Peer> resolve_channel(const tl::InputChannel& input, UserId viewer) const;
    // A channel the viewer may read: CHANNEL_PRIVATE when it is not a member.
    Checked<Peer> readable_channel(const tl::InputChannel& input, UserId viewer) const;

    // ---- faults and dispatch (install.cpp) ----
    std::optional<Fault> take_fault(std::uint32_t function_id);
    void record_call(std::uint32_t function_id, const tl::AnyFunction& request);

    // ---- handlers ----
    // auth (handlers_auth.cpp)
    Answer<tl::auth::sendCode> send_code(const tl::auth::sendCode& request, Call& call);
    Answer<tl::auth::signIn> sign_in(const tl::auth::signIn& request, Call& call);
    Answer<tl::account::getPassword> get_password(const tl::account::getPassword&, Call& call);
    Answer<tl::auth::checkPassword> check_password(const tl::auth::checkPassword& request,
                                                   Call& call);
    Answer<tl::auth::logOut> log_out(const tl::auth::logOut&, Call& call);
    Answer<tl::auth::exportAuthorization> export_authorization(
        const tl::auth::exportAuthorization& request, Call& call);
    Answer<tl::auth::importAuthorization> import_authorization(
        const tl::auth::importAuthorization& request, Call& call);
    Answer<tl::auth::signIn> signed_in_answer(Call& call, UserId account, bool imported);
    Answer<tl::help::getNearestDc> get_nearest_dc(const tl::help::getNearestDc&, Call& call);
    // dialogs (handlers_dialogs.cpp)
    Answer<tl::messages::getDialogs> get_dialogs(const tl::messages::getDialogs& request,
                                                 Call& call);
    Answer<tl::folders::editPeerFolders> edit_peer_folders(
        const tl::folders::editPeerFolders& request, Call& call);
    // history (handlers_history.cpp)
    Answer<tl::messages::getHistory> get_history(const tl::messages::getHistory& request,
                                                 Call& call);
    Answer<tl::messages::getMessages> get_messages(const tl::messages::getMessages& request,
                                                   Call& call);
    Answer<tl::channels::getMessages> get_channel_messages(const tl::channels::getMessages& request,
                                                           Call& call);
    Answer<tl::messages::readHistory> read_history(const tl::messages::readHistory& request,
                                                   Call& call);
    Answer<tl::channels::readHistory> read_channel_history(const tl::channels::readHistory& request,
                                                           Call& call);
    Answer<tl::messages::deleteHistory> delete_history(const tl::messages::deleteHistory& request,
                                                       Call& call);
    // sending (handlers_send.cpp)
    Answer<tl::messages::sendMessage> send_message(const tl::messages::sendMessage& request,
                                                   Call& call);
    Answer<tl::messages::sendMedia> send_media(const tl::messages::sendMedia& request, Call& call);
    Checked<Peer> writable_peer(const tl::InputPeer& input, Call& call) const;
    Checked<tl::MessageMedia> media_from_input(const tl::InputMedia& input, Call& call);
    Checked<Content> assemble_upload(const tl::InputFile& input, Call& call);
    // files (handlers_files.cpp)
    Answer<tl::upload::saveFilePart> save_file_part(const tl::upload::saveFilePart& request,
                                                    Call& call);
    Answer<tl::upload::saveBigFilePart> save_big_file_part(
        const tl::upload::saveBigFilePart& request, Call& call);
    Answer<tl::upload::getFile> get_file(const tl::upload::getFile& request, Call& call);
    // peers (handlers_peers.cpp)
    Answer<tl::users::getFullUser> get_full_user(const tl::users::getFullUser& request, Call& call);
    Answer<tl::users::getUsers> get_users(const tl::users::getUsers& request, Call& call);
    Answer<tl::messages::getFullChat> get_full_chat(const tl::messages::getFullChat& request,
                                                    Call& call);
    Answer<tl::channels::getFullChannel> get_full_channel(
        const tl::channels::getFullChannel& request, Call& call);
    Answer<tl::contacts::block> block_peer(const tl::contacts::block& request, Call& call);
    Answer<tl::contacts::unblock> unblock_peer(const tl::contacts::unblock& request, Call& call);
    Answer<tl::channels::leaveChannel> leave_channel(const tl::channels::leaveChannel& request,
                                                     Call& call);
    Answer<tl::messages::deleteChatUser> delete_chat_user(
        const tl::messages::deleteChatUser& request, Call& call);
    // updates (handlers_updates.cpp)
    Answer<tl::updates::getState> get_state(const tl::updates::getState&, Call& call);
    Answer<tl::updates::getDifference> get_difference(const tl::updates::getDifference& request,
                                                      Call& call);
    Answer<tl::updates::getChannelDifference> get_channel_difference(
        const tl::updates::getChannelDifference& request, Call& call);
    tl::updates::State state_of(const AccountRec& account) const;
};

}  // namespace qm::tg_testserver
