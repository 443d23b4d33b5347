#include "tg-testserver/world/scenario_world.hpp"

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "mtproto/tl/api/MessageAction.hpp"
#include "tg-testserver/world/media.hpp"

namespace qm::tg_testserver {
namespace {

using nlohmann::json;

// Thrown inside this file only: the first problem found, with where it is.
struct Refusal {
    std::string message;
};

// One JSON object being read, with the keys it may have; finish() refuses the others.
class Node {
  public:
    Node(const json& value, std::string where) : value_(value), where_(std::move(where)) {
        if (!value_.is_object()) fail("not an object");
    }

    const std::string& where() const { return where_; }
    [[noreturn]] void fail(const std::string& what) const { throw Refusal{where_ + ": " + what}; }

    const json* get(const std::string& key) {
        known_.insert(key);
        const auto it = value_.find(key);
        return it == value_.end() ? nullptr : &*it;
    }
    bool has(const std::string& key) { return get(key) != nullptr; }

    std::string text(const std::string& key, std::string fallback = "") {
        const json* v = get(key);
        if (v == nullptr) return fallback;
        if (!v->is_string()) fail(key + ": not a string");
        return v->get<std::string>();
    }
    std::string required_text(const std::string& key) {
        if (!has(key)) fail(key + ": missing");
        return text(key);
    }
    std::int64_t integer(const std::string& key, std::int64_t fallback, std::int64_t min,
                         std::int64_t max) {
        const json* v = get(key);
        if (v == nullptr) return fallback;
        if (!v->is_number_integer()) fail(key + ": not an integer");
        const auto n = v->get<std::int64_t>();
        if (n < min || n > max) fail(key + ": out of range");
        return n;
    }
    double number(const std::string& key, double fallback) {
        const json* v = get(key);
        if (v == nullptr) return fallback;
        if (!v->is_number()) fail(key + ": not a number");
        return v->get<double>();
    }
    bool flag(const std::string& key, bool fallback) {
        const json* v = get(key);
        if (v == nullptr) return fallback;
        if (!v->is_boolean()) fail(key + ": not true or false");
        return v->get<bool>();
    }
    // The items of an array member (none when absent).
    std::vector<const json*> items(const std::string& key) {
        const json* v = get(key);
        std::vector<const json*> out;
        if (v == nullptr) return out;
        if (!v->is_array()) fail(key + ": not an array");
        for (const json& item : *v) out.push_back(&item);
        return out;
    }
    std::vector<std::string> texts(const std::string& key) {
        std::vector<std::string> out;
        for (const json* item : items(key)) {
            if (!item->is_string()) fail(key + ": not an array of strings");
            out.push_back(item->get<std::string>());
        }
        return out;
    }
    void finish() const {
        for (const auto& [key, value] : value_.items()) {
            if (!known_.contains(key)) fail("unknown key \"" + key + "\"");
        }
    }

  private:
    const json& value_;
    std::string where_;
    std::set<std::string> known_;
};

constexpr std::int64_t kInt32Max = 2147483647;

class Seeder {
  public:
    Seeder(World& world, std::filesystem::path base_dir)
        : world_(world), base_dir_(std::move(base_dir)) {}

    void run(Node& node) {
        for (const char* option : {"default_dc", "seed", "start_time", "code_lifetime"}) {
            node.get(option);  // read by scenario_world_options
        }
        each(node, "accounts", [&](Node& n) { account(n); });
        each(node, "users", [&](Node& n) { user(n); });
        each(node, "groups", [&](Node& n) { group(n); });
        each(node, "channels", [&](Node& n) { channel(n); });
        each(node, "dialogs", [&](Node& n) { dialog(n); });
        each(node, "blocked",
             [&](Node& n) { world_.block(account_of(n, "account"), user_of(n, "user")); });
        messages(node);
        each(node, "faults", [&](Node& n) { fault(n); });
        node.finish();
    }

