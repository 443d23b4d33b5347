#include "telegram/session_store.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "session_fixture.hpp"

namespace qm::telegram::test {
namespace {

namespace fs = std::filesystem;
using namespace mtproto::storage;
using qm::test::read_bytes;
using qm::test::write_bytes;
using User = PeerInfo::User;
using Channel = PeerInfo::Channel;

class SessionStoreTest : public SessionFileTest {
  protected:
    SessionState reloaded() const { return load_session(session_path()).state; }
};

bool contains(const std::vector<std::uint8_t>& bytes, std::string_view text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST_F(SessionStoreTest, WithoutAFileStartsFreshAndWritesNothing) {
    auto loaded = load_session();
    EXPECT_EQ(loaded.path, session_path());
    const SessionState& state = loaded.state;
    EXPECT_EQ(state, fresh_session_state());
    EXPECT_EQ(state.home_dc, 2);
    EXPECT_TRUE(state.peer_infos.empty());
    EXPECT_EQ(state.updates_state, UpdatesState{});
    const std::pair<const char*, const char*> known[] = {
        {"149.154.175.53:443", "[2001:b28:f23d:f001::a]:443"},
        {"149.154.167.41:443", "[2001:67c:4e8:f002::a]:443"},
        {"149.154.175.100:443", "[2001:b28:f23d:f003::a]:443"},
        {"149.154.167.92:443", "[2001:67c:4e8:f004::a]:443"},
        {"91.108.56.104:443", "[2001:b28:f23f:f005::a]:443"},
    };
    ASSERT_EQ(state.dc_options.size(), 5u);
    for (std::int32_t id = 1; id <= 5; ++id) {
        const DcOption& option = state.dc_options.at(id);
        EXPECT_EQ(option.id, id);
        EXPECT_EQ(to_string(option.ipv4), known[id - 1].first);
        EXPECT_EQ(to_string(option.ipv6), known[id - 1].second);
        EXPECT_EQ(option.ipv6.flow_info, 0u);
        EXPECT_FALSE(option.auth_key);
    }

    SessionStore store(std::move(loaded));
    EXPECT_EQ(*store.get_home_dc(), 2);
    EXPECT_FALSE(fs::exists(session_path().parent_path()));
}

TEST_F(SessionStoreTest, UnusableFileGivesFreshStateAndIsLeftUntilTheFirstSave) {
    SessionStore writer(session_path(), fresh_session_state());
    ASSERT_TRUE(writer.set_home_dc(4).ok());
    const auto good = read_bytes(session_path());
    ASSERT_EQ(reloaded().home_dc, 4);

    const std::string clear = read_session_text();
    const std::vector<std::uint8_t> clear_bytes(clear.begin(), clear.end());
    auto flipped = good;
    flipped[flipped.size() / 2] ^= 0x20;
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"another user's file", *platform::protect_bytes(clear_bytes, temp_ / "other-keys")},
        {"truncated", {good.begin(), good.end() - 10}},
        {"corrupted", flipped},
        {"unprotected JSON", clear_bytes},
        {"empty", {}},
    };
    for (const auto& [name, bytes] : cases) {
        write_bytes(session_path(), bytes);
        auto loaded = load_session();
        EXPECT_EQ(loaded.state, fresh_session_state()) << name;
        EXPECT_EQ(read_bytes(session_path()), bytes) << name << ": the file stays as it is";

        SessionStore store(std::move(loaded));
        ASSERT_TRUE(store.set_home_dc(5).ok());
        EXPECT_EQ(reloaded().home_dc, 5) << name << ": the first save replaces it";
    }
}

TEST_F(SessionStoreTest, EveryChangeIsSavedWhole) {
    SessionStore store(session_path(), fresh_session_state());

    ASSERT_TRUE(store.set_home_dc(4).ok());
    EXPECT_EQ(reloaded().home_dc, 4);

    DcOption option = *store.get_dc_option(4).value();
    option.auth_key = AuthKey{};
    option.auth_key->fill(0xab);
    option.ipv6.scope_id = 2;
    ASSERT_TRUE(store.set_dc_option(option).ok());
    EXPECT_EQ(reloaded().dc_options.at(4), option);

    ASSERT_TRUE(store.store_peer(User{5, 77}).ok());
    ASSERT_TRUE(store.store_peer(User{5, 99, true}).ok());
    ASSERT_TRUE(store.store_peer(Channel{8, {}, ChannelKind::Broadcast}).ok());
    ASSERT_TRUE(store.store_peer(Channel{8, 3, ChannelKind::Megagroup}).ok());
    EXPECT_EQ(reloaded().peer_infos.at(5), PeerInfo(User{5, 77, true}));
    EXPECT_EQ(reloaded().peer_infos.at(-1'000'000'000'008),
              PeerInfo(Channel{8, 3, ChannelKind::Broadcast}));

    ASSERT_TRUE(
        store.apply_update_state(UpdateStateChange::Whole{{1, 2, 3, 4, {{1, 1}, {2, 2}}}}).ok());
    ASSERT_TRUE(store.apply_update_state(UpdateStateChange::ChannelPts{1, 5}).ok());
    EXPECT_EQ(reloaded().updates_state, (UpdatesState{1, 2, 3, 4, {{2, 2}, {1, 5}}}));

    // Nothing but the state reaches the file, and none of it in the clear (the probes are
    // long enough that sealed bytes never match them by chance).
    const auto bytes = read_bytes(session_path());
    for (std::string_view clear : {"home_dc", "dc_options", "peer_infos", "User", "abababab",
                                   "149.154.167.92", "2001:67c", "{\"User\":{"})
        EXPECT_FALSE(contains(bytes, clear)) << clear;
    EXPECT_FALSE(fs::exists(temporary_path()));
}

TEST_F(SessionStoreTest, SavingRewritesTheFileInItsOwnForm) {
    // Upper-case hex, an unknown key and two options under one id, read and written back.
    std::string upper_key(512, 'A');
    write_session_text(
        R"({"home_dc":2,"extra":1,"dc_options":[)"
        R"({"id":2,"ipv4":"1.1.1.1:1","ipv6":"[::1]:1","auth_key":null},)"
        R"({"id":2,"ipv4":"149.154.167.41:443","ipv6":"[2001:67c:4e8:f002::a]:443","auth_key":")" +
        upper_key +
        R"("}],"peer_infos":[],"updates_state":{"pts":0,"qts":0,"date":0,"seq":0,"channels":[]}})");
    SessionStore store(load_session());

    // Saving an unchanged value still rewrites the file.
    ASSERT_TRUE(store.set_home_dc(2).ok());
    auto first = read_bytes(session_path());
    ASSERT_TRUE(store.set_home_dc(2).ok());
    EXPECT_NE(read_bytes(session_path()), first);

    EXPECT_EQ(
        read_session_text(),
        R"({"home_dc":2,"dc_options":[)"
        R"({"id":2,"ipv4":"149.154.167.41:443","ipv6":"[2001:67c:4e8:f002::a]:443","auth_key":")" +
            std::string(512, 'a') +
            R"("}],"peer_infos":[],"updates_state":{"pts":0,"qts":0,"date":0,"seq":0,"channels":[]}})");
}

