#pragma once
// Runs one task on an executor and waits for its result from the test's thread (test
// helper). A task that does not end in time aborts the test program rather than hang it.

#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <utility>

#include "runtime/task.hpp"
#include "support/hang_limit.hpp"

namespace qm::test {

// Starts a task without waiting for it; the future gives its result. The promise belongs
// to the task's completion, so nothing of the caller's is touched once the task ends.
template <class T>
std::future<T> start_task(runtime::Executor executor, runtime::Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    boost::asio::co_spawn(std::move(executor), std::move(task),
                          [promise](std::exception_ptr error, T value) {
                              if (error) {
                                  promise->set_exception(error);
                              } else {
                                  promise->set_value(std::move(value));
                              }
                          });
    return future;
}

// The result of a started task, once it is there.
template <class T>
T result_of(std::future<T>& future, std::chrono::seconds limit = kHangLimit) {
    if (future.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "a task did not end within %lld s\n",
                     static_cast<long long>(limit.count()));
        std::abort();
    }
    return future.get();
}

template <class T>
T run_task(runtime::Executor executor, runtime::Task<T> task,
           std::chrono::seconds limit = kHangLimit) {
    auto future = start_task(std::move(executor), std::move(task));
    return result_of(future, limit);
}

inline runtime::Task<bool> as_bool(runtime::Task<void> task) {
    co_await std::move(task);
    co_return true;
}

inline void run_task(runtime::Executor executor, runtime::Task<void> task,
                     std::chrono::seconds limit = kHangLimit) {
    run_task(std::move(executor), as_bool(std::move(task)), limit);
}

}  // namespace qm::test
