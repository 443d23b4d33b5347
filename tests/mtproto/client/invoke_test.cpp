// Client::invoke against the stand-in: connection set-up (auth key made once and stored,
// initConnection on each connection's first requests), the retry policy with an injected
// clock, what answers and pushed updates teach the storage, and shutdown.

#include <gtest/gtest.h>

#include <mutex>

#include "client_fixture.hpp"
#include "mtproto/tl/api/Chat.hpp"
#include "mtproto/tl/api/ChatPhoto.hpp"
#include "mtproto/tl/api/InputPeer.hpp"
#include "mtproto/tl/api/NearestDc.hpp"
#include "mtproto/tl/api/Peer.hpp"
#include "mtproto/tl/api/Update.hpp"
#include "mtproto/tl/api/Updates.hpp"
#include "mtproto/tl/api/User.hpp"
#include "mtproto/tl/api/contacts/ResolvedPeer.hpp"
#include "mtproto/tl/api/contacts/functions.hpp"
#include "mtproto/tl/api/help/functions.hpp"
#include "mtproto/tl/api/messages/functions.hpp"

namespace qm::test {
namespace {

using namespace std::chrono_literals;
using storage::PeerInfo;

// What the stand-in saw of each help.getNearestDc call, and the errors it answers first.
struct NearestDcLog {
    std::mutex mutex;
    std::vector<CallContext> calls;
    std::vector<RpcErrorReply> errors;  // answered to the first calls, in order