// Saves from several threads take turns: whenever the file is read meanwhile it holds
// one whole state, and at the end it holds every peer.
TEST_F(SessionStoreTest, ConcurrentChangesAreSavedOneAfterAnother) {
    SessionStore store(session_path(), fresh_session_state());
    ASSERT_TRUE(store.set_home_dc(7).ok());
    constexpr int kThreads = 4, kPeersEach = 15;
    std::atomic<int> running = kThreads;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&store, &running, t] {
            for (int i = 0; i < kPeersEach; ++i)
                EXPECT_TRUE(store.store_peer(User{t * 1000 + i + 1, i}).ok());
            --running;
        });
    }
    int torn = 0;
    while (running > 0) torn += reloaded().home_dc != 7;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(torn, 0) << "reads that found no whole state";
    EXPECT_EQ(reloaded().peer_infos.size(), static_cast<std::size_t>(kThreads * kPeersEach));
}

// Whatever lies under the temporary name is replaced by a file of the store's own: the
// session file ends up the user's alone, and nothing the name pointed to is written.
TEST_F(SessionStoreTest, LeftOverTemporaryFileIsReplacedByAPrivateOne) {
    const fs::path elsewhere = session_path().parent_path() / "elsewhere";
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"a stale file readable by all",
         [&] {
             write_bytes(temporary_path(), std::vector<std::uint8_t>(100'000, 'x'));
             fs::permissions(temporary_path(), fs::perms(0644));
         }},
        {"a link to another file",
         [&] {
             write_bytes(elsewhere, std::vector<std::uint8_t>(10, 'y'));
             fs::permissions(elsewhere, fs::perms(0644));
             fs::create_symlink(elsewhere, temporary_path());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(session_path().parent_path());
        c.leave();
        SessionStore store(session_path(), fresh_session_state());
        ASSERT_TRUE(store.set_home_dc(3).ok());
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary_path())));
        EXPECT_EQ(reloaded().home_dc, 3);
        EXPECT_FALSE(fs::is_symlink(session_path()));
        EXPECT_EQ(fs::status(session_path()).permissions(), fs::perms(0600));
        if (fs::exists(elsewhere)) {
            EXPECT_EQ(read_bytes(elsewhere), std::vector<std::uint8_t>(10, 'y'));
        }
        fs::remove_all(session_path().parent_path());
    }
}

