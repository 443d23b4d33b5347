#include "mtproto/storage/memory_storage.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace qm::mtproto::storage {
namespace {

using User = PeerInfo::User;
using Chat = PeerInfo::Chat;
using Channel = PeerInfo::Channel;

TEST(PeerKey, FollowsTheChatIdRule) {
    EXPECT_EQ(peer_key(User{42}), 42);
    EXPECT_EQ(peer_key(Chat{42}), -42);
    EXPECT_EQ(peer_key(Channel{42}), -1'000'000'000'042);
    // Ids outside Telegram's ranges must not overflow.
    EXPECT_EQ(peer_key(Chat{INT64_MIN}), INT64_MIN);
    EXPECT_EQ(peer_key(Channel{INT64_MAX}), INT64_MAX - 1'000'000'000'000 + 2);
}

TEST(MemorySessionStorage, StorePeerKeepsKnownValuesAndFillsUnknownOnes) {
    struct Case {
        const char* name;
        PeerInfo stored;
        PeerInfo given;
        PeerInfo expected;
    };
    const Case cases[] = {
        {"known hash stays", User{1, 5}, User{1, 7}, User{1, 5}},
        {"missing hash is learnt", User{1, {}}, User{1, 7}, User{1, 7}},
        {"unknown hash does not erase", User{1, 5, true, false}, User{1}, User{1, 5, true, false}},
        {"flags fill one by one", User{1, {}, true, {}}, User{1, 9, false, true},
         User{1, 9, true, true}},
        {"kind is learnt", Channel{3, {}, {}}, Channel{3, 8, ChannelKind::Megagroup},
         Channel{3, 8, ChannelKind::Megagroup}},
        {"kind stays", Channel{3, 4, ChannelKind::Broadcast}, Channel{3, 8, ChannelKind::Megagroup},
         Channel{3, 4, ChannelKind::Broadcast}},
        {"chat stays", Chat{6}, Chat{6}, Chat{6}},
        // Group 10^12 + 5 and channel 5 share the key -(10^12 + 5).
        {"other kind under the same key stays", Chat{1'000'000'000'005},
         Channel{5, 1, ChannelKind::Broadcast}, Chat{1'000'000'000'005}},
        {"channel is not replaced by a group", Channel{5, 1, {}}, Chat{1'000'000'000'005},
         Channel{5, 1, {}}},
    };
    for (const auto& c : cases) {
        MemorySessionStorage one_by_one;
        ASSERT_TRUE(one_by_one.store_peer(c.stored).ok());
        ASSERT_TRUE(one_by_one.store_peer(c.given).ok());
        // The same two in one batch, in the same order.
        MemorySessionStorage batched;
        const PeerInfo both[] = {c.stored, c.given};
        ASSERT_TRUE(batched.store_peers(both).ok());
        for (MemorySessionStorage* storage : {&one_by_one, &batched}) {
            auto got = storage->get_peer(peer_key(c.stored));
            ASSERT_TRUE(got.ok());
            EXPECT_EQ(*got, c.expected) << c.name;
        }
    }
}

// A storage that counts the changes it is told of.
class CountingStorage : public MemorySessionStorage {
  public:
    int changes = 0;

