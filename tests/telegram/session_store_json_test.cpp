#include "telegram/session_store_json.hpp"

#include <arpa/inet.h>

#include <functional>

#include "session_fixture.hpp"
#include "util/concat.hpp"

namespace qm::telegram::test {
namespace {

using namespace mtproto::storage;
using User = PeerInfo::User;
using Chat = PeerInfo::Chat;
using Channel = PeerInfo::Channel;

AuthKey counting_key() {
    AuthKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    return key;
}

std::string counting_hex(bool upper = false) {
    std::string hex;
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int i = 0; i < 256; ++i) hex += {digits[i >> 4], digits[i & 0xf]};
    return hex;
}

DcOption dc2(std::optional<AuthKey> key = counting_key()) {
    DcOption option{2};
    inet_pton(AF_INET, "149.154.167.41", option.ipv4.address.data());
    inet_pton(AF_INET6, "2001:67c:4e8:f002::a", option.ipv6.address.data());
    option.ipv4.port = option.ipv6.port = 443;
    option.auth_key = key;
    return option;
}

// The state the pieces below describe.
SessionState sample_state() {
    SessionState state;
    state.home_dc = 4;
    state.dc_options.emplace(2, dc2());
    for (PeerInfo peer : {PeerInfo{User{5, 77, false, true}}, PeerInfo{Chat{6}},
                          PeerInfo{Channel{7, -8, ChannelKind::Megagroup}}})
        state.peer_infos.emplace(peer_key(peer), peer);
    state.updates_state = {1, 2, 3, 4, {{7, 9}}};
    return state;
}

const std::string kDc =
    R"({"id":2,"ipv4":"149.154.167.41:443","ipv6":"[2001:67c:4e8:f002::a]:443","auth_key":")" +
    counting_hex() + R"("})";
const std::string kUser = R"({"User":{"id":5,"auth":77,"bot":false,"is_self":true}})";
const std::string kChat = R"({"Chat":{"id":6}})";
const std::string kChannel = R"({"Channel":{"id":7,"auth":-8,"kind":"Megagroup"}})";
const std::string kPeers = kUser + "," + kChat + "," + kChannel;
const std::string kUpdates = R"({"pts":1,"qts":2,"date":3,"seq":4,"channels":[{"id":7,"pts":9}]})";

std::string document(const std::string& home, const std::string& dcs, const std::string& peers,
                     const std::string& updates) {
    return R"({"home_dc":)" + home + R"(,"dc_options":[)" + dcs + R"(],"peer_infos":[)" + peers +
           R"(],"updates_state":)" + updates + "}";
}

const std::string kSample = document("4", kDc, kPeers, kUpdates);

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(SessionJson, WriterProducesTheCompactFormInKeyOrder) {
    EXPECT_EQ(write_session_json([] {
                  SessionState state = sample_state();
                  state.peer_infos = {{5, User{5, 77, false, true}}};
                  return state;
              }()),
              document("4", kDc, kUser, kUpdates));

    struct Case {
        PeerInfo peer;
        std::string text;
    };
    const Case peers[] = {
        {User{-1}, R"({"User":{"id":-1,"auth":null,"bot":null,"is_self":null}})"},
        {Chat{6}, kChat},
        {Channel{7, -8, ChannelKind::Megagroup}, kChannel},
        {Channel{7, {}, ChannelKind::Broadcast},
         R"({"Channel":{"id":7,"auth":null,"kind":"Broadcast"}})"},
        {Channel{7, 1, ChannelKind::Gigagroup},
         R"({"Channel":{"id":7,"auth":1,"kind":"Gigagroup"}})"},
        {Channel{7}, R"({"Channel":{"id":7,"auth":null,"kind":null}})"},
    };
    for (const auto& c : peers) {
        SessionState state;
        state.home_dc = -2147483648;
        DcOption option = dc2(std::nullopt);
        option.ipv6.scope_id = 3;
        state.dc_options.emplace(2, option);
        state.peer_infos.emplace(peer_key(c.peer), c.peer);
        EXPECT_EQ(
            write_session_json(state),
            document(
                "-2147483648",
                R"({"id":2,"ipv4":"149.154.167.41:443","ipv6":"[2001:67c:4e8:f002::a%3]:443","auth_key":null})",
                c.text, R"({"pts":0,"qts":0,"date":0,"seq":0,"channels":[]})"));
    }
}

TEST(SessionJson, RoundTripsAWholeState) {
    SessionState state = sample_state();
    for (std::int64_t i = 0; i < 300; ++i) {
        merge_peer(state, User{1000 + i, i * 7919, i % 2 == 0});
        merge_peer(state, Channel{2000 + i, -i, ChannelKind::Broadcast});
    }
    state.dc_options.emplace(3, DcOption{3, {{1, 2, 3, 4}, 80}, {{}, 5, 0, 9}});
    state.updates_state.channels.push_back({INT64_MIN, INT32_MAX});
    EXPECT_EQ(read_session_json(write_session_json(state)), state);
}

