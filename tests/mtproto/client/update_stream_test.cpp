// The update stream against the stand-in's world: new and edited messages in every kind of
// chat with their users and chats, gaps filled by the account's and a channel's difference,
// catch-up on and off, errors reported through the stream, the queue limit, the idle
// deadline on an injected clock, and the end of the stream with its client.

#include "mtproto/client/update_stream.hpp"

#include <gtest/gtest.h>

#include "mtproto/client/message_fields.hpp"
#include "mtproto/tl/api/Message.hpp"
#include "mtproto/tl/api/updates/functions.hpp"
#include "support/test_accounts.hpp"
#include "world_fixture.hpp"

namespace qm::test {
namespace {

using namespace std::chrono_literals;
using client::StreamUpdate;

// A memory storage that can be made to fail for good (its lock poisoned), as a store
// whose file could not be written.
class BreakableStorage : public storage::MemorySessionStorage {
  public:
    using MemorySessionStorage::MemorySessionStorage;
    void poison() {
        armed_ = true;
        try {
            (void)store_peer(storage::PeerInfo(storage::PeerInfo::Chat{1}));
        } catch (const std::runtime_error&) {
            // the write failed and left the lock poisoned, as intended
        }
    }

  protected:
    void changed(const storage::SessionState&) override {
        if (armed_) throw std::runtime_error("the disk is full");
    }

  private:
    bool armed_ = false;
};

std::string text_of(const StreamUpdate& update) {
    const tl::Message* message = update.message();
    const auto* m = message != nullptr ? message->get_if<tl::message>() : nullptr;
    return m != nullptr ? m->message : "";
}

class UpdateStreamTest : public WorldClientTest {
  protected:
    void SetUp() override {
        WorldClientTest::SetUp();
        alice_ = world_.add_account({.phone = kAlice, .first_name = "Alice"});
        carol_ = world_.add_user({.first_name = "Carol"});
        group_ = world_.add_group({.title = "Aile", .members = {alice_, carol_}});
        channel_ = world_.add_channel({.title = "Haberler", .members = {carol_, alice_}});
        supergroup_ = world_.add_channel(
            {.title = "Sohbet", .broadcast = false, .members = {carol_, alice_}});
        client_ = signed_in(kAlice);
    }

    std::unique_ptr<client::UpdateStream> open(client::UpdateStreamSettings settings = {}) {
        if (!settings.sleeper) settings.sleeper = idle_;
        auto stream = client::UpdateStream::open(runtime_.executor(), client_, settings);
        EXPECT_TRUE(stream.ok()) << stream.error().display();
        return stream ? std::move(*stream) : nullptr;
    }

    StreamUpdate next(client::UpdateStream& stream) {
        auto update = run(stream.next());
        EXPECT_TRUE(update.ok()) << update.error().display();
        if (!update || !*update) {
            ADD_FAILURE() << "no update";
            return {};
        }
        return std::move(**update);
    }

    // The texts of the next `count` messages, skipping other updates.
    std::vector<std::string> texts(client::UpdateStream& stream, std::size_t count) {
        std::vector<std::string> out;
        while (out.size() < count && !HasFailure()) {
            StreamUpdate update = next(stream);
            if (update.message() != nullptr) out.push_back(text_of(update));
        }
        return out;
    }

    // Starts reading the stream's next update without waiting for it. The read holds the
    // stream, so that a test which stops early does not take it away from under the read.
    std::future<client::InvokeResult<std::optional<StreamUpdate>>> start_next(
        std::shared_ptr<client::UpdateStream> stream) {
        return start(next_of(std::move(stream)));
    }
    static Task<client::InvokeResult<std::optional<StreamUpdate>>> next_of(
        std::shared_ptr<client::UpdateStream> stream) {
        co_return co_await stream->next();
    }

    // A first message, so that the stream knows where the account stands.
    void settle(client::UpdateStream& stream) {
        world_.push_new_message({.to = Peer::user(alice_), .from = carol_, .text = "ilk"});
        EXPECT_EQ(texts(stream, 1), std::vector<std::string>{"ilk"});
    }

