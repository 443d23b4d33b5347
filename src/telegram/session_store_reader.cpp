#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

#include "telegram/session_store_json.hpp"
#include "util/hex.hpp"

namespace qm::telegram {
namespace {

using namespace mtproto::storage;
using json = nlohmann::json;

// Thrown inside the reader only, to give up on the whole text at the first fault.
struct Reject {};

// The parsed text, and the objects in which some key occurs twice. The library's own
// document builder would silently merge such keys; here the reader refuses them only in
// the objects it reads (the records), so an unknown key's value may hold anything.
struct Document {
    json root;
    std::unordered_set<const json::object_t*> with_repeated_key;

    bool has_repeated_key(const json& object) const {
        return with_repeated_key.contains(&object.get_ref<const json::object_t&>());
    }
};

// Builds the document from the parser's events. The value of a repeated key is kept
// apart (alive until the end, so no object address is reused) and its object marked.
class StrictBuilder {
  public:
    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(json::number_integer_t value) { return put(value); }
    bool number_unsigned(json::number_unsigned_t value) { return put(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
    bool string(json::string_t& value) { return put(std::move(value)); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(json::object()); }
    bool key(json::string_t& name) {
        json& object = *open_.back();
        repeated_ = object.contains(name);
        if (repeated_) document_.with_repeated_key.insert(&object.get_ref<json::object_t&>());
        key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    Document take() { return std::move(document_); }

  private:
    json* place(json value) {
        if (open_.empty()) {
            document_.root = std::move(value);
            return &document_.root;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        if (repeated_) {
            repeated_ = false;
            set_apart_.push_back(std::make_unique<json>(std::move(value)));
            return set_apart_.back().get();
        }
        return &(parent[key_] = std::move(value));
    }
    bool put(json value) {
        place(std::move(value));
        return true;
    }
    bool open(json container) {
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Document document_;
    std::vector<json*> open_;  // the containers not yet closed, innermost last
    std::string key_;
    bool repeated_ = false;  // key_ occurred before in its object
    std::vector<std::unique_ptr<json>> set_apart_;
};

Document parse_strict(std::string_view text) {
    // The library skips a byte-order mark; JSON text has none.
    if (text.starts_with("\xEF\xBB\xBF")) throw Reject{};
    StrictBuilder builder;
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false);
    } catch (const json::exception&) {
        throw Reject{};
    }
    if (!ok) throw Reject{};
    return builder.take();
}

// A record's values in key order, from an object (other keys ignored; a missing one
// is null; no key twice) or from an array holding exactly the record's values.
template <std::size_t N>
class Fields {
  public:
    Fields(const Document& document, const json& value, const std::array<const char*, N>& names) {
        if (value.is_object()) {
            if (document.has_repeated_key(value)) throw Reject{};
            for (std::size_t i = 0; i < N; ++i) {
                auto found = value.find(names[i]);
                fields_[i] = found == value.end() ? nullptr : &*found;
            }
        } else if (value.is_array() && value.size() == N) {
            for (std::size_t i = 0; i < N; ++i) fields_[i] = &value[i];
        } else {
            throw Reject{};
        }
    }
    const json* operator[](std::size_t i) const { return fields_[i]; }

  private:
    std::array<const json*, N> fields_{};
};

template <std::size_t N>
Fields(const Document&, const json&, const char* const (&)[N]) -> Fields<N>;

bool is_null(const json* value) {
    return !value || value->is_null();
}

template <class Int>
Int integer(const json* value) {
    if (!value) throw Reject{};
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) throw Reject{};
        return static_cast<Int>(number);
    }
    if (value->is_number_integer()) {
        auto number = value->get<std::int64_t>();
        if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max())
            throw Reject{};
        return static_cast<Int>(number);
    }
    throw Reject{};
}

template <class Int>
std::optional<Int> optional_integer(const json* value) {
    if (is_null(value)) return std::nullopt;
    return integer<Int>(value);
}

std::optional<bool> optional_bool(const json* value) {
    if (is_null(value)) return std::nullopt;
    if (!value->is_boolean()) throw Reject{};
    return value->get<bool>();
}

const std::string& text(const json* value) {
    if (!value || !value->is_string()) throw Reject{};
    return value->get_ref<const std::string&>();
}

const json::array_t& array(const json* value) {
    if (!value || !value->is_array()) throw Reject{};
    return value->get_ref<const json::array_t&>();
}

std::optional<AuthKey> optional_auth_key(const json* value) {
    if (is_null(value)) return std::nullopt;
    auto bytes = util::hex_decode(text(value));
    AuthKey key{};
    if (!bytes || bytes->size() != key.size()) throw Reject{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::optional<ChannelKind> optional_kind(const json* value) {
    if (is_null(value)) return std::nullopt;
    const std::string& name = text(value);
    if (name == "Broadcast") return ChannelKind::Broadcast;
    if (name == "Megagroup") return ChannelKind::Megagroup;
    if (name == "Gigagroup") return ChannelKind::Gigagroup;
    throw Reject{};
}

template <class Socket>
Socket socket(const json* value, std::optional<Socket> (*parse)(std::string_view)) {
    auto parsed = parse(text(value));
    if (!parsed) throw Reject{};
    return *parsed;
}

DcOption dc_option(const Document& document, const json& value) {
    Fields f(document, value, {"id", "ipv4", "ipv6", "auth_key"});
    return {integer<std::int32_t>(f[0]), socket(f[1], parse_ipv4_socket),
            socket(f[2], parse_ipv6_socket), optional_auth_key(f[3])};
}

PeerInfo peer(const Document& document, const json& value) {
    if (!value.is_object() || value.size() != 1 || document.has_repeated_key(value)) throw Reject{};
    const std::string& tag = value.begin().key();
    const json& body = value.begin().value();
    if (tag == "User") {
        Fields f(document, body, {"id", "auth", "bot", "is_self"});
        return PeerInfo::User{integer<std::int64_t>(f[0]), optional_integer<std::int64_t>(f[1]),
                              optional_bool(f[2]), optional_bool(f[3])};
    }
    if (tag == "Chat") {
        Fields f(document, body, {"id"});
        return PeerInfo::Chat{integer<std::int64_t>(f[0])};
    }
    if (tag == "Channel") {
        Fields f(document, body, {"id", "auth", "kind"});
        return PeerInfo::Channel{integer<std::int64_t>(f[0]), optional_integer<std::int64_t>(f[1]),
                                 optional_kind(f[2])};
    }
    throw Reject{};
}

UpdatesState updates_state(const Document& document, const json* value) {
    if (!value) throw Reject{};
    Fields f(document, *value, {"pts", "qts", "date", "seq", "channels"});
    UpdatesState state{integer<std::int32_t>(f[0]), integer<std::int32_t>(f[1]),
                       integer<std::int32_t>(f[2]), integer<std::int32_t>(f[3])};
    for (const json& item : array(f[4])) {
        Fields c(document, item, {"id", "pts"});
        state.channels.push_back({integer<std::int64_t>(c[0]), integer<std::int32_t>(c[1])});
    }
    return state;
}

SessionState snapshot(const Document& document) {
    Fields f(document, document.root, {"home_dc", "dc_options", "peer_infos", "updates_state"});
    SessionState state;
    state.home_dc = integer<std::int32_t>(f[0]);
    for (const json& item : array(f[1])) {
        DcOption option = dc_option(document, item);
        state.dc_options.insert_or_assign(option.id, std::move(option));
    }
    for (const json& item : array(f[2])) {
        PeerInfo info = peer(document, item);
        state.peer_infos.insert_or_assign(peer_key(info), std::move(info));
    }
    state.updates_state = updates_state(document, f[3]);
    return state;
}

}  // namespace

std::optional<SessionState> read_session_json(std::string_view text) {
    try {
        return snapshot(parse_strict(text));
    } catch (const Reject&) {
        return std::nullopt;
    }
}

}  // namespace qm::telegram