  private:
    template <class Fn>
    void each(Node& parent, const std::string& key, Fn&& fn) {
        const std::vector<const json*> list = parent.items(key);
        for (std::size_t i = 0; i < list.size(); ++i) {
            Node node(*list[i], parent.where() + "." + key + "[" + std::to_string(i) + "]");
            fn(node);
            node.finish();
        }
    }

    void name(Node& n, Peer peer) {
        const std::string key = n.required_text("key");
        if (!names_.emplace(key, peer).second) n.fail("key \"" + key + "\" is taken");
    }
    Peer peer_of(Node& n, const std::string& field) {
        const std::string key = n.required_text(field);
        const auto it = names_.find(key);
        if (it == names_.end()) n.fail(field + ": no \"" + key + "\"");
        return it->second;
    }
    UserId user_of(Node& n, const std::string& field) {
        const Peer peer = peer_of(n, field);
        if (peer.kind != Peer::Kind::User) n.fail(field + ": not a user");
        return peer.id;
    }
    UserId account_of(Node& n, const std::string& field) {
        const UserId id = user_of(n, field);
        if (!accounts_.contains(id)) n.fail(field + ": not an account");
        return id;
    }
    std::vector<UserId> members(Node& n) {
        std::vector<UserId> out;
        for (const std::string& key : n.texts("members")) {
            const auto it = names_.find(key);
            if (it == names_.end() || it->second.kind != Peer::Kind::User) {
                n.fail("members: no user \"" + key + "\"");
            }
            out.push_back(it->second.id);
        }
        return out;
    }
    UserId creator(Node& n) { return n.has("creator") ? user_of(n, "creator") : 0; }

    // File content: the bytes of "file" (relative to the scenario), or "size" generated
    // bytes, or `fallback_size` generated bytes.
    Content content(Node& n, std::uint64_t fallback_size) {
        if (n.has("file")) {
            const std::filesystem::path path = base_dir_ / n.text("file");
            std::ifstream file(path, std::ios::binary);
            if (!file) n.fail("file: cannot read " + path.string());
            std::stringstream bytes;
            bytes << file.rdbuf();
            const std::string data = bytes.str();
            return Content::of(Bytes(data.begin(), data.end()));
        }
        const auto size = static_cast<std::uint64_t>(
            n.integer("size", static_cast<std::int64_t>(fallback_size), 0, 2000000000));
        return Content::generated(size, ++content_seed_);
    }

    std::optional<PhotoSpec> photo(Node& parent) {
        const json* value = parent.get("photo");
        if (value == nullptr) return std::nullopt;
        Node n(*value, parent.where() + ".photo");
        PhotoSpec spec = photo_spec(n);
        n.finish();
        return spec;
    }
    PhotoSpec photo_spec(Node& n) {
        PhotoSpec spec;
        spec.content = content(n, 20000);
        spec.dc = static_cast<std::int32_t>(n.integer("dc", 0, 0, 10000));
        spec.w = static_cast<std::int32_t>(n.integer("w", 800, 1, 10000));
        spec.h = static_cast<std::int32_t>(n.integer("h", 600, 1, 10000));
        spec.progressive = n.flag("progressive", false);
        spec.cached = n.flag("cached", false);
        return spec;
    }

    void account(Node& n) {
        AccountSpec spec;
        spec.phone = n.required_text("phone");
        spec.first_name = n.text("first_name");
        spec.last_name = n.text("last_name");
        spec.username = n.text("username");
        spec.password = n.text("password");
        spec.password_hint = n.text("hint");
        spec.dc = static_cast<std::int32_t>(n.integer("dc", 2, 1, 10000));
        spec.login_code = n.text("code");
        spec.about = n.text("about");
        spec.photo = photo(n);
        UserId id = 0;
        try {
            id = world_.add_account(spec);
        } catch (const std::invalid_argument& e) {
            n.fail(e.what());
        }
        accounts_.insert(id);
        name(n, Peer::user(id));
    }