    UserId alice_ = 0;
    UserId carol_ = 0;
    Peer group_, channel_, supergroup_;
    std::shared_ptr<client::Client> client_;
    std::shared_ptr<runtime::ManualSleeper> idle_ = std::make_shared<runtime::ManualSleeper>(false);
};

TEST_F(UpdateStreamTest, NewAndEditedMessagesOfEveryChatComeWithTheirPeers) {
    struct Case {
        const char* name;
        tg_testserver::MessageSpec message;
        std::int64_t chat;  // the message's peer_id as a chat id
        bool out;
        std::optional<UserId> sender;  // expected among the users
    };
    const std::vector<Case> cases = {
        {"private chat",
         {.to = Peer::user(alice_), .from = carol_, .text = "özel"},
         Peer::user(carol_).chat_id(),
         false,
         carol_},
        {"sent from another device",
         {.to = Peer::user(carol_), .from = alice_, .text = "giden"},
         Peer::user(carol_).chat_id(),
         true,
         std::nullopt},
        {"basic group",
         {.to = group_, .from = carol_, .text = "grup"},
         group_.chat_id(),
         false,
         carol_},
        {"channel post",
         {.to = channel_, .text = "duyuru"},
         channel_.chat_id(),
         false,
         std::nullopt},
        {"supergroup",
         {.to = supergroup_, .from = carol_, .text = "sohbet"},
         supergroup_.chat_id(),
         false,
         carol_},
        {"media",
         {.to = Peer::user(alice_),
          .from = carol_,
          .text = "resim",
          .media = world_.photo_media({})},
         Peer::user(carol_).chat_id(),
         false,
         carol_},
    };
    auto stream = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ref = world_.push_new_message(c.message);
        StreamUpdate added = next(*stream);
        ASSERT_EQ(added.kind, StreamUpdate::Kind::NewMessage);
        const auto* message = added.message()->get_if<tl::message>();
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->message, c.message.text);
        EXPECT_EQ(client::peer_key(message->peer_id), c.chat);
        EXPECT_EQ(message->out, c.out);
        EXPECT_EQ(message->id, c.message.to.kind == Peer::Kind::Channel ? ref.channel_message_id
                                                                        : ref.id_for(alice_));
        if (c.sender) {
            EXPECT_NE(added.peers->user(*c.sender), nullptr);
        }
        if (c.message.to.kind == Peer::Kind::Chat) {
            EXPECT_NE(added.peers->group(c.message.to.id), nullptr);
        }
        if (c.message.to.kind == Peer::Kind::Channel) {
            EXPECT_NE(added.peers->channel(c.message.to.id), nullptr);
        }

        world_.edit_message(ref, c.message.text + " (düzeltildi)");
        StreamUpdate edited = next(*stream);
        ASSERT_EQ(edited.kind, StreamUpdate::Kind::EditedMessage);
        EXPECT_EQ(text_of(edited), c.message.text + " (düzeltildi)");
        EXPECT_EQ(client::message_id(*edited.message()), message->id);
    }
}

TEST_F(UpdateStreamTest, AShortMessageFromAStrangerIsFetchedWithItsSender) {
    auto stream = open();
    world_.push_new_message({.to = Peer::user(alice_), .from = carol_, .text = "merhaba"});
    StreamUpdate first = next(*stream);
    EXPECT_EQ(text_of(first), "merhaba");
    EXPECT_NE(first.peers->user(carol_), nullptr);
    EXPECT_EQ(stream->stats().differences, 1u);

    // Carol is known now: her next short message needs no request.
    world_.push_new_message({.to = Peer::user(alice_), .from = carol_, .text = "nasılsın"});
    StreamUpdate second = next(*stream);
    EXPECT_EQ(text_of(second), "nasılsın");
    EXPECT_NE(second.peers->user(carol_), nullptr);
    EXPECT_EQ(stream->stats().differences, 1u);
}

TEST_F(UpdateStreamTest, GapsAreFilledByTheDifference) {
    auto stream = open();
    settle(*stream);
    world_.push_new_message({.to = channel_, .text = "kanal"});
    EXPECT_EQ(texts(*stream, 1), std::vector<std::string>{"kanal"});
    const auto before = stream->stats();

    world_.push_new_message({.to = Peer::user(alice_), .from = carol_, .text = "üçüncü"},
                            {.gap = 2});
    EXPECT_EQ(texts(*stream, 3), (std::vector<std::string>{"(missed 1)", "(missed 2)", "üçüncü"}));
    EXPECT_EQ(stream->stats().differences, before.differences + 1);

    world_.push_new_message({.to = channel_, .text = "dördüncü"}, {.gap = 3});
    EXPECT_EQ(texts(*stream, 4),
              (std::vector<std::string>{"(missed 1)", "(missed 2)", "(missed 3)", "dördüncü"}));
    EXPECT_EQ(stream->stats().channel_differences, before.channel_differences + 1);
    const auto request = world_.last_request<tl::updates::getChannelDifference>();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->limit, 100);
    const auto* input = request->channel.get_if<tl::inputChannel>();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->access_hash, world_.access_hash(alice_, channel_));
}

