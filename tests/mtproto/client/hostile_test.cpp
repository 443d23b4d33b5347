// A DC that does not play by the rules: garbage bytes, a frame that never ends, a message
// under another auth key, a transport error for an unknown key, silence, and the
// stand-in's own garbage answers and corrupted packets. Each ends the request with an
// error (after the one retry an I/O failure earns), never a crash or a hang; shutdown
// ends waiting requests and every task of the pool.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "client_fixture.hpp"
#include "mtproto/crypto/message_crypto.hpp"
#include "mtproto/net/typed_call.hpp"
#include "mtproto/tl/api/NearestDc.hpp"
#include "mtproto/tl/api/help/functions.hpp"
#include "tg-testserver/world/world.hpp"

namespace qm::test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

enum class Misbehaviour {
    Garbage,       // bytes that are no frame at all
    EndlessFrame,  // a frame header promising more than ever comes
    ForeignKey,    // a well-framed message under another auth key id
    UnknownKey,    // the transport error a DC answers for a key it does not know
    Silence,       // reads and never answers
};

// One TCP port that answers whatever arrives with its misbehaviour, on a thread of its own.
class HostileDc {
  public:
    explicit HostileDc(Misbehaviour how) : how_(how), acceptor_(io_, {tcp::v4(), 0}) {
        acceptor_.listen();
        thread_ = std::thread([this] { serve(); });
    }
    ~HostileDc() {
        stopping_ = true;
        boost::system::error_code ignored;
        // Wake the accept with a connection of our own, then close everything.
        tcp::socket poke(io_);
        poke.connect({asio::ip::address_v4::loopback(), port()}, ignored);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::size_t connections() const { return connections_.load(); }
    // Whether it hangs up once it has said its piece; otherwise only the client's time
    // limit ends the connection.
    static bool hangs_up(Misbehaviour how) {
        return how == Misbehaviour::Garbage || how == Misbehaviour::UnknownKey;
    }

  private:
    void serve() {
        std::vector<std::unique_ptr<tcp::socket>> open;
        while (!stopping_) {
            auto socket = std::make_unique<tcp::socket>(io_);
            boost::system::error_code error;
            acceptor_.accept(*socket, error);
            if (error || stopping_) break;
            ++connections_;
            std::array<std::uint8_t, 4096> buffer{};
            socket->read_some(asio::buffer(buffer), error);  // the client's first message
            if (error) continue;
            asio::write(*socket, asio::buffer(reply()), error);
            if (hangs_up(how_)) {
                socket->close();
            } else {
                open.push_back(std::move(socket));  // kept open: the client must give up
            }
        }
    }

    std::vector<std::uint8_t> reply() const {
        const auto le32 = [](std::uint32_t v) {
            return std::vector<std::uint8_t>{
                static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        };
        std::vector<std::uint8_t> out;
        switch (how_) {
            case Misbehaviour::Garbage:
                out.assign(64, 0xa5);
                break;
            case Misbehaviour::EndlessFrame:
                out = le32(1000);
                out.resize(out.size() + 10, 0x11);
                break;
            case Misbehaviour::ForeignKey: {
                out = le32(72);
                std::vector<std::uint8_t> payload(72, 0x3c);  // key id, msg_key, data
                out.insert(out.end(), payload.begin(), payload.end());
                break;
            }
            case Misbehaviour::UnknownKey: {
                out = le32(4);
                const auto code = le32(static_cast<std::uint32_t>(-404));
                out.insert(out.end(), code.begin(), code.end());
                break;
            }
            case Misbehaviour::Silence:
                break;
        }
        return out;
    }

    Misbehaviour how_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
};

class HostileTest : public ClientTest {
  protected:
    // A storage whose home is DC 3 at the hostile port, with a key already agreed (so the
    // client talks encrypted at once).
    std::shared_ptr<TestStorage> storage_at(const HostileDc& dc) {
        storage::SessionState state = seeded_state();
        state.home_dc = 3;
        storage::DcOption option = loopback_option(3, dc.port());
        option.auth_key = storage::AuthKey{};
        option.auth_key->fill(0x42);
        state.dc_options[3] = option;
        return std::make_shared<TestStorage>(std::move(state));
    }

    // A short time limit for a DC that goes silent: nothing else will come in time, so
    // a busy machine cannot make it end otherwise.
    client::ClientConfig quick() {
        client::ClientConfig c = config();
        c.pool.receive_timeout = 300ms;
        return c;
    }

    tg_testserver::World world_;
};

TEST_F(HostileTest, MisbehavingDcEndsTheRequestWithAnError) {
    struct Case {
        const char* name;
        Misbehaviour how;
        bool key_forgotten;
    };
    const std::vector<Case> cases = {
        {"garbage bytes", Misbehaviour::Garbage, false},
        {"a frame that never ends", Misbehaviour::EndlessFrame, false},
        {"a message under another key", Misbehaviour::ForeignKey, false},
        {"an unknown key", Misbehaviour::UnknownKey, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileDc dc(c.how);
        auto storage = storage_at(dc);
        auto client = start_client(storage, HostileDc::hangs_up(c.how) ? config() : quick());
        const auto slept = sleeps().size();

        auto answer = run(client->invoke(tl::help::getNearestDc{}));
        ASSERT_FALSE(answer.ok());
        EXPECT_TRUE(answer.error().is(client::FailureKind::Io)) << answer.error().display();
        // One retry after a second, on a new connection, then the caller has it.
        EXPECT_EQ(sleeps().size(), slept + 1);
        EXPECT_EQ(sleeps().back(), runtime::Duration(1s));
        EXPECT_GE(dc.connections(), 2u);
        // A key the DC does not know is dropped (the next connection makes a new one).
        EXPECT_EQ(!storage->get_dc_option(3)->value().auth_key.has_value(), c.key_forgotten);
        run(client->shutdown());
    }
}

TEST_F(HostileTest, StandInGarbageAndCorruption) {
    server_->handle<tl::help::getNearestDc>(
        [](const tl::help::getNearestDc&, CallContext& call) -> Answer<tl::help::getNearestDc> {
            return tl::NearestDc(tl::nearestDc{"TR", call.dc_id, call.dc_id});
        });
    auto client = start_client();
    ASSERT_TRUE(run(client->invoke(tl::help::getNearestDc{})).ok());

    // An answer that is not a NearestDc: a decoding failure, not worth a retry.
    server_->answer_garbage();
    auto garbage = run(client->invoke(tl::help::getNearestDc{}));
    ASSERT_FALSE(garbage.ok());
    EXPECT_TRUE(garbage.error().is(client::FailureKind::Decode)) << garbage.error().display();
    EXPECT_TRUE(sleeps().empty());

    // A packet that fails its integrity check ends the connection; the request is sent
    // again on a new one.
    server_->corrupt_next_packet();
    auto corrupted = run(client->invoke(tl::help::getNearestDc{}));
    EXPECT_TRUE(corrupted.ok()) << corrupted.error().display();
    EXPECT_EQ(sleeps(), std::vector<runtime::Duration>{1s});
    EXPECT_EQ(server_->stats().connections, 2u);
}

Task<client::InvokeResult<tl::NearestDc>> ask(std::shared_ptr<client::Client> client) {
    co_return co_await client->invoke(tl::help::getNearestDc{});
}

TEST_F(HostileTest, ASlowAnswerFromALiveDcIsWaitedFor) {
    world_.install(*server_);
    world_.inject<tl::help::getNearestDc>(tg_testserver::Fault::delay(5));
    client::ClientConfig impatient = config();
    impatient.pool.receive_timeout = 1s;
    auto client = start_client(storage_, impatient);

    auto waiting = start(ask(client));
    // The client pings after half the time limit in silence; three answered pings take
    // the request well past the limit, and it still waits.
    ASSERT_TRUE(eventually([&] { return server_->stats().messages.pongs_sent >= 3; }));
    world_.advance(5);
    auto answer = result_of(waiting);
    EXPECT_TRUE(answer.ok()) << answer.error().display();
    EXPECT_TRUE(sleeps().empty());
    run(client->shutdown());
}

TEST_F(HostileTest, ShutdownEndsAWaitingRequestAndEveryTask) {
    HostileDc dc(Misbehaviour::Silence);
    client::ClientConfig slow = config();
    slow.pool.receive_timeout = 60s;  // only shutdown can end the wait
    auto client = start_client(storage_at(dc), slow);
    auto waiting = start(ask(client));
    ASSERT_TRUE(eventually([&] { return dc.connections() > 0; }));

    run(client->shutdown());
    auto answer = result_of(waiting);
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(answer.error().is(client::FailureKind::Dropped)) << answer.error().display();
    EXPECT_TRUE(sleeps().empty());
}

Task<net::CallResult> nearest_dc(std::shared_ptr<net::Pool> pool) {
    co_return co_await pool->call(2, net::make_call(tl::help::getNearestDc{}).value());
}

TEST_F(HostileTest, NoTaskOfAShutDownPoolHoldsIt) {
    server_->handle<tl::help::getNearestDc>(
        [](const tl::help::getNearestDc&, CallContext& call) -> Answer<tl::help::getNearestDc> {
            return tl::NearestDc(tl::nearestDc{"TR", call.dc_id, call.dc_id});
        });
    auto pool = net::Pool::start(runtime_.executor(), storage_, test_params(), config().pool);
    pool->set_home_dc(2);
    ASSERT_TRUE(run(nearest_dc(pool)).ok());
    std::weak_ptr<net::Pool> watched = pool;
    run(pool->shutdown());
    pool.reset();
    EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace qm::test
