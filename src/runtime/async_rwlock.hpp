#pragma once
// Asynchronous locks: a waiting task suspends instead of blocking its thread.
// Waiters are served strictly in arrival order (a waiting writer holds back the
// readers behind it), so no side starves. Guards release on destruction; a
// cancelled wait leaves the queue, and a grant whose task is gone is released.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/task.hpp"

namespace qm::runtime {

class AsyncRwLock {
  public:
    enum class Mode { Shared, Exclusive };

    // Holds the lock in one mode until destroyed or released.
    class Guard {
      public:
        Guard() = default;
        Guard(Guard&& other) noexcept
            : lock_(std::exchange(other.lock_, nullptr)), mode_(other.mode_) {}
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

        void release();
        bool owns_lock() const { return lock_ != nullptr; }

      private:
        friend class AsyncRwLock;
        Guard(AsyncRwLock* lock, Mode mode) : lock_(lock), mode_(mode) {}
        AsyncRwLock* lock_ = nullptr;
        Mode mode_ = Mode::Shared;
    };

    AsyncRwLock() = default;
    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;

    Task<Guard> read() { return acquire(Mode::Shared); }
    Task<Guard> write() { return acquire(Mode::Exclusive); }
    std::optional<Guard> try_read() { return try_acquire(Mode::Shared); }
    std::optional<Guard> try_write() { return try_acquire(Mode::Exclusive); }

    Task<Guard> acquire(Mode mode);
    std::optional<Guard> try_acquire(Mode mode);

  private:
    using Handler = boost::asio::any_completion_handler<void(boost::system::error_code, Guard)>;
    struct Waiter {
        std::uint64_t id;
        Mode mode;
        Executor executor;
        Handler handler;
    };
    struct Grant {
        Executor executor;
        Handler handler;
        Guard guard;
        boost::system::error_code error;
    };

    bool can_take(Mode mode) const;
    void take(Mode mode);
    void release(Mode mode);
    void cancel(std::uint64_t id);
    // Moves every waiter that may now run out of the queue; called with mutex_ held.
    void collect_grants(std::vector<Grant>& grants);
    static void complete(std::vector<Grant>& grants);

    std::mutex mutex_;
    int readers_ = 0;
    bool writer_ = false;
    std::uint64_t next_id_ = 0;
    std::list<Waiter> queue_;
};

// A FIFO mutual-exclusion lock: the exclusive side of AsyncRwLock.
class AsyncMutex {
  public:
    using Guard = AsyncRwLock::Guard;
    Task<Guard> lock() { return lock_.write(); }
    std::optional<Guard> try_lock() { return lock_.try_write(); }

  private:
    AsyncRwLock lock_;
};

// A value behind an asynchronous lock; the access object gives the value while it
// holds the lock. lock()/write() take it exclusively, read() shared (const access).
template <class T>
class AsyncLocked {
  public:
    template <class V>
    class BasicAccess {
      public:
        V& operator*() const { return *value_; }
        V* operator->() const { return value_; }

      private:
        friend class AsyncLocked;
        BasicAccess(AsyncRwLock::Guard guard, V* value) : guard_(std::move(guard)), value_(value) {}
        AsyncRwLock::Guard guard_;
        V* value_;
    };
    using Access = BasicAccess<T>;
    using ReadAccess = BasicAccess<const T>;

    template <class... Args>
    explicit AsyncLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}

    Task<Access> lock() { co_return Access(co_await lock_.write(), &value_); }
    Task<Access> write() { return lock(); }
    Task<ReadAccess> read() { co_return ReadAccess(co_await lock_.read(), &value_); }

  private:
    AsyncRwLock lock_;
    T value_;
};

}  // namespace qm::runtime
