#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <stdexcept>
#include <thread>

#include "run_task.hpp"
#include "runtime/async_rwlock.hpp"
#include "support/hang_limit.hpp"

namespace qm::runtime {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::run_task;

TEST(Runtime, BlockingRunsOffTheWorkersAndCarriesResultsAndExceptions) {
    Runtime rt({.workers = 2, .blocking_threads = 2, .sleeper = nullptr});
    auto result = run_task(rt, [](Runtime& r) -> Task<std::pair<std::thread::id, std::thread::id>> {
        auto caller = std::this_thread::get_id();
        auto inner = co_await r.blocking([] { return std::this_thread::get_id(); });
        co_return std::pair{caller, inner};
    }(rt));
    EXPECT_NE(result.first, result.second);

    EXPECT_THROW(
        run_task(rt,
                 [](Runtime& r) -> Task<void> {
                     co_await r.blocking([]() -> int { throw std::runtime_error("disk full"); });
                 }(rt)),
        std::runtime_error);
}

TEST(Runtime, SpawnedTasksRunDetached) {
    // The promise outlives the runtime, whose workers may still be inside set_value.
    std::promise<int> done;
    Runtime rt({.workers = 2, .blocking_threads = 2, .sleeper = nullptr});
    rt.spawn([](std::promise<int>& p) -> Task<void> {
        p.set_value(42);
        co_return;
    }(done));
    EXPECT_EQ(done.get_future().get(), 42);
}

TEST(Runtime, ManualSleeperWaitsForVirtualTime) {
    auto sleeper = std::make_shared<ManualSleeper>(false);
    Runtime rt({.workers = 1, .blocking_threads = 1, .sleeper = sleeper});
    auto finished = boost::asio::co_spawn(
        rt.executor(), [](Sleeper& s) -> Task<void> { co_await s.sleep(20s); }(rt.sleeper()),
        boost::asio::use_future);
    ASSERT_TRUE(eventually([&] { return sleeper->waiting() > 0; }));
    sleeper->advance(19s);
    EXPECT_EQ(finished.wait_for(50ms), std::future_status::timeout);
    sleeper->advance(1s);
    finished.get();
    EXPECT_EQ(sleeper->requested(), std::vector<Duration>{20s});
}

TEST(Runtime, ManualSleepRacedAgainstAnotherWaitEndsWithIt) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto sleeper = std::make_shared<ManualSleeper>(false);
    Runtime rt({.workers = 2, .blocking_threads = 1, .sleeper = sleeper});
    // The other side wins: the virtual sleep is cancelled and leaves no waiter behind.
    auto outcome = run_task(rt, [](Sleeper& s) -> Task<std::size_t> {
        auto first = co_await (s.sleep(900s) || s.sleep(0s));
        co_return first.index();
    }(rt.sleeper()));
    EXPECT_EQ(outcome, 1u);
    EXPECT_EQ(sleeper->waiting(), 0u);
    // Virtual time still wakes the sleeper that stays.
    auto finished = boost::asio::co_spawn(
        rt.executor(),
        [](Sleeper& s) -> Task<std::size_t> {
            auto first = co_await (s.sleep(10s) || s.sleep(20s));
            co_return first.index();
        }(rt.sleeper()),
        boost::asio::use_future);
    ASSERT_TRUE(eventually([&] { return sleeper->waiting() >= 2; }));
    sleeper->advance(10s);
    EXPECT_EQ(finished.get(), 0u);
    EXPECT_EQ(sleeper->waiting(), 0u);
}

TEST(Runtime, AutoAdvancingSleeperRecordsAndReturnsAtOnce) {
    auto sleeper = std::make_shared<ManualSleeper>();
    Runtime rt({.workers = 1, .blocking_threads = 1, .sleeper = sleeper});
    run_task(rt, [](Sleeper& s) -> Task<void> {
        co_await s.sleep(60s);
        co_await s.sleep(1s);
    }(rt.sleeper()));
    EXPECT_EQ(sleeper->now(), 61s);
    EXPECT_EQ(sleeper->requested(), (std::vector<Duration>{60s, 1s}));
}

TEST(Runtime, MutexKeepsManyWorkersConsistent) {
    // What the tasks share outlives the runtime, whose workers end with it.
    AsyncMutex mutex;
    long counter = 0;
    std::atomic<int> finished = 0;
    std::promise<void> all;
    Runtime rt({.workers = 4, .blocking_threads = 2, .sleeper = nullptr});
    constexpr int kTasks = 64;
    struct Shared {
        AsyncMutex& mutex;
        long& counter;
        std::atomic<int>& finished;
        std::promise<void>& all;
        Sleeper& sleeper;
    } shared{mutex, counter, finished, all, rt.sleeper()};
    for (int t = 0; t < kTasks; ++t) {
        rt.spawn([](Shared s) -> Task<void> {
            for (int i = 0; i < 100; ++i) {
                auto guard = co_await s.mutex.lock();
                long seen = s.counter;
                co_await s.sleeper.sleep(0ms);  // yields while holding the lock
                s.counter = seen + 1;
            }
            if (++s.finished == kTasks) s.all.set_value();
        }(shared));
    }
    all.get_future().get();
    EXPECT_EQ(counter, kTasks * 100);
}

}  // namespace
}  // namespace qm::runtime