    void install(TestServer& server) {
        server.handle<tl::help::getNearestDc>(
            [this](const tl::help::getNearestDc&,
                   CallContext& call) -> Answer<tl::help::getNearestDc> {
                std::lock_guard lock(mutex);
                calls.push_back(call);
                if (calls.size() <= errors.size()) return errors[calls.size() - 1];
                return tl::NearestDc(tl::nearestDc{"TR", call.dc_id, call.dc_id});
            });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    CallContext call(std::size_t i) {
        std::lock_guard lock(mutex);
        return calls.at(i);
    }
};

class InvokeTest : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        log_.install(*server_);
    }
    NearestDcLog log_;
};

TEST_F(InvokeTest, ConnectionCarriesInitConnectionAndStoresItsKey) {
    auto client = start_client();
    auto first = run(client->invoke(tl::help::getNearestDc{}));
    ASSERT_TRUE(first.ok()) << first.error().display();
    ASSERT_NE(first->get_if<tl::nearestDc>(), nullptr);
    EXPECT_EQ(first->get_if<tl::nearestDc>()->this_dc, 2);  // the home DC
    ASSERT_TRUE(run(client->invoke(tl::help::getNearestDc{})).ok());

    // The first request of the connection says who we are, in the schema's layer; the
    // next one does not repeat it.
    const CallContext opened = log_.call(0);
    EXPECT_EQ(opened.layer, tl::LAYER);
    ASSERT_TRUE(opened.client.has_value());
    EXPECT_EQ(opened.client->api_id, 12345);
    EXPECT_EQ(opened.client->device_model, "Linux 64-bit");
    EXPECT_EQ(opened.client->system_version, "6.1.0");
    EXPECT_EQ(opened.client->app_version, "0.10.0");
    EXPECT_EQ(opened.client->system_lang_code, "tr-TR");
    EXPECT_EQ(opened.client->lang_code, "tr-TR");
    EXPECT_FALSE(log_.call(1).client.has_value());

    // The key made for DC 2 is in the storage, and the stand-in knows it by that id.
    auto option = storage_->get_dc_option(2);
    ASSERT_TRUE(option.ok() && option->has_value() && (*option)->auth_key.has_value());
    EXPECT_EQ(mtproto::crypto::auth_key_id(*(*option)->auth_key), opened.auth_key_id);
    EXPECT_FALSE(storage_->get_dc_option(1)->value().auth_key.has_value());

    // A new connection (after a drop) introduces itself again, with the same key.
    server_->drop_connections();
    ASSERT_TRUE(run(client->invoke(tl::help::getNearestDc{})).ok());
    const CallContext reopened = log_.call(log_.count() - 1);
    EXPECT_TRUE(reopened.client.has_value());
    EXPECT_EQ(reopened.auth_key_id, opened.auth_key_id);
    EXPECT_EQ(server_->stats().handshakes, 1u);
}

TEST_F(InvokeTest, SecondClientReusesTheStoredKey) {
    auto first = start_client();
    ASSERT_TRUE(run(first->invoke(tl::help::getNearestDc{})).ok());
    run(first->shutdown());

    auto second = start_client();
    ASSERT_TRUE(run(second->invoke(tl::help::getNearestDc{})).ok());
    EXPECT_EQ(server_->stats().handshakes, 1u);
    EXPECT_EQ(second->pool_stats().auth_keys_created, 0u);
    EXPECT_EQ(log_.call(0).auth_key_id, log_.call(1).auth_key_id);
    EXPECT_NE(log_.call(0).session_id, log_.call(1).session_id);
}

struct RetryCase {
    const char* name;
    std::vector<RpcErrorReply> errors;  // the stand-in's first answers
    bool succeeds;
    std::size_t calls;  // requests the stand-in received
    std::vector<runtime::Duration> sleeps;
};

TEST_F(InvokeTest, RetryPolicyForServerErrors) {
    const std::vector<RetryCase> cases = {
        {"flood wait of 20 s: slept out, sent once more", {{420, "FLOOD_WAIT_20"}}, true, 2, {20s}},
        {"slow mode of 5 s", {{420, "SLOWMODE_WAIT_5"}}, true, 2, {5s}},
        {"wait of 60 s is still slept", {{420, "FLOOD_WAIT_60"}}, true, 2, {60s}},
        {"wait of 61 s goes to the caller", {{420, "FLOOD_WAIT_61"}}, false, 1, {}},
        {"a second flood wait goes to the caller",
         {{420, "FLOOD_WAIT_20"}, {420, "FLOOD_WAIT_3"}},
         false,
         2,
         {20s}},
        {"a 420 without a wait", {{420, "FLOOD_WAIT"}}, false, 1, {}},
        {"other errors are not retried", {{400, "PEER_FLOOD"}}, false, 1, {}},
        {"nor internal ones", {{500, "INTERNAL"}}, false, 1, {}},
    };
    auto client = start_client();
    ASSERT_TRUE(run(client->invoke(tl::help::getNearestDc{})).ok());  // connected
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(log_.mutex);
            log_.calls.clear();
            log_.errors = c.errors;
        }
        const auto slept_before = sleeps().size();
        auto answer = run(client->invoke(tl::help::getNearestDc{}));
        EXPECT_EQ(answer.ok(), c.succeeds);
        EXPECT_EQ(log_.count(), c.calls);
        const auto all = sleeps();
        EXPECT_EQ(std::vector<runtime::Duration>(all.begin() + slept_before, all.end()), c.sleeps);
        if (!c.succeeds && !answer.ok()) {
            // The caller sees the last error, its number split off the name.
            const auto* rpc = answer.error().rpc();
            ASSERT_NE(rpc, nullptr);
            const RpcErrorReply& last = c.errors[c.calls - 1];
            EXPECT_EQ(rpc->code, last.code);
            EXPECT_TRUE(last.message.starts_with(rpc->name));
        }
    }
}

