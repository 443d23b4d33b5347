#pragma once
// A small Telegram in memory, served by the stand-in: accounts with login codes and cloud
// passwords, users, basic groups, supergroups and channels, dialogs with pins and the
// archive, messages with every kind of media, profile photos, files on file DCs, uploads,
// blocks, read marks, update state per account and per channel, pushed updates and
// faults per function. Everything the application and its client library ask of Telegram
// is answered from here.
//
//   World world;
//   const UserId alice = world.add_account({.phone = "+905550000001", .first_name = "Alice",
//                                           .password = "hunter2", .dc = 2});
//   const UserId bob = world.add_user({.first_name = "Bob"});
//   world.add_message({.to = Peer::user(alice), .from = bob, .text = "Merhaba"});
//   world.install(server);                   // handlers for every function it serves
//   ... the client asks auth.sendCode; world.login_code("+905550000001") is the code ...
//   world.push_new_message({.to = Peer::user(alice), .from = bob, .text = "!"}, {.gap = 2});
//   world.inject<tl::messages::sendMedia>(Fault::flood_wait(20));
//
// Ids, access hashes, codes and dates are deterministic: they follow from the seed and
// the world's clock, which stands still unless a test moves it (or is the machine's clock
// when `real_time` is set). Thread-safe: the server's thread runs the handlers while a
// test seeds, reads and pushes from its own. The world must outlive the server it is
// installed in (destroy or stop the server first).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mtproto/tl/tl.hpp"
#include "tg-testserver/dispatch.hpp"
#include "tg-testserver/world/content.hpp"

namespace qm::tg_testserver {

using UserId = std::int64_t;

// A chat as the world knows it: a user (private chat), a basic group or a channel
// (supergroups are channels too).
struct Peer {
    enum class Kind : std::uint8_t { User, Chat, Channel };
    Kind kind = Kind::User;
    std::int64_t id = 0;

    static Peer user(std::int64_t id) { return {Kind::User, id}; }
    static Peer chat(std::int64_t id) { return {Kind::Chat, id}; }
    static Peer channel(std::int64_t id) { return {Kind::Channel, id}; }
    // The application's chat id: the user id, minus the group id, or -(10^12 + channel id).
    std::int64_t chat_id() const;
    auto operator<=>(const Peer&) const = default;
};

struct WorldOptions {
    // Home DC of phone numbers without an account and DC of files that name none.
    std::int32_t default_dc = 2;
    // Unix seconds at which the world's clock starts (2026-01-01 00:00 UTC).
    std::int64_t start_time = 1767225600;
    // The machine's clock instead of the world's own (for the stand-in program).
    bool real_time = false;
    std::uint64_t seed = 1;
    // Seconds a login code stays valid.
    std::int32_t code_lifetime = 300;
    // Events per getDifference / getChannelDifference answer before it becomes a slice.
    std::int32_t difference_limit = 100;
    // A getDifference asked from further back than this many pts gets differenceTooLong.
    std::int32_t too_long_after = 5000;
    // Messages deleted per messages.deleteHistory call; the rest is left for the next call.
    std::int32_t delete_history_batch = 1000;
};

struct PhotoSpec {
    // The largest size (what a download of the photo gets). For profile photos: the small
    // picture (what inputPeerPhotoFileLocation with big=false gets).
    Content content = Content::generated(20000, 7);
    std::int32_t dc = 0;  // 0: the world's default DC
    std::int32_t w = 800;
    std::int32_t h = 600;
    bool progressive = false;  // the largest size as photoSizeProgressive
    bool cached = false;       // add a photoCachedSize with inline bytes
    bool stripped = true;      // add a photoStrippedSize
    bool full_sizes = true;    // false: only the stripped and cached sizes
};

struct DocumentSpec {
    Content content;
    std::string mime_type = "application/octet-stream";
    std::vector<tl::DocumentAttribute> attributes;
    std::int32_t dc = 0;  // 0: the world's default DC
    std::optional<Content> thumb;