    void user(Node& n) {
        UserSpec spec;
        spec.first_name = n.text("first_name");
        spec.last_name = n.text("last_name");
        spec.username = n.text("username");
        spec.phone = n.text("phone");
        if (n.has("about")) spec.about = n.text("about");
        spec.bot = n.flag("bot", false);
        spec.photo = photo(n);
        try {
            name(n, Peer::user(world_.add_user(spec)));
        } catch (const std::invalid_argument& e) {
            n.fail(e.what());
        }
    }

    void group(Node& n) {
        GroupSpec spec;
        spec.title = n.required_text("title");
        spec.members = members(n);
        if (spec.members.empty()) n.fail("members: none");
        spec.creator = creator(n);
        spec.about = n.text("about");
        spec.photo = photo(n);
        spec.participants_hidden = n.flag("participants_hidden", false);
        try {
            name(n, world_.add_group(spec));
        } catch (const std::invalid_argument& e) {
            n.fail(e.what());
        }
    }

    void channel(Node& n) {
        ChannelSpec spec;
        spec.title = n.required_text("title");
        spec.broadcast = n.flag("broadcast", true);
        spec.members = members(n);
        spec.creator = creator(n);
        spec.about = n.text("about");
        spec.username = n.text("username");
        spec.photo = photo(n);
        spec.hide_participants_count = n.flag("hide_participants_count", false);
        name(n, world_.add_channel(spec));
    }

    void dialog(Node& n) {
        const UserId account = account_of(n, "account");
        const Peer peer = peer_of(n, "peer");
        DialogSpec spec;
        spec.pinned = n.flag("pinned", false);
        spec.folder = static_cast<std::int32_t>(n.integer("folder", 0, 0, 1));
        spec.read_inbox_max_id =
            static_cast<std::int32_t>(n.integer("read_inbox_max_id", 0, 0, kInt32Max));
        world_.add_dialog(account, peer, spec);
    }

    tl::MessageMedia media(Node& n) {
        const std::string type = n.required_text("type");
        const auto duration = [&] {
            return static_cast<std::int32_t>(n.integer("duration", 3, 0, kInt32Max));
        };
        auto document = [&](DocumentSpec spec) {
            spec.dc = static_cast<std::int32_t>(n.integer("dc", 0, 0, 10000));
            return world_.document_media(spec);
        };
        if (type == "photo") return world_.photo_media(photo_spec(n));
        if (type == "document") {
            Content c = content(n, 10000);
            return document(DocumentSpec::file(std::move(c), n.text("name", "file.bin"),
                                               n.text("mime", "application/octet-stream")));
        }
        if (type == "voice") {
            Content c = content(n, 8000);
            return document(
                DocumentSpec::voice(std::move(c), duration(), n.text("mime", "audio/ogg")));
        }
        if (type == "audio") {
            Content c = content(n, 50000);
            return document(DocumentSpec::audio(std::move(c), duration(), n.text("title"),
                                                n.text("performer"), n.text("mime", "audio/mpeg")));
        }
        if (type == "video") {
            Content c = content(n, 100000);
            return document(
                DocumentSpec::video(std::move(c), static_cast<double>(duration()),
                                    static_cast<std::int32_t>(n.integer("w", 640, 1, 10000)),
                                    static_cast<std::int32_t>(n.integer("h", 480, 1, 10000)),
                                    n.text("mime", "video/mp4")));
        }
        if (type == "animation") {
            Content c = content(n, 30000);
            return document(DocumentSpec::animation(std::move(c), n.text("mime", "video/mp4")));
        }
        if (type == "sticker") {
            Content c = content(n, 12000);
            return document(DocumentSpec::sticker(std::move(c), n.text("emoji", "🙂"),
                                                  n.text("mime", "image/webp")));
        }
        if (type == "poll") {
            return poll_media(++content_seed_, n.required_text("question"), n.texts("answers"));
        }
        if (type == "geo") return geo_media(n.number("lat", 41.0), n.number("long", 29.0));
        if (type == "venue") {
            return venue_media(n.number("lat", 41.0), n.number("long", 29.0), n.text("title"),
                               n.text("address"));
        }
        if (type == "contact") {
            return contact_media(n.text("phone"), n.text("first_name"), n.text("last_name"));
        }
        if (type == "webpage") {
            return webpage_media(static_cast<std::int64_t>(++content_seed_), n.required_text("url"),
                                 n.text("title"));
        }
        if (type == "dice") {
            return dice_media(n.text("emoji", "🎲"),
                              static_cast<std::int32_t>(n.integer("value", 1, 0, 100)));
        }
        if (type == "game")
            return game_media(static_cast<std::int64_t>(++content_seed_), n.text("title"));
        if (type == "invoice") {
            return invoice_media(n.text("title"), n.integer("amount", 100, 0, kInt32Max),
                                 n.text("currency", "TRY"));
        }
        if (type == "story") {
            return story_media(user_of(n, "user"),
                               static_cast<std::int32_t>(n.integer("id", 1, 1, kInt32Max)));
        }
        if (type == "unsupported") return unsupported_media();
        n.fail("type: unknown media \"" + type + "\"");
    }

