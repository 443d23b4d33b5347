#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <optional>
#include <string>
#include <vector>

#include "runtime/async_rwlock.hpp"
#include "util/concat.hpp"

namespace qm::runtime {
namespace {

namespace asio = boost::asio;

// A single-threaded io_context makes the interleaving of tasks deterministic.
struct LockFixture : ::testing::Test {
    asio::io_context io;
    std::vector<std::string> log;

    void start(Task<void> task) { asio::co_spawn(io, std::move(task), asio::detached); }

    // Coroutines take what they use as parameters: a lambda's captures would
    // dangle once the lambda object is gone.
    Task<void> take(AsyncRwLock& lock, AsyncRwLock::Mode mode, std::string name) {
        auto guard = co_await lock.acquire(mode);
        log.push_back(name);
    }
    Task<void> take(AsyncMutex& mutex, std::string name) {
        auto guard = co_await mutex.lock();
        log.push_back(name);
    }
};

TEST_F(LockFixture, MutexServesWaitersInArrivalOrder) {
    AsyncMutex mutex;
    auto holder = mutex.try_lock();
    ASSERT_TRUE(holder);
    for (int i = 0; i < 5; ++i) {
        start([](AsyncMutex& m, std::vector<std::string>& out, int i) -> Task<void> {
            auto guard = co_await m.lock();
            out.push_back(util::concat({"t", std::to_string(i)}));
        }(mutex, log, i));
    }
    io.poll();
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(mutex.try_lock()) << "a free-for-all try_lock must not jump the queue";
    holder.reset();
    io.poll();
    EXPECT_EQ(log, (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4"}));
    EXPECT_TRUE(mutex.try_lock());
}

TEST_F(LockFixture, ReadersShareAndWritersExclude) {
    AsyncRwLock lock;
    auto r1 = lock.try_read();
    auto r2 = lock.try_read();
    ASSERT_TRUE(r1 && r2);
    EXPECT_FALSE(lock.try_write());

    start(take(lock, AsyncRwLock::Mode::Exclusive, "writer"));
    start(take(lock, AsyncRwLock::Mode::Shared, "late reader"));
    io.poll();
    EXPECT_TRUE(log.empty()) << "a waiting writer holds back later readers";
    r1.reset();
    io.poll();
    EXPECT_TRUE(log.empty());
    r2.reset();
    io.poll();
    EXPECT_EQ(log, (std::vector<std::string>{"writer", "late reader"}));
}

TEST_F(LockFixture, ConsecutiveReadersAreGrantedTogether) {
    AsyncRwLock lock;
    auto writer = lock.try_write();
    std::vector<AsyncRwLock::Guard> held;
    for (int i = 0; i < 3; ++i) {
        start([](AsyncRwLock& l, std::vector<AsyncRwLock::Guard>& out) -> Task<void> {
            out.push_back(co_await l.read());
        }(lock, held));
    }
    io.poll();
    EXPECT_TRUE(held.empty());
    writer.reset();
    io.poll();
    EXPECT_EQ(held.size(), 3u);
    EXPECT_FALSE(lock.try_write());
    held.clear();
    EXPECT_TRUE(lock.try_write());
}

TEST_F(LockFixture, CancelledWaiterLeavesTheQueue) {
    AsyncMutex mutex;
    auto holder = mutex.try_lock();
    asio::cancellation_signal cancel;
    bool cancelled = false;
    asio::co_spawn(io, take(mutex, "cancelled task got the lock"),
                   asio::bind_cancellation_slot(
                       cancel.slot(), [&](std::exception_ptr e) { cancelled = e != nullptr; }));
    start(take(mutex, "second"));
    io.poll();
    cancel.emit(asio::cancellation_type::all);
    io.poll();
    EXPECT_TRUE(cancelled);
    holder.reset();
    io.poll();
    EXPECT_EQ(log, (std::vector<std::string>{"second"}));
    EXPECT_TRUE(mutex.try_lock());
}

// The waiter's slot stays connected after the grant (its owner may be emitting on it from
// another thread), so a cancellation may still reach the lock: it must find nothing to undo.
TEST_F(LockFixture, CancellationAfterTheGrantKeepsTheLockGranted) {
    AsyncMutex mutex;
    std::optional<AsyncMutex::Guard> holder = mutex.try_lock();
    asio::cancellation_signal cancel;
    std::optional<bool> cancelled;
    asio::co_spawn(io, take(mutex, "granted"),
                   asio::bind_cancellation_slot(
                       cancel.slot(), [&](std::exception_ptr e) { cancelled = e != nullptr; }));
    start(take(mutex, "next"));
    io.poll();
    // Granted and cancelled within one handler, before the waiter has resumed.
    asio::post(io, [&] {
        holder.reset();
        cancel.emit(asio::cancellation_type::all);
    });
    io.poll();
    EXPECT_EQ(cancelled, false);
    EXPECT_EQ(log, (std::vector<std::string>{"granted", "next"}));
    EXPECT_TRUE(mutex.try_lock());
}

TEST_F(LockFixture, GrantToATaskThatIsGoneIsReleased) {
    AsyncMutex mutex;
    {
        asio::io_context other;
        auto holder = mutex.try_lock();
        asio::co_spawn(other, take(mutex, "never runs"), asio::detached);
        other.poll();
        holder.reset();  // hands the lock to the waiter, whose completion is queued on `other`
        EXPECT_FALSE(mutex.try_lock());
    }  // `other` is destroyed with the queued completion
    EXPECT_TRUE(mutex.try_lock());
}

TEST_F(LockFixture, LockedValueSharesReadsAndExcludesWrites) {
    AsyncLocked<int> value(1);
    std::vector<AsyncLocked<int>::ReadAccess> readers;
    for (int i = 0; i < 2; ++i) {
        start(
            [](AsyncLocked<int>& v, std::vector<AsyncLocked<int>::ReadAccess>& out) -> Task<void> {
                out.push_back(co_await v.read());
            }(value, readers));
    }
    start([](AsyncLocked<int>& v, std::vector<std::string>& out) -> Task<void> {
        auto access = co_await v.write();
        *access += 1;
        out.push_back("wrote");
    }(value, log));
    io.poll();
    ASSERT_EQ(readers.size(), 2u) << "readers share the value";
    EXPECT_EQ(*readers[0], 1);
    EXPECT_TRUE(log.empty()) << "the writer waits for the readers";
    readers.clear();
    io.poll();
    EXPECT_EQ(log, std::vector<std::string>{"wrote"});
    io.restart();  // the context stopped when it ran out of work
    start([](AsyncLocked<int>& v, std::vector<std::string>& out) -> Task<void> {
        out.push_back(std::to_string(*co_await v.read()));
    }(value, log));
    io.poll();
    EXPECT_EQ(log.back(), "2");
}

}  // namespace
}  // namespace qm::runtime