TEST_F(UpdateStreamTest, CatchUpDecidesWhetherMissedMessagesAreReplayed) {
    struct Case {
        bool catch_up;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {false, {"şimdi"}},
        {true, {"kaçan 1", "kaçan 2", "şimdi"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.catch_up ? "catch-up on" : "catch-up off");
        const std::string phone = "+90555300000" + std::to_string(i);
        const UserId account = world_.add_account({.phone = phone, .first_name = "D"});
        auto storage = std::make_shared<storage::MemorySessionStorage>(seeded_state());
        auto client = signed_in(phone, storage);
        const storage::UpdatesState at_sign_in = storage->get_updates_state().value();
        // While the program is not running.
        world_.add_message({.to = Peer::user(account), .from = carol_, .text = "kaçan 1"});
        world_.add_message({.to = Peer::user(account), .from = carol_, .text = "kaçan 2"});

        client::UpdateStreamSettings settings;
        settings.catch_up = c.catch_up;
        settings.sleeper = idle_;
        auto stream = client::UpdateStream::open(runtime_.executor(), client, settings);
        ASSERT_TRUE(stream.ok());
        world_.push_new_message({.to = Peer::user(account), .from = carol_, .text = "şimdi"});
        EXPECT_EQ(texts(**stream, c.texts.size()), c.texts);

        const storage::UpdatesState stored = storage->get_updates_state().value();
        if (c.catch_up) {
            EXPECT_EQ(stored.pts, world_.pts(account));
        } else {
            EXPECT_EQ(stored, at_sign_in);  // never written
        }
    }
}

TEST_F(UpdateStreamTest, FailuresAreReportedAndTheNextCallAsksAgain) {
    struct Case {
        const char* name;
        Fault fault;
        std::vector<std::string> then;  // what the stream gives after the failure
    };
    const std::vector<Case> cases = {
        {"a passing failure: asked again, nothing lost",
         Fault::error(500, "INTERNAL_SERVER_ERROR"),
         {"(missed 1)", "gecikmeli", "sonra"}},
        {"a refusal for good: the sequence starts over",
         Fault::error(400, "PERSISTENT_TIMESTAMP_INVALID"),
         {"sonra"}},
    };
    auto stream = open();
    settle(*stream);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world_.inject<tl::updates::getDifference>(c.fault);
        world_.push_new_message({.to = Peer::user(alice_), .from = carol_, .text = "gecikmeli"},
                                {.gap = 1});
        auto failed = run(stream->next());
        ASSERT_FALSE(failed.ok());
        ASSERT_NE(failed.error().rpc(), nullptr);
        EXPECT_EQ(failed.error().rpc()->code, c.fault.code);
        world_.push_new_message({.to = Peer::user(alice_), .from = carol_, .text = "sonra"});
        EXPECT_EQ(texts(*stream, c.then.size()), c.then);
    }
}

TEST_F(UpdateStreamTest, AFullQueueDropsTheOldestAndRecoversIt) {
    client::UpdateStreamSettings settings;
    settings.queue_limit = 3;
    auto stream = open(settings);
    settle(*stream);
    world_.push_new_message({.to = channel_, .text = "kanal"});
    EXPECT_EQ(texts(*stream, 1), std::vector<std::string>{"kanal"});
    const auto before = stream->stats();

    // Three channel posts, then three private messages that push them out of the queue.
    // Nothing that stays behind shows the channel's gap: only the dropped posts do.
    for (int i = 1; i <= 3; ++i)
        world_.push_new_message({.to = channel_, .text = "c" + std::to_string(i)});
    for (int i = 1; i <= 3; ++i) {
        world_.push_new_message(
            {.to = Peer::user(alice_), .from = carol_, .text = "p" + std::to_string(i)});
    }
    // The pushes travel over TCP: wait until all six have arrived.
    ASSERT_TRUE(eventually([&] { return stream->stats().dropped >= 3; }));
    ASSERT_EQ(stream->stats().dropped, 3u);
    EXPECT_EQ(texts(*stream, 6), (std::vector<std::string>{"c1", "c2", "c3", "p1", "p2", "p3"}));
    EXPECT_EQ(stream->stats().channel_differences, before.channel_differences + 1);

    // Nothing twice: the next update is the next message.
    world_.push_new_message({.to = channel_, .text = "c4"});
    EXPECT_EQ(texts(*stream, 1), std::vector<std::string>{"c4"});
}