// The reading rules, through real session files: what is accepted loads as the state
// it describes, everything else as the fresh state.
class SessionReading : public SessionFileTest {};

TEST_F(SessionReading, AcceptsWhatTheRulesAllow) {
    struct Case {
        const char* name;
        std::string text;
        std::function<void(SessionState&)> expect = [](SessionState&) {};
    };
    const std::string arrays =
        R"([4,[[2,"149.154.167.41:443","[2001:67c:4e8:f002::a]:443",")" + counting_hex() +
        R"("]],[{"User":[5,77,false,true]},{"Chat":[6]},{"Channel":[7,-8,"Megagroup"]}],[1,2,3,4,[[7,9]]]])";
    const Case cases[] = {
        {"as written", kSample},
        {"keys in any order, white space",
         " \n{ \"updates_state\" :\t" + kUpdates + " ,\r\n \"peer_infos\" : [ " + kUser + " , " +
             kChat + "," + kChannel + " ] , \"dc_options\":[" + kDc + "],\"home_dc\" : 4 }\n "},
        {"unknown keys ignored",
         replaced(replaced(replaced(replaced(kSample, R"({"home_dc")",
                                             R"({"x":{"y":[1,{"z":null}]},"home_dc")"),
                                    R"({"id":2,)", R"({"extra":[],"id":2,)"),
                           R"("is_self":true)", R"("is_self":true,"note":"hi")"),
                  R"("seq":4)", R"("seq":4,"seen":1.5)")},
        {"a key twice inside an unknown key's value",
         replaced(
             replaced(kSample, R"({"home_dc")", R"({"x":{"a":{"b":1,"b":[]},"a":2},"home_dc")"),
             R"({"id":2,)", R"({"extra":[{"k":1,"k":{"k":1,"k":1}}],"id":2,)")},
        {"records as arrays", arrays},
        {"missing optional values read as null",
         document("4",
                  R"({"id":2,"ipv4":"149.154.167.41:443","ipv6":"[2001:67c:4e8:f002::a]:443"})",
                  R"({"User":{"id":5}},{"Chat":{"id":6}},{"Channel":{"id":7}})", kUpdates),
         [](SessionState& s) {
             s.dc_options[2].auth_key.reset();
             s.peer_infos.at(5) = User{5};
             s.peer_infos.at(-1'000'000'000'007) = Channel{7};
         }},
        {"upper-case hex", replaced(kSample, counting_hex(), counting_hex(true))},
        {"later data centre with the same id wins",
         document("4",
                  kDc + "," +
                      replaced(replaced(kDc, "149.154.167.41", "10.0.0.1"),
                               util::concat({"\"", counting_hex(), "\""}), "null"),
                  kPeers, kUpdates),
         [](SessionState& s) {
             s.dc_options[2].ipv4.address = {10, 0, 0, 1};
             s.dc_options[2].auth_key.reset();
         }},
        {"later peer with the same key replaces, no merge",
         document("4", kDc, kPeers + R"(,{"User":{"id":5,"bot":true}})", kUpdates),
         [](SessionState& s) {
             s.peer_infos.at(5) = User{5, {}, true};
         }},
        {"integer limits, scope id and other kinds",
         document("-2147483648",
                  replaced(kDc, "[2001:67c:4e8:f002::a]:443", "[fe80::1%4294967295]:0"),
                  R"({"User":{"id":9223372036854775807,"auth":-9223372036854775808}},)"
                  R"({"Channel":{"id":7,"kind":"Gigagroup"}})",
                  R"({"pts":2147483647,"qts":-2147483648,"date":0,"seq":0,"channels":[]})"),
         [](SessionState& s) {
             s.home_dc = INT32_MIN;
             s.dc_options[2].ipv6 = {
                 {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 0, 0xffffffff};
             s.peer_infos = {{INT64_MAX, User{INT64_MAX, INT64_MIN}},
                             {-1'000'000'000'007, Channel{7, {}, ChannelKind::Gigagroup}}};
             s.updates_state = {INT32_MAX, INT32_MIN, 0, 0, {}};
         }},
    };
    for (const auto& c : cases) {
        write_session_text(c.text);
        SessionState expected = sample_state();
        c.expect(expected);
        EXPECT_EQ(load_session().state, expected) << c.name;
    }
}