TEST_F(SessionStoreTest, ResetForgetsEverythingAndDeletesOnlyTheFile) {
    SessionStore store(session_path(), fresh_session_state());
    ASSERT_TRUE(store.set_home_dc(4).ok());
    ASSERT_TRUE(store.store_peer(User{5, 77}).ok());
    write_bytes(temporary_path(), std::vector<std::uint8_t>{1, 2, 3});

    store.reset_session();
    EXPECT_FALSE(fs::exists(session_path()));
    EXPECT_EQ(read_bytes(temporary_path()), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(*store.get_home_dc(), 2);
    EXPECT_EQ(*store.get_peer(5), std::nullopt);
    EXPECT_EQ(*store.get_dc_option(4), fresh_session_state().dc_options.at(4));

    store.reset_session();  // no file: nothing to complain about
    ASSERT_TRUE(store.store_peer(User{6}).ok());
    SessionState expected = fresh_session_state();
    expected.peer_infos.emplace(6, User{6});
    EXPECT_EQ(reloaded(), expected);
}

// An abnormal end inside an operation poisons the store for good.
class BreakingStore : public SessionStore {
  public:
    using SessionStore::SessionStore;

  protected:
    void changed(const SessionState& state) override {
        SessionStore::changed(state);
        if (state.home_dc == 13) throw std::runtime_error("holder ends abnormally");
    }
};

TEST_F(SessionStoreTest, PoisonedStoreFailsButResetStillDeletesTheFile) {
    BreakingStore store(session_path(), fresh_session_state());
    EXPECT_THROW((void)store.set_home_dc(13), std::runtime_error);
    ASSERT_TRUE(fs::exists(session_path()));
    write_bytes(temporary_path(), std::vector<std::uint8_t>{1});

    auto peer = store.get_peer_ref(5);
    ASSERT_FALSE(peer.ok());
    EXPECT_EQ(display(peer.error()), "session lock poisoned");
    EXPECT_FALSE(store.store_peer(User{5, 1}).ok());

    store.reset_session();
    EXPECT_FALSE(fs::exists(session_path()));
    EXPECT_TRUE(fs::exists(temporary_path()));
    EXPECT_FALSE(store.get_home_dc().ok()) << "the mark stays after a reset";
}

TEST_F(SessionStoreTest, SessionFileLocationFollowsTheEnvironment) {
    const std::string root = temp_.path().string();
    struct Case {
        const char* name;
        std::optional<std::string> local, roaming, xdg, home;
        fs::path expected;
    };
    const Case cases[] = {
        {"LOCALAPPDATA first", root + "/l", root + "/r", root + "/x", root + "/h", temp_ / "l"},
        {"APPDATA when LOCALAPPDATA is unset", std::nullopt, root + "/r", root + "/x", root + "/h",
         temp_ / "r"},
        {"an empty value counts as set", "", root + "/r", root + "/x", root + "/h", ""},
        {"invalid UTF-8 is passed over", root + "/\xff", root + "/r", root + "/x", root + "/h",
         temp_ / "r"},
        {"overlong UTF-8 is passed over", root + "/\xc0\xaf", std::nullopt, root + "/x",
         root + "/h", temp_ / "x"},
        {"valid UTF-8 is taken", root + "/ç", std::nullopt, root + "/x", root + "/h", temp_ / "ç"},
        {"then the data home", std::nullopt, std::nullopt, root + "/x", root + "/h", temp_ / "x"},
        {"then ~/.local/share", std::nullopt, std::nullopt, std::nullopt, root + "/h",
         temp_ / "h/.local/share"},
        {"then the working directory", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "."},
    };
    for (const auto& c : cases) {
        qm::test::ScopedEnv env;
        env.set("LOCALAPPDATA", c.local)
            .set("APPDATA", c.roaming)
            .set("XDG_DATA_HOME", c.xdg)
            .set("HOME", c.home);
        EXPECT_EQ(session_file_path(), c.expected / "app.quellmar.pc" / "tg-session.bin") << c.name;
    }

    // Saved and found again under APPDATA.
    {
        qm::test::ScopedEnv env;
        env.set("LOCALAPPDATA", std::nullopt).set("APPDATA", root + "/r");
        SessionStore store(load_session());
        ASSERT_TRUE(store.set_home_dc(3).ok());
        EXPECT_TRUE(fs::exists(temp_ / "r/app.quellmar.pc/tg-session.bin"));
        EXPECT_EQ(load_session().state.home_dc, 3);
    }
    // Saved and found again relative to the working directory.
    {
        qm::test::ScopedEnv env;
        env.set("LOCALAPPDATA", "");
        fs::path before = fs::current_path();
        fs::current_path(temp_.path());
        SessionStore store(load_session());
        ASSERT_TRUE(store.set_home_dc(6).ok());
        bool saved = fs::exists(temp_ / "app.quellmar.pc/tg-session.bin");
        int loaded_home = load_session().state.home_dc;
        fs::current_path(before);
        EXPECT_TRUE(saved);
        EXPECT_EQ(loaded_home, 6);
    }
}

}  // namespace
}  // namespace qm::telegram::test