    tl::MessageAction service(Node& n) {
        const std::string action = n.required_text("action");
        std::vector<std::int64_t> users;
        for (const std::string& key : n.texts("users")) {
            const auto it = names_.find(key);
            if (it == names_.end() || it->second.kind != Peer::Kind::User) {
                n.fail("users: no user \"" + key + "\"");
            }
            users.push_back(it->second.id);
        }
        if (action == "chat_create") return tl::messageActionChatCreate{n.text("title"), users};
        if (action == "channel_create") return tl::messageActionChannelCreate{n.text("title")};
        if (action == "add_user") return tl::messageActionChatAddUser{users};
        if (action == "delete_user") {
            if (users.size() != 1) n.fail("users: one user expected");
            return tl::messageActionChatDeleteUser{users[0]};
        }
        if (action == "edit_title") return tl::messageActionChatEditTitle{n.text("title")};
        if (action == "pin") return tl::messageActionPinMessage{};
        if (action == "history_clear") return tl::messageActionHistoryClear{};
        n.fail("action: unknown \"" + action + "\"");
    }

    void messages(Node& parent) {
        const std::vector<const json*> list = parent.items("messages");
        // Without a date, the messages of the file follow each other a minute apart and
        // the last one is a minute old.
        std::int64_t total = 0;
        for (const json* item : list) {
            const auto repeat = item->is_object() ? item->find("repeat") : item->end();
            total += repeat != item->end() && repeat->is_number_integer()
                         ? std::max<std::int64_t>(1, repeat->get<std::int64_t>())
                         : 1;
        }
        const std::int64_t now = world_.now();
        std::int64_t position = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            Node n(*list[i], parent.where() + ".messages[" + std::to_string(i) + "]");
            MessageSpec spec;
            spec.to = peer_of(n, "to");
            spec.from = n.has("from") ? user_of(n, "from") : 0;
            if (spec.from == 0 && spec.to.kind != Peer::Kind::Channel) {
                n.fail("from: missing (only channel posts may leave it out)");
            }
            const std::string text = n.text("text");
            const std::int64_t repeat = n.integer("repeat", 1, 1, 100000);
            std::optional<std::int64_t> date;
            if (n.has("date")) date = n.integer("date", 0, 1, kInt32Max);
            if (n.has("ago")) date = now - n.integer("ago", 0, 0, kInt32Max);
            const json* media_node = n.get("media");
            const json* service_node = n.get("service");
            if (media_node != nullptr && service_node != nullptr) n.fail("both media and service");
            for (std::int64_t k = 1; k <= repeat; ++k, ++position) {
                spec.text = text;
                for (std::size_t at = spec.text.find("{n}"); at != std::string::npos;
                     at = spec.text.find("{n}", at)) {
                    spec.text.replace(at, 3, std::to_string(k));
                }
                spec.date = static_cast<std::int32_t>(date ? *date : now - (total - position) * 60);
                if (media_node != nullptr) {
                    Node m(*media_node, n.where() + ".media");
                    spec.media = media(m);
                    m.finish();
                }
                if (service_node != nullptr) {
                    Node s(*service_node, n.where() + ".service");
                    spec.action = service(s);
                    s.finish();
                }
                try {
                    world_.add_message(spec);
                } catch (const std::invalid_argument& e) {
                    n.fail(e.what());
                }
            }
            n.finish();
        }
    }