TEST_F(SessionReading, RejectsEverythingElse) {
    const std::string hex = counting_hex();
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"white space only", " \n"},
        {"not an object", "null"},
        {"empty object", "{}"},
        {"trailing content", kSample + " x"},
        {"second document", kSample + "{}"},
        {"byte-order mark", "\xEF\xBB\xBF" + kSample},
        {"comment", "/**/" + kSample},
        {"missing updates_state", replaced(kSample, R"(,"updates_state":)" + kUpdates, "")},
        {"missing home_dc", replaced(kSample, R"("home_dc":4,)", "")},
        {"null home_dc", replaced(kSample, R"("home_dc":4)", R"("home_dc":null)")},
        {"home_dc a string", replaced(kSample, R"("home_dc":4)", R"("home_dc":"4")")},
        {"home_dc above 32 bits", replaced(kSample, R"("home_dc":4)", R"("home_dc":2147483648)")},
        {"home_dc below 32 bits", replaced(kSample, R"("home_dc":4)", R"("home_dc":-2147483649)")},
        {"home_dc a fraction", replaced(kSample, R"("home_dc":4)", R"("home_dc":4.0)")},
        {"home_dc an exponent", replaced(kSample, R"("home_dc":4)", R"("home_dc":4e0)")},
        {"key twice", replaced(kSample, R"("home_dc":4)", R"("home_dc":4,"home_dc":4)")},
        {"unknown key twice", replaced(kSample, R"("home_dc":4)", R"("x":1,"home_dc":4,"x":1)")},
        {"key twice in a record", replaced(kSample, R"({"id":2,)", R"({"id":2,"id":2,)")},
        {"dc_options an object", replaced(kSample, "[" + kDc + "]", "{}")},
        {"data centre without id", replaced(kSample, R"({"id":2,)", "{")},
        {"IPv4 without port", replaced(kSample, "149.154.167.41:443", "149.154.167.41")},
        {"IPv4 port too large", replaced(kSample, "149.154.167.41:443", "149.154.167.41:65536")},
        {"IPv6 text as IPv4", replaced(kSample, "149.154.167.41:443", "[::1]:443")},
        {"IPv6 without brackets",
         replaced(kSample, "[2001:67c:4e8:f002::a]:443", "2001:67c:4e8:f002::a:443")},
        {"IPv6 scope by name",
         replaced(kSample, "[2001:67c:4e8:f002::a]:443", "[2001:67c:4e8:f002::a%eth0]:443")},
        {"510 hex digits", replaced(kSample, hex, hex.substr(2))},
        {"514 hex digits", replaced(kSample, hex, hex + "00")},
        {"not hex", replaced(kSample, hex, "zz" + hex.substr(2))},
        {"key a number", replaced(kSample, "\"" + hex + "\"", "5")},
        {"second key beside the tag", replaced(kSample, kChat, R"({"Chat":{"id":6},"x":1})")},
        {"tag twice", replaced(kSample, kChat, R"({"Chat":{"id":6},"Chat":{"id":6}})")},
        {"key twice in a peer's record",
         replaced(kSample, R"("is_self":true)", R"("is_self":true,"is_self":true)")},
        {"two tags", replaced(kSample, kChat, R"({"Chat":{"id":6},"User":{"id":6}})")},
        {"no tag", replaced(kSample, kChat, "{}")},
        {"peer as array", replaced(kSample, kChat, R"(["Chat",{"id":6}])")},
        {"unknown tag", replaced(kSample, kChat, R"({"Group":{"id":6}})")},
        {"tag in lower case", replaced(kSample, kChat, R"({"chat":{"id":6}})")},
        {"unknown kind", replaced(kSample, "Megagroup", "Supergroup")},
        {"kind a number", replaced(kSample, R"("Megagroup")", "1")},
        {"bot a number", replaced(kSample, R"("bot":false)", R"("bot":0)")},
        {"is_self a string", replaced(kSample, R"("is_self":true)", R"("is_self":"true")")},
        {"user id above 64 bits", replaced(kSample, R"("id":5,)", R"("id":9223372036854775808,)")},
        {"user id below 64 bits", replaced(kSample, R"("id":5,)", R"("id":-9223372036854775809,)")},
        {"chat without id", replaced(kSample, kChat, R"({"Chat":{}})")},
        {"pts above 32 bits", replaced(kSample, R"("pts":1,)", R"("pts":2147483648,)")},
        {"channels missing", replaced(kSample, R"(,"channels":[{"id":7,"pts":9}])", "")},
        {"channel array too short", replaced(kSample, R"({"id":7,"pts":9})", "[7]")},
        {"record array too long", replaced(kSample, kChat, R"({"Chat":[6,7]})")},
        {"invalid UTF-8 in an ignored value",
         replaced(kSample, R"({"home_dc")", "{\"x\":\"\xff\",\"home_dc\"")},
    };
    for (const auto& [name, text] : cases) {
        write_session_text(text);
        EXPECT_EQ(load_session().state, fresh_session_state()) << name;
    }
}

}  // namespace
}  // namespace qm::telegram::test