TEST_F(UpdateStreamTest, AfterTheIdleDeadlineTheDifferenceIsAskedFor) {
    const std::shared_ptr<client::UpdateStream> stream = open();
    settle(*stream);
    const std::size_t differences = stream->stats().differences;
    // Stored without any update pushed: only the difference tells of it.
    world_.add_message({.to = Peer::user(alice_), .from = carol_, .text = "sessiz"});
    auto pending = start_next(stream);
    ASSERT_TRUE(eventually([&] { return idle_->waiting() > 0; }));
    ASSERT_EQ(idle_->waiting(), 1u);
    EXPECT_EQ(idle_->requested().back(), std::chrono::seconds(900));
    idle_->advance(std::chrono::seconds(899));
    EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
    idle_->advance(std::chrono::seconds(1));
    auto update = result_of(pending);
    ASSERT_TRUE(update.ok() && update->has_value());
    EXPECT_EQ(text_of(**update), "sessiz");
    EXPECT_EQ(stream->stats().differences, differences + 1);
}

TEST_F(UpdateStreamTest, TheStreamEndsWithItsClient) {
    const std::shared_ptr<client::UpdateStream> stream = open();
    auto pending = start_next(stream);
    run(client_->shutdown());
    auto ended = result_of(pending);
    ASSERT_TRUE(ended.ok());
    EXPECT_FALSE(ended->has_value());
    auto again = run(stream->next());
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->has_value());
    EXPECT_EQ(idle_->waiting(), 0u);  // the idle wait went with it
}

TEST_F(UpdateStreamTest, OpeningReadsTheOwnUserFromTheStorage) {
    // A storage that fails: the stream cannot be created.
    auto broken = std::make_shared<BreakableStorage>(seeded_state());
    broken->poison();
    auto failed = client::UpdateStream::open(runtime_.executor(), start_client(broken),
                                             client::UpdateStreamSettings{});
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().is(client::FailureKind::Storage));

    // Without an own user it starts without a request.
    auto plain = open();
    const std::size_t before = world_.calls<tl::updates::getState>();
    world_.push_new_message({.to = Peer::user(alice_), .from = carol_, .text = "a"});
    EXPECT_EQ(texts(*plain, 1), std::vector<std::string>{"a"});
    EXPECT_EQ(world_.calls<tl::updates::getState>(), before);

    // With one (a storage that files it under the reserved key), it takes the state first.
    const std::string phone = "+905554000000";
    const UserId account = world_.add_account({.phone = phone, .first_name = "E"});
    auto storage = std::make_shared<storage::MemorySessionStorage>(seeded_state());
    auto client = signed_in(phone, storage);
    ASSERT_TRUE(storage
                    ->store_peer(storage::PeerInfo(
                        storage::PeerInfo::User{client::kOwnUserKey, 1, false, true}))
                    .ok());
    const std::size_t signed_in_at = world_.calls<tl::updates::getState>();
    client::UpdateStreamSettings settings;
    settings.sleeper = idle_;
    auto with_own = client::UpdateStream::open(runtime_.executor(), client, settings);
    ASSERT_TRUE(with_own.ok());
    auto first = start_next(std::move(*with_own));
    // What happens after the state is taken is news.
    EXPECT_TRUE(eventually([&] { return world_.calls<tl::updates::getState>() > signed_in_at; }));
    EXPECT_EQ(world_.calls<tl::updates::getState>(), signed_in_at + 1);
    world_.push_new_message({.to = Peer::user(account), .from = carol_, .text = "b"});
    auto update = result_of(first);
    ASSERT_TRUE(update.ok() && update->has_value());
    EXPECT_EQ(text_of(**update), "b");
}

}  // namespace
}  // namespace qm::test