    static DocumentSpec file(Content content, std::string name, std::string mime_type);
    static DocumentSpec voice(Content content, std::int32_t duration,
                              std::string mime_type = "audio/ogg");
    static DocumentSpec audio(Content content, std::int32_t duration, std::string title,
                              std::string performer, std::string mime_type = "audio/mpeg");
    static DocumentSpec video(Content content, double duration, std::int32_t w, std::int32_t h,
                              std::string mime_type = "video/mp4");
    static DocumentSpec animation(Content content, std::string mime_type = "video/mp4");
    static DocumentSpec sticker(Content content, std::string emoji,
                                std::string mime_type = "image/webp");
};

struct AccountSpec {
    std::string phone;  // as the client will send it, e.g. "+905550000001"
    std::string first_name;
    std::string last_name;
    std::string username;
    std::string password;  // the cloud password; empty: none
    std::string password_hint;
    std::int32_t dc = 2;     // home DC
    std::string login_code;  // empty: a fresh code for every auth.sendCode
    std::string about;
    std::optional<PhotoSpec> photo;
};

struct UserSpec {
    std::string first_name;
    std::string last_name;
    std::string username;
    std::string phone;  // e.g. "+905551112233", sent as its digits; shown only when not empty
    std::optional<std::string> about;  // the bio; absent is not the same as empty
    bool bot = false;
    std::optional<PhotoSpec> photo;
};

struct GroupSpec {
    std::string title;
    std::vector<UserId> members;  // accounts and users
    UserId creator = 0;           // 0: the first member
    std::string about;
    std::optional<PhotoSpec> photo;
    bool participants_hidden = false;  // full info gives chatParticipantsForbidden
};

struct ChannelSpec {
    std::string title;
    bool broadcast = true;  // false: a supergroup
    std::vector<UserId> members;
    UserId creator = 0;  // 0: the first member
    std::string about;
    std::string username;
    std::optional<PhotoSpec> photo;
    bool hide_participants_count = false;  // full info leaves participants_count out
};

struct DialogSpec {
    bool pinned = false;
    std::int32_t folder = 0;  // 1: archived
    // Incoming messages up to this id count as read (default: none are).
    std::int32_t read_inbox_max_id = 0;
};

struct MessageSpec {
    Peer to;                // a user (private chat with `from`), a basic group or a channel
    UserId from = 0;        // the sender; 0 in a channel: a post without author
    std::string text;       // the caption of a media message
    std::int32_t date = 0;  // 0: the world's clock
    std::optional<tl::MessageMedia> media;
    std::optional<tl::MessageAction> action;  // a service message
};

// Where one message landed: its id in the box of every account that got a copy (private
// chats and basic groups), or the one id of a channel message.
struct MessageRef {
    Peer to;
    UserId from = 0;
    std::map<UserId, std::int32_t> ids;
    std::int32_t channel_message_id = 0;

    std::int32_t id_for(UserId account) const;
};

struct PushOptions {
    // Messages stored before this one without any update pushed: the client sees a pts
    // gap and must ask for the difference to get them.
    std::int32_t gap = 0;
};

// A fault injected into the answers of one function.
struct Fault {
    enum class Kind : std::uint8_t { Error, DropConnection, Garbage, Delay };
    Kind kind = Kind::Error;
    std::int32_t code = 400;
    std::string message;
    std::int32_t times = 1;  // how many calls it hits
    std::int32_t skip = 0;   // calls let through before the first hit
    std::int32_t delay_seconds = 0;

    static Fault error(std::int32_t code, std::string message, std::int32_t times = 1);
    static Fault flood_wait(std::int32_t seconds, std::int32_t times = 1);
    static Fault slowmode_wait(std::int32_t seconds, std::int32_t times = 1);
    static Fault peer_flood(std::int32_t times = 1);
    static Fault phone_code_invalid(std::int32_t times = 1);
    static Fault session_password_needed(std::int32_t times = 1);
    static Fault auth_key_unregistered(std::int32_t times = 1);
    // The call is answered, but the connection it came on closes first: the answer waits
    // in its session for the client's next connection.
    static Fault drop_connection(std::int32_t times = 1);
    // The answer is bytes no client can read.
    static Fault garbage(std::int32_t times = 1);
    // The answer goes out once the world's clock has moved on by `seconds`.
    static Fault delay(std::int32_t seconds, std::int32_t times = 1);
    Fault& after(std::int32_t calls) {
        skip = calls;
        return *this;
    }
};

struct DialogInfo {
    bool exists = false;
    bool pinned = false;
    std::int32_t folder = 0;
    std::int32_t top_message = 0;
    std::int32_t unread_count = 0;
    std::int32_t read_inbox_max_id = 0;
};

// A file assembled from uploaded parts when a message used it.
struct UploadedFile {
    UserId account = 0;
    std::int64_t file_id = 0;
    std::string name;
    bool big = false;
    std::int32_t parts = 0;
    Bytes bytes;
};

class World {
  public:
    explicit World(WorldOptions options = {});
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Registers a handler for every function the world serves (replacing earlier ones).
    void install(TestServer& server);
    // The functions it serves, by TL name ("messages.getDialogs"), and their ids.
    static std::vector<std::string> served_functions();
    static std::optional<std::uint32_t> function_id(std::string_view name);

