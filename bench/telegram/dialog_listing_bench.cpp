// The first walk through 1,000 dialogs in a new session, whose every peer is new to the
// session file, against a second walk right after it, when every peer is known: what the
// first costs beyond the second is the saving of the peers it met. Each walk reads the
// dialog list through the client as the main listing does (pages of 100 from the Telegram
// stand-in on loopback) into the application's session store, with its real session file.
//
// Figures: the first walk's time, the second's (second_ms), their ratio (goal: at most 2),
// and the session-file writes per getDialogs answer of each walk.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "mtproto/client/dialogs.hpp"
#include "mtproto/storage/memory_storage.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "mtproto/tl/api/updates/State.hpp"
#include "mtproto/tl/api/updates/functions.hpp"
#include "support/bench_folder.hpp"
#include "support/stand_in.hpp"
#include "telegram/session_store.hpp"

namespace {

namespace fs = std::filesystem;
namespace client = qm::mtproto::client;
namespace storage = qm::mtproto::storage;
namespace tg = qm::tg_testserver;
namespace tl = qm::mtproto::tl;

constexpr int kDialogs = 1000;
const std::string kPhone = "+905550000001";

// The application's store, counting its session-file writes.
class CountingStore final : public qm::telegram::SessionStore {
  public:
    using SessionStore::SessionStore;
    std::size_t writes() const { return writes_; }

  protected:
    void changed(const storage::SessionState& state) override {
        ++writes_;
        SessionStore::changed(state);
    }

  private:
    std::atomic<std::size_t> writes_{0};
};

// The stand-in with one account of 1,000 private chats, each with a message from a user
// of its own, and that account's key on the stand-in's DC.
struct Setup {
    qm::bench::BenchFolder folder;
    qm::runtime::Runtime runtime{qm::runtime::RuntimeOptions{2, 1, nullptr}};
    qm::bench::StandIn stand_in;
    storage::SessionState signed_in;  // home DC and its key, no peers

    Setup() {
        tg::World& world = stand_in.world;
        const tg::UserId alice = world.add_account({.phone = kPhone, .first_name = "Alice"});
        for (int i = 0; i < kDialogs; ++i) {
            const tg::UserId user = world.add_user({.first_name = "Kişi " + std::to_string(i)});
            world.add_message({.to = tg::Peer::user(alice), .from = user, .text = "merhaba"});
        }
        signed_in = stand_in.session_state();
        auto memory = std::make_shared<storage::MemorySessionStorage>(signed_in);
        auto login = qm::bench::start_client(runtime, memory);
        qm::bench::sign_in(runtime, *login, world, kPhone);
        qm::bench::run(runtime, login->shutdown());
        signed_in.dc_options[2] = memory->get_dc_option(2).value().value();
    }
};

qm::runtime::Task<std::size_t> walk(std::shared_ptr<client::Client> client) {
    client::DialogIter dialogs(std::move(client));
    std::size_t read = 0;
    for (;;) {
        auto item = co_await dialogs.next();
        if (!item) throw std::runtime_error("a page failed: " + item.error().display());
        if (!*item) co_return read;
        ++read;
    }
}

void BM_FirstListingOf1000NewPeers(benchmark::State& state) {
    static Setup setup;
    double first_total = 0, second_total = 0;
    double first_writes = 0, second_writes = 0, answers = 0;
    int round = 0;
    for (auto _ : state) {
        const fs::path file =
            setup.folder.path / ("session-" + std::to_string(round++)) / "tg-session.bin";
        auto store = std::make_shared<CountingStore>(file, setup.signed_in);
        auto tg = qm::bench::start_client(setup.runtime, store);
        // Connected and initialised before the clock runs.
        if (!qm::bench::run(setup.runtime, tg->invoke(tl::updates::getState{})).ok()) {
            state.SkipWithError("the session is not signed in");
            break;
        }
        const auto timed = [&](std::size_t& writes, std::size_t& pages) {
            const std::size_t writes_before = store->writes();
            const std::size_t pages_before = setup.stand_in.world.calls<tl::messages::getDialogs>();
            const auto start = std::chrono::steady_clock::now();
            const std::size_t read = qm::bench::run(setup.runtime, walk(tg));
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            if (read != kDialogs) state.SkipWithError("not every dialog was listed");
            writes = store->writes() - writes_before;
            pages = setup.stand_in.world.calls<tl::messages::getDialogs>() - pages_before;
            return took.count();
        };
        std::size_t writes = 0, pages = 0;
        const double first = timed(writes, pages);
        first_total += first;
        first_writes += static_cast<double>(writes);
        answers += static_cast<double>(pages);
        second_total += timed(writes, pages);
        second_writes += static_cast<double>(writes);
        state.SetIterationTime(first);
        qm::bench::run(setup.runtime, tg->shutdown());
        std::error_code ignored;
        fs::remove_all(file.parent_path(), ignored);
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["second_ms"] = second_total / rounds * 1000;
    state.counters["writes_per_answer"] = first_writes / answers;
    state.counters["second_writes_per_answer"] = second_writes / answers;
    state.counters["ratio"] = first_total / second_total;  // goal: at most 2
}
BENCHMARK(BM_FirstListingOf1000NewPeers)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
