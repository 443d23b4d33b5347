// Seeding the world from a scenario file: what it describes is what the world holds, and
// anything malformed is refused with where it is.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "mtproto/tl/api/Document.hpp"
#include "mtproto/tl/api/InputMedia.hpp"
#include "mtproto/tl/api/Message.hpp"
#include "mtproto/tl/api/MessageAction.hpp"
#include "mtproto/tl/api/MessageMedia.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "tg-testserver/world/scenario_world.hpp"
#include "tg-testserver/world_support.hpp"

namespace qm::test {
namespace {

using nlohmann::json;
using tg_testserver::scenario_world_options;
using tg_testserver::seed_world;

const char* kScenario = R"({
  "dcs": [{"id": 2}],
  "world": {
    "start_time": 1767225600,
    "accounts": [
      {"key": "me", "phone": "+905550000001", "first_name": "Ayşe", "password": "gizli",
       "code": "24680", "photo": {"size": 3000}}
    ],
    "users": [
      {"key": "bob", "first_name": "Bob", "about": ""},
      {"key": "eve", "first_name": "Eve", "username": "eve", "photo": {"file": "avatar.jpg"}}
    ],
    "groups": [{"key": "family", "title": "Aile", "members": ["me", "bob", "eve"]}],
    "channels": [{"key": "news", "title": "Haberler", "members": ["me"], "creator": "eve"}],
    "dialogs": [
      {"account": "me", "peer": "bob", "pinned": true},
      {"account": "me", "peer": "news", "folder": 1}
    ],
    "blocked": [{"account": "me", "user": "eve"}],
    "messages": [
      {"from": "bob", "to": "me", "text": "Merhaba {n}", "repeat": 3},
      {"from": "me", "to": "bob", "media": {"type": "voice", "file": "avatar.jpg", "duration": 2}},
      {"from": "eve", "to": "family", "service": {"action": "add_user", "users": ["bob"]}},
      {"to": "news", "text": "Duyuru", "ago": 10,
       "media": {"type": "photo", "size": 5000, "progressive": true}}
    ],
    "faults": [{"function": "messages.sendMedia", "error": "FLOOD_WAIT_5", "times": 2}]
  }
})";

class WorldScenarioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tg-world-scenario-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "avatar.jpg", std::ios::binary) << "JPEGBYTES";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string seed(World& world, const std::string& text) {
        const json scenario = json::parse(text);
        auto seeded = seed_world(world, scenario, dir_);
        return seeded ? "" : seeded.error();
    }

    std::filesystem::path dir_;
};

TEST_F(WorldScenarioTest, TheWorldHoldsWhatTheScenarioDescribes) {
    auto options = scenario_world_options(json::parse(kScenario));
    ASSERT_TRUE(options.ok()) << options.error();
    EXPECT_FALSE(options->real_time);
    EXPECT_EQ(options->start_time, 1767225600);
    World world(*options);
    ASSERT_EQ(seed(world, kScenario), "");

    const UserId me = 100000001;  // the first id the world gives out
    const UserId bob = me + 1;
    const auto with_bob = world.messages(me, Peer::user(bob));
    ASSERT_EQ(with_bob.size(), 4u);
    EXPECT_EQ(with_bob[0].get_if<tl::message>()->message, "Merhaba 1");
    EXPECT_EQ(with_bob[2].get_if<tl::message>()->message, "Merhaba 3");
    // In the file's order, a minute apart, the last a minute old.
    EXPECT_EQ(with_bob[1].get_if<tl::message>()->date - with_bob[0].get_if<tl::message>()->date,
              60);
    const auto& voice = *with_bob[3].get_if<tl::message>();
    EXPECT_TRUE(voice.out);
    const auto& document =
        *voice.media->get_if<tl::messageMediaDocument>()->document->get_if<tl::document>();
    EXPECT_EQ(document.size, 9) << "the bytes of avatar.jpg";
    EXPECT_EQ(document.mime_type, "audio/ogg");

    EXPECT_TRUE(world.dialog(me, Peer::user(bob)).pinned);
    const Peer group = Peer::chat(4000001);
    const auto in_group = world.messages(me, group);
    ASSERT_EQ(in_group.size(), 1u);
    EXPECT_NE(in_group[0].get_if<tl::messageService>(), nullptr);
    const Peer news = Peer::channel(1500000001);
    EXPECT_EQ(world.dialog(me, news).folder, 1);
    const auto posts = world.messages(me, news);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].get_if<tl::message>()->date, world.now() - 10);
    EXPECT_TRUE(world.is_blocked(me, bob + 1));
    EXPECT_EQ(world.members(group).size(), 3u);
}

