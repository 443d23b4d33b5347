#include "runtime/async_rwlock.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace qm::runtime {

AsyncRwLock::Guard& AsyncRwLock::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        release();
        lock_ = std::exchange(other.lock_, nullptr);
        mode_ = other.mode_;
    }
    return *this;
}

void AsyncRwLock::Guard::release() {
    if (auto* lock = std::exchange(lock_, nullptr)) lock->release(mode_);
}

bool AsyncRwLock::can_take(Mode mode) const {
    return mode == Mode::Shared ? !writer_ : !writer_ && readers_ == 0;
}

void AsyncRwLock::take(Mode mode) {
    if (mode == Mode::Shared) {
        ++readers_;
    } else {
        writer_ = true;
    }
}

std::optional<AsyncRwLock::Guard> AsyncRwLock::try_acquire(Mode mode) {
    std::lock_guard lock(mutex_);
    if (!queue_.empty() || !can_take(mode)) return std::nullopt;
    take(mode);
    return Guard(this, mode);
}

Task<AsyncRwLock::Guard> AsyncRwLock::acquire(Mode mode) {
    if (auto guard = try_acquire(mode)) co_return std::move(*guard);
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                   void(boost::system::error_code, Guard)>(
        [this, mode](auto handler) {
            std::vector<Grant> grants;
            {
                std::lock_guard lock(mutex_);
                const std::uint64_t id = next_id_++;
                Executor executor = boost::asio::get_associated_executor(handler);
                Handler erased(std::move(handler));
                // Taken from the erased handler: erasing resets a slot assigned before.
                auto slot = boost::asio::get_associated_cancellation_slot(erased);
                if (slot.is_connected()) {
                    slot.assign([this, id](boost::asio::cancellation_type) { cancel(id); });
                }
                queue_.push_back(Waiter{id, mode, std::move(executor), std::move(erased)});
                // The lock may have been released between try_acquire and here.
                collect_grants(grants);
            }
            complete(grants);
        },
        boost::asio::use_awaitable);
}

void AsyncRwLock::collect_grants(std::vector<Grant>& grants) {
    while (!queue_.empty() && can_take(queue_.front().mode)) {
        Waiter waiter = std::move(queue_.front());
        queue_.pop_front();
        take(waiter.mode);
        grants.push_back(Grant{
            std::move(waiter.executor), std::move(waiter.handler), Guard(this, waiter.mode), {}});
    }
}

void AsyncRwLock::complete(std::vector<Grant>& grants) {
    // The waiter's cancellation slot is left alone: its owner may be emitting on it from
    // another thread right now. A cancellation that comes after the grant finds no queued
    // waiter and does nothing; the slot is cleared when the waiting task resumes.
    for (auto& grant : grants) {
        Executor executor = std::move(grant.executor);
        // If the task is gone before this runs, destroying the guard releases the lock.
        boost::asio::post(executor, [grant = std::move(grant)]() mutable {
            std::move(grant.handler)(grant.error, std::move(grant.guard));
        });
    }
}

void AsyncRwLock::release(Mode mode) {
    std::vector<Grant> grants;
    {
        std::lock_guard lock(mutex_);
        if (mode == Mode::Shared) {
            --readers_;
        } else {
            writer_ = false;
        }
        collect_grants(grants);
    }
    complete(grants);
}

void AsyncRwLock::cancel(std::uint64_t id) {
    std::vector<Grant> grants;
    {
        std::lock_guard lock(mutex_);
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->id != id) continue;
            grants.push_back(Grant{std::move(it->executor), std::move(it->handler), Guard(),
                                   boost::asio::error::operation_aborted});
            queue_.erase(it);
            // A cancelled writer at the head may have been holding back readers.
            collect_grants(grants);
            break;
        }
    }
    complete(grants);
}

}  // namespace qm::runtime