    void fault(Node& n) {
        const std::string function = n.required_text("function");
        const std::optional<std::uint32_t> id = World::function_id(function);
        if (!id) n.fail("function: the world does not serve \"" + function + "\"");
        const std::string kind = n.text("kind", "error");
        const auto times = static_cast<std::int32_t>(n.integer("times", 1, 1, kInt32Max));
        Fault f;
        if (kind == "error") {
            const std::string error = n.required_text("error");
            std::int64_t code = 400;
            if (error.starts_with("FLOOD_WAIT_") || error.starts_with("SLOWMODE_WAIT_")) code = 420;
            if (error == "AUTH_KEY_UNREGISTERED" || error == "SESSION_PASSWORD_NEEDED") code = 401;
            if (error.find("_MIGRATE_") != std::string::npos) code = 303;
            f = Fault::error(static_cast<std::int32_t>(n.integer("code", code, -1000, 1000)), error,
                             times);
        } else if (kind == "drop_connection") {
            f = Fault::drop_connection(times);
        } else if (kind == "garbage") {
            f = Fault::garbage(times);
        } else if (kind == "delay") {
            f = Fault::delay(static_cast<std::int32_t>(n.integer("seconds", 5, 0, 86400)), times);
        } else {
            n.fail("kind: unknown \"" + kind + "\"");
        }
        f.after(static_cast<std::int32_t>(n.integer("after", 0, 0, kInt32Max)));
        world_.inject(*id, f);
    }

    World& world_;
    std::filesystem::path base_dir_;
    std::map<std::string, Peer> names_;
    std::set<UserId> accounts_;
    std::uint64_t content_seed_ = 1000;
};

}  // namespace

qm::Result<WorldOptions, std::string> scenario_world_options(const json& scenario) {
    WorldOptions options;
    const auto it = scenario.is_object() ? scenario.find("world") : scenario.end();
    if (it == scenario.end()) {
        options.real_time = true;
        return options;
    }
    try {
        Node n(*it, "world");
        options.default_dc = static_cast<std::int32_t>(n.integer("default_dc", 2, 1, 10000));
        options.seed = static_cast<std::uint64_t>(n.integer("seed", 1, 0, INT64_MAX));
        options.code_lifetime =
            static_cast<std::int32_t>(n.integer("code_lifetime", 300, 1, kInt32Max));
        options.real_time = !n.has("start_time");
        options.start_time = n.integer("start_time", options.start_time, 0, kInt32Max);
    } catch (const Refusal& refusal) {
        return qm::fail(refusal.message);
    }
    return options;
}

qm::Result<void, std::string> seed_world(World& world, const json& scenario,
                                         const std::filesystem::path& base_dir) {
    const auto it = scenario.is_object() ? scenario.find("world") : scenario.end();
    if (it == scenario.end()) return {};
    try {
        Node node(*it, "world");
        Seeder(world, base_dir).run(node);
    } catch (const Refusal& refusal) {
        return qm::fail(refusal.message);
    }
    return {};
}

}  // namespace qm::tg_testserver
