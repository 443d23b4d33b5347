#pragma once
// The asynchronous runtime: an io_context run by one worker thread per processor,
// and a separate pool of threads for blocking work (file operations).

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "runtime/sleeper.hpp"
#include "runtime/task.hpp"

namespace qm::runtime {

struct RuntimeOptions {
    // 0 means one worker per processor.
    unsigned workers = 0;
    // 0 means the same number as the workers, at least 2.
    unsigned blocking_threads = 0;
    // The sleeper every timed wait of the application goes through; null means real time.
    std::shared_ptr<Sleeper> sleeper;
};

class Runtime {
  public:
    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executor executor() { return io_.get_executor(); }
    boost::asio::io_context& io() { return io_; }
    Sleeper& sleeper() { return *sleeper_; }
    std::shared_ptr<Sleeper> shared_sleeper() const { return sleeper_; }
    unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

    // Starts a task without waiting for it and without keeping a handle. The task
    // must handle its own failures: an escaping exception is dropped.
    void spawn(Task<void> task);

    // Runs fn on the blocking pool and resumes the awaiting task on its own executor
    // with fn's result; an exception thrown by fn is rethrown in the awaiting task.
    template <class F>
    Task<std::invoke_result_t<F>> blocking(F fn);

    // Stops the workers and joins every thread. Idempotent; the destructor calls it.
    void shutdown();
    // True until shutdown(): tasks spawned now will run. For the thread that shuts down.
    bool running() const { return work_.has_value(); }

  private:
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    boost::asio::thread_pool pool_;
    std::vector<std::thread> workers_;
    std::shared_ptr<Sleeper> sleeper_;
};

namespace detail {
template <class R>
struct BlockingOutcome {
    std::exception_ptr error;
    std::optional<R> value;
};
template <>
struct BlockingOutcome<void> {
    std::exception_ptr error;
};
}  // namespace detail

template <class F>
Task<std::invoke_result_t<F>> Runtime::blocking(F fn) {
    using R = std::invoke_result_t<F>;
    using Outcome = detail::BlockingOutcome<R>;
    Outcome outcome =
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Outcome)>(
            [this, fn = std::move(fn)](auto handler) mutable {
                boost::asio::post(
                    pool_, [fn = std::move(fn), handler = std::move(handler)]() mutable {
                        Outcome result;
                        try {
                            if constexpr (std::is_void_v<R>) {
                                fn();
                            } else {
                                result.value.emplace(fn());
                            }
                        } catch (...) {
                            result.error = std::current_exception();
                        }
                        auto executor = boost::asio::get_associated_executor(handler);
                        boost::asio::dispatch(executor, [handler = std::move(handler),
                                                         result = std::move(result)]() mutable {
                            std::move(handler)(std::move(result));
                        });
                    });
            },
            boost::asio::use_awaitable);
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

}  // namespace qm::runtime