TEST_F(WorldScenarioTest, TheSeededWorldServesItsAccountAndFaults) {
    auto options = scenario_world_options(json::parse(kScenario));
    ASSERT_TRUE(options.ok());
    // The world outlives the server whose thread serves it.
    World world(*options);
    ASSERT_EQ(seed(world, kScenario), "");
    tg_testserver::TestServerOptions server_options;
    server_options.dcs = {{2, 0}};
    TestServer server(server_options);
    world.install(server);
    ASSERT_TRUE(server.start().ok());
    WorldClient client(server, 2);
    auto signed_in = client.sign_in(world, "+905550000001", "gizli");
    ASSERT_TRUE(signed_in.ok()) << signed_in.error_text();
    EXPECT_EQ(*world.login_code("+905550000001"), "24680");
    EXPECT_EQ(client
                  .call(tl::messages::sendMedia{
                      .peer = world.input_peer(100000001, Peer::user(100000002)),
                      .media = tl::inputMediaEmpty{},
                      .random_id = 1})
                  .error_text(),
              "FLOOD_WAIT_5");
    server.stop();
}

TEST_F(WorldScenarioTest, MalformedWorldsAreRefusedWithWhereTheyGoWrong) {
    struct Case {
        std::string world;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"([])", "world: not an object"},
        {R"({"acounts": []})", "world: unknown key \"acounts\""},
        {R"({"accounts": [{"key": "a"}]})", "world.accounts[0]: phone: missing"},
        {R"({"accounts": [{"key": "a", "phone": "12"}]})", "world.accounts[0]: add_account"},
        {R"({"accounts": [{"key": "a", "phone": "+905550000001", "dc": "2"}]})",
         "world.accounts[0]: dc: not an integer"},
        {R"({"users": [{"key": "a"}, {"key": "a"}]})", "world.users[1]: key \"a\" is taken"},
        {R"({"users": [{"key": "a", "phone": "bir iki"}]})", "world.users[0]: add_user"},
        {R"({"users": [{"key": "a", "photo": {"file": "missing.jpg"}}]})",
         "world.users[0].photo: file: cannot read"},
        {R"({"groups": [{"key": "g", "title": "G", "members": ["nobody"]}]})",
         "world.groups[0]: members: no user \"nobody\""},
        {R"({"users": [{"key": "u"}], "dialogs": [{"account": "u", "peer": "u"}]})",
         "world.dialogs[0]: account: not an account"},
        {R"({"users": [{"key": "u"}], "messages": [{"to": "u", "text": "x"}]})",
         "world.messages[0]: from: missing"},
        {R"({"users": [{"key": "u"}, {"key": "v"}],
             "messages": [{"from": "u", "to": "v", "text": "x"}]})",
         "world.messages[0]: add_message"},
        {R"({"accounts": [{"key": "a", "phone": "+905550000001"}],
             "messages": [{"from": "a", "to": "a", "media": {"type": "hologram"}}]})",
         "world.messages[0].media: type: unknown media \"hologram\""},
        {R"({"faults": [{"function": "messages.sendVoice", "error": "X"}]})",
         "world.faults[0]: function: the world does not serve"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.world);
        World world;
        const std::string error = seed(world, R"({"world": )" + c.world + "}");
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    EXPECT_FALSE(scenario_world_options(json::parse(R"({"world": {"default_dc": 0}})")).ok());
}

}  // namespace
}  // namespace qm::test