    // ---- seeding ----
    UserId add_account(const AccountSpec& spec);
    UserId add_user(const UserSpec& spec);
    Peer add_group(const GroupSpec& spec);
    Peer add_channel(const ChannelSpec& spec);
    // A dialog of the account with that peer (dialogs with messages exist without this).
    void add_dialog(UserId account, Peer peer, const DialogSpec& spec = {});
    void set_profile_photo(Peer peer, const PhotoSpec& spec);
    void block(UserId account, UserId user);
    // Media that refer to files the world serves (photos, documents).
    tl::MessageMedia photo_media(const PhotoSpec& spec);
    tl::MessageMedia document_media(const DocumentSpec& spec);
    // Stores a message without pushing any update.
    MessageRef add_message(const MessageSpec& spec);

    // ---- changes pushed to the accounts' connections ----
    MessageRef push_new_message(const MessageSpec& spec, const PushOptions& options = {});
    void edit_message(const MessageRef& message, const std::string& text);
    // Any updates, as they stand, to every connection signed in to the account.
    void push_updates(UserId account, const tl::Updates& updates);
    // The account's home moves: sign-in there, USER_MIGRATE_<dc> on its old keys.
    void move_account(UserId account, std::int32_t dc);
    // Every key signed in to the account loses its authorisation (as after a logout on
    // another device): its calls get AUTH_KEY_UNREGISTERED.
    void revoke_authorizations(UserId account);

    // ---- faults ----
    template <class F>
    void inject(const Fault& fault) {
        inject(F::ID, fault);
    }
    // function_id 0: every function.
    void inject(std::uint32_t function_id, const Fault& fault);
    void clear_faults();

    // ---- clock ----
    std::int32_t now() const;
    // Moves the world's clock on; answers delayed until then go out.
    void advance(std::int32_t seconds);

    // ---- what tests read ----
    std::optional<std::string> login_code(const std::string& phone) const;
    void expire_login_codes();
    // Called with every code the world sends (the program prints them).
    void on_login_code(std::function<void(const std::string& phone, const std::string& code)> fn);

    std::optional<UserId> signed_in(std::uint64_t auth_key_id) const;
    // What the key's last initConnection said.
    std::optional<ClientInfo> client_info(std::uint64_t auth_key_id) const;
    std::vector<tl::Message> messages(UserId account, Peer chat) const;  // oldest first
    DialogInfo dialog(UserId account, Peer peer) const;
    bool is_blocked(UserId account, UserId user) const;
    std::vector<UploadedFile> uploads() const;
    std::vector<UserId> members(Peer chat) const;
    std::int32_t pts(UserId account) const;
    std::int32_t seq(UserId account) const;
    std::int32_t channel_pts(Peer channel) const;
    // Updates pushed to the account so far, in order.
    std::vector<tl::Updates> pushed(UserId account) const;

    // Input objects as `viewer` would build them from what the world gave it.
    std::int64_t access_hash(UserId viewer, Peer peer) const;
    tl::InputPeer input_peer(UserId viewer, Peer peer) const;
    tl::InputUser input_user(UserId viewer, UserId user) const;
    tl::InputChannel input_channel(UserId viewer, Peer channel) const;

    template <class F>
    std::size_t calls() const {
        return calls(F::ID);
    }
    std::size_t calls(std::uint32_t function_id) const;
    template <class F>
    std::optional<F> last_request() const {
        const tl::AnyFunction request = last_request(F::ID);
        if (const F* f = request.get_if<F>()) return *f;
        return std::nullopt;
    }
    tl::AnyFunction last_request(std::uint32_t function_id) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm::tg_testserver