TEST_F(InvokeTest, DroppedConnectionIsRetriedOnceAfterOneSecond) {
    auto client = start_client();
    ASSERT_TRUE(run(client->invoke(tl::help::getNearestDc{})).ok());

    server_->drop_connection_on_next_call();
    auto answer = run(client->invoke(tl::help::getNearestDc{}));
    ASSERT_TRUE(answer.ok()) << answer.error().display();
    EXPECT_EQ(log_.count(), 3u);  // the dropped call reached the stand-in, then the retry
    EXPECT_EQ(sleeps(), std::vector<runtime::Duration>{1s});

    // Dropped twice in a row: the second I/O failure reaches the caller.
    server_->handle<tl::help::getNearestDc>(
        [this](const tl::help::getNearestDc&, CallContext& call) -> Answer<tl::help::getNearestDc> {
            call.server.drop_connection_on_next_call();  // the next call is dropped too
            std::lock_guard lock(log_.mutex);
            log_.calls.push_back(call);
            return tl::NearestDc(tl::nearestDc{"TR", 2, 2});
        });
    server_->drop_connection_on_next_call();
    auto failed = run(client->invoke(tl::help::getNearestDc{}));
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().is(client::FailureKind::Io)) << failed.error().display();
    EXPECT_EQ(sleeps(), (std::vector<runtime::Duration>{1s, 1s}));
}

tl::User make_user(std::int64_t id, std::int64_t hash, bool bot, bool min) {
    tl::user u;
    u.id = id;
    u.access_hash = hash;
    u.bot = bot;
    if (bot) u.bot_info_version = 1;  // shares its flag bit with `bot`
    u.min = min;
    u.first_name = "U" + std::to_string(id);
    return u;
}

tl::Chat make_channel(std::int64_t id, std::int64_t hash, bool broadcast, bool megagroup,
                      bool min) {
    tl::channel c;
    c.id = id;
    c.access_hash = hash;
    c.broadcast = broadcast;
    c.megagroup = megagroup;
    c.min = min;
    c.title = "C" + std::to_string(id);
    c.photo = tl::chatPhotoEmpty{};
    return c;
}

tl::Chat make_group(std::int64_t id) {
    tl::chat c;
    c.id = id;
    c.title = "G" + std::to_string(id);
    c.photo = tl::chatPhotoEmpty{};
    return c;
}

TEST_F(InvokeTest, AnswersAndPushedUpdatesTeachTheStoragePeers) {
    server_->handle<tl::contacts::resolveUsername>(
        [](const tl::contacts::resolveUsername&,
           CallContext&) -> Answer<tl::contacts::resolveUsername> {
            tl::contacts::resolvedPeer resolved;
            resolved.peer = tl::peerUser{10};
            resolved.users = {make_user(10, 1010, false, false), make_user(11, 1111, true, false),
                              make_user(12, 1212, false, true)};
            resolved.chats = {make_group(20), make_channel(30, 3030, true, false, false),
                              make_channel(31, 3131, false, true, false),
                              make_channel(32, 3232, true, false, true)};
            return tl::contacts::ResolvedPeer(std::move(resolved));
        });
    auto client = start_client();
    ASSERT_TRUE(run(client->invoke(tl::help::getNearestDc{})).ok());
    const auto before = storage_->writes();
    auto resolved = run(client->invoke(tl::contacts::resolveUsername{"someone", {}}));
    ASSERT_TRUE(resolved.ok()) << resolved.error().display();
    // Seven new peers, one write.
    EXPECT_EQ(storage_->writes(), before + 1);

    const auto peer = [&](std::int64_t key) { return storage_->get_peer(key)->value(); };
    EXPECT_EQ(peer(10), PeerInfo(PeerInfo::User{10, 1010, false, std::nullopt}));
    EXPECT_EQ(peer(11), PeerInfo(PeerInfo::User{11, 1111, true, std::nullopt}));
    // A "min" user's or channel's hash is not one we may use.
    EXPECT_EQ(peer(12), PeerInfo(PeerInfo::User{12, std::nullopt, false, std::nullopt}));
    EXPECT_EQ(peer(-20), PeerInfo(PeerInfo::Chat{20}));
    EXPECT_EQ(peer(-1'000'000'000'030),
              PeerInfo(PeerInfo::Channel{30, 3030, storage::ChannelKind::Broadcast}));
    EXPECT_EQ(peer(-1'000'000'000'031),
              PeerInfo(PeerInfo::Channel{31, 3131, storage::ChannelKind::Megagroup}));
    EXPECT_EQ(peer(-1'000'000'000'032),
              PeerInfo(PeerInfo::Channel{32, std::nullopt, storage::ChannelKind::Broadcast}));

    // Peers already known in full cost no further write.
    const auto writes = storage_->writes();
    ASSERT_TRUE(run(client->invoke(tl::contacts::resolveUsername{"someone", {}})).ok());
    EXPECT_EQ(storage_->writes(), writes);

    // A pushed update names a new user: stored, and the update reaches the feed.
    tl::updates_ pushed;
    pushed.users = {make_user(40, 4040, false, false)};
    pushed.date = 1;
    ASSERT_EQ(server_->push_update(tl::Updates(pushed)), 1u);
    const auto item = run(client->updates().next());
    ASSERT_TRUE(item.has_value());
    // A new session's notice comes first (updates may have been missed before it).
    ASSERT_TRUE(std::holds_alternative<net::FeedMissed>(*item));
    const auto next = run(client->updates().next());
    ASSERT_TRUE(next.has_value() && std::holds_alternative<net::FeedUpdates>(*next));
    const auto& feed = std::get<net::FeedUpdates>(*next);
    EXPECT_EQ(feed.dc_id, 2);
    EXPECT_FALSE(feed.from_answer);
    EXPECT_TRUE(feed.updates.is<tl::updates_>());
    EXPECT_EQ(peer(40), PeerInfo(PeerInfo::User{40, 4040, false, std::nullopt}));
}