  protected:
    void changed(const SessionState&) override { ++changes; }
};

TEST(MemorySessionStorage, ABatchOfPeersIsOneChange) {
    CountingStorage storage;
    std::vector<PeerInfo> peers;
    for (std::int64_t id = 1; id <= 50; ++id) peers.push_back(User{id, id * 10});
    peers.push_back(Chat{7});
    ASSERT_TRUE(storage.store_peers(peers).ok());
    EXPECT_EQ(storage.changes, 1);
    EXPECT_EQ(*storage.get_peer(50), PeerInfo(User{50, 500}));
    EXPECT_EQ(*storage.get_peer(-7), PeerInfo(Chat{7}));
    ASSERT_TRUE(storage.store_peers({}).ok());
    EXPECT_EQ(storage.changes, 1) << "an empty batch changes nothing";
}

TEST(MemorySessionStorage, PeerRefNeedsAGroupOrAKnownHash) {
    MemorySessionStorage storage;
    for (PeerInfo peer :
         {PeerInfo{User{1, 11}}, PeerInfo{User{2}}, PeerInfo{Chat{3}}, PeerInfo{Channel{4, -12}},
          PeerInfo{Channel{5, {}, ChannelKind::Megagroup}}})
        ASSERT_TRUE(storage.store_peer(peer).ok());

    struct Case {
        std::int64_t key;
        std::optional<PeerRef> expected;
    };
    const Case cases[] = {
        {1, PeerRef{1, 11}},
        {2, std::nullopt},
        {-3, PeerRef{-3, 0}},
        {-1'000'000'000'004, PeerRef{-1'000'000'000'004, -12}},
        {-1'000'000'000'005, std::nullopt},
        {99, std::nullopt},
    };
    for (const auto& c : cases) {
        auto ref = storage.get_peer_ref(c.key);
        ASSERT_TRUE(ref.ok());
        EXPECT_EQ(*ref, c.expected) << c.key;
    }
}

TEST(MemorySessionStorage, UpdateStateChanges) {
    const UpdatesState start{10, 20, 30, 40, {{1, 100}, {2, 200}, {3, 300}}};
    struct Case {
        const char* name;
        UpdateStateChange change;
        UpdatesState expected;
    };
    const Case cases[] = {
        {"whole", UpdateStateChange::Whole{{1, 2, 3, 4, {{9, 90}}}}, {1, 2, 3, 4, {{9, 90}}}},
        {"main",
         UpdateStateChange::Main{11, 31, 41},
         {11, 20, 31, 41, {{1, 100}, {2, 200}, {3, 300}}}},
        {"secondary",
         UpdateStateChange::Secondary{21},
         {10, 21, 30, 40, {{1, 100}, {2, 200}, {3, 300}}}},
        {"channel in the middle moves to the end",
         UpdateStateChange::ChannelPts{2, 201},
         {10, 20, 30, 40, {{1, 100}, {3, 300}, {2, 201}}}},
        {"unknown channel is appended",
         UpdateStateChange::ChannelPts{4, 400},
         {10, 20, 30, 40, {{1, 100}, {2, 200}, {3, 300}, {4, 400}}}},
    };
    for (const auto& c : cases) {
        MemorySessionStorage storage;
        ASSERT_TRUE(storage.apply_update_state(UpdateStateChange::Whole{start}).ok());
        ASSERT_TRUE(storage.apply_update_state(c.change).ok());
        EXPECT_EQ(*storage.get_updates_state(), c.expected) << c.name;
    }

    // Duplicates left by an older writer all go.
    MemorySessionStorage storage(SessionState{2, {}, {}, {0, 0, 0, 0, {{7, 1}, {8, 2}, {7, 3}}}});
    ASSERT_TRUE(storage.apply_update_state(UpdateStateChange::ChannelPts{7, 4}).ok());
    EXPECT_EQ(storage.get_updates_state()->channels, (std::vector<ChannelState>{{8, 2}, {7, 4}}));
}

TEST(MemorySessionStorage, DcOptionIsReplacedWholeAndCopiedOut) {
    MemorySessionStorage storage;
    DcOption first{2, {{1, 2, 3, 4}, 443}, {}, AuthKey{}};
    ASSERT_TRUE(storage.set_dc_option(first).ok());
    DcOption second{2, {{5, 6, 7, 8}, 80}, {}, std::nullopt};
    ASSERT_TRUE(storage.set_dc_option(second).ok());
    auto got = storage.get_dc_option(2);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, second) << "the key goes with the replaced option";
    EXPECT_EQ(*storage.get_dc_option(3), std::nullopt);

    ASSERT_TRUE(storage.set_home_dc(4).ok());
    EXPECT_EQ(*storage.get_home_dc(), 4);
}

// A holder that ends abnormally poisons the lock; from then on every operation fails.
class FailingStorage : public MemorySessionStorage {
  protected:
    void changed(const SessionState& state) override {
        if (state.home_dc == 13) throw std::runtime_error("write failed");
    }
};

TEST(MemorySessionStorage, PoisonedLockFailsEveryOperation) {
    FailingStorage storage;
    ASSERT_TRUE(storage.store_peer(User{1, 2}).ok());
    EXPECT_THROW((void)storage.set_home_dc(13), std::runtime_error);

    const std::vector<std::pair<const char*, bool>> outcomes = {
        {"get_home_dc", storage.get_home_dc().ok()},
        {"set_home_dc", storage.set_home_dc(1).ok()},
        {"get_dc_option", storage.get_dc_option(1).ok()},
        {"set_dc_option", storage.set_dc_option(DcOption{}).ok()},
        {"get_peer", storage.get_peer(1).ok()},
        {"get_peer_ref", storage.get_peer_ref(1).ok()},
        {"store_peer", storage.store_peer(User{1}).ok()},
        {"store_peers", storage.store_peers(std::vector<PeerInfo>{User{1}}).ok()},
        {"get_updates_state", storage.get_updates_state().ok()},
        {"apply_update_state", storage.apply_update_state(UpdateStateChange::Secondary{1}).ok()},
    };
    for (const auto& [name, ok] : outcomes) EXPECT_FALSE(ok) << name;
    auto error = storage.get_home_dc().error();
    EXPECT_EQ(error, SessionStoreError::Poisoned);
    EXPECT_EQ(debug(error), "Poisoned");
    EXPECT_EQ(display(error), "session lock poisoned");
}

}  // namespace
}  // namespace qm::mtproto::storage