TEST_F(InvokeTest, UpdatesInAnswersGoToTheFeed) {
    server_->handle<tl::messages::sendMessage>(
        [](const tl::messages::sendMessage&, CallContext&) -> Answer<tl::messages::sendMessage> {
            tl::updates_ answer;
            answer.users = {make_user(50, 5050, false, false)};
            answer.date = 7;
            return tl::Updates(std::move(answer));
        });
    auto client = start_client();
    tl::messages::sendMessage send;
    send.peer = tl::inputPeerSelf{};
    send.message = "merhaba";
    send.random_id = 1;
    ASSERT_TRUE(run(client->invoke(send)).ok());
    std::optional<net::FeedItem> item;
    do {
        item = run(client->updates().next());
        ASSERT_TRUE(item.has_value());
    } while (std::holds_alternative<net::FeedMissed>(*item));
    const auto& feed = std::get<net::FeedUpdates>(*item);
    EXPECT_TRUE(feed.from_answer);
    ASSERT_NE(feed.updates.get_if<tl::updates_>(), nullptr);
    EXPECT_EQ(feed.updates.get_if<tl::updates_>()->date, 7);
    EXPECT_EQ(storage_->get_peer(50)->value(),
              PeerInfo(PeerInfo::User{50, 5050, false, std::nullopt}));
}

TEST_F(InvokeTest, ShutdownFailsWaitingRequestsAndStopsWriting) {
    auto client = start_client();
    ASSERT_TRUE(run(client->invoke(tl::help::getNearestDc{})).ok());
    const auto writes = storage_->writes();

    run(client->shutdown());
    auto after = run(client->invoke(tl::help::getNearestDc{}));
    ASSERT_FALSE(after.ok());
    EXPECT_TRUE(after.error().is(client::FailureKind::Dropped));
    EXPECT_FALSE(client->storage().set_home_dc(4).ok());
    // The feed ends (after what it held).
    while (run(client->updates().next()).has_value()) {
    }
    EXPECT_EQ(storage_->writes(), writes);
    EXPECT_EQ(storage_->get_home_dc().value(), 2);
    run(client->shutdown());  // again: nothing left to wait for
}

}  // namespace
}  // namespace qm::test
