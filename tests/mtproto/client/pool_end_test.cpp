// A pool's calls when the runtime ends before the pool has taken them (as calls made
// after a client's shutdown at the application's end may be): each fails as the runtime
// goes, so that no caller is left waiting on it, and kept, for good.

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "client_fixture.hpp"
#include "mtproto/net/typed_call.hpp"
#include "mtproto/storage/memory_storage.hpp"
#include "mtproto/tl/api/help/functions.hpp"
#include "support/run_task.hpp"

namespace qm::test {
namespace {

// Calls the pool, holding `keep` while it waits.
Task<void> call_holding(std::shared_ptr<net::Pool> pool, std::shared_ptr<int> keep) {
    (void)co_await pool->call(2, net::make_call(tl::help::getNearestDc{}).value());
    (void)keep;
}

// Ends the runtime from its one worker: nothing queued behind this runs.
Task<void> stop_runtime(runtime::Runtime& rt, std::promise<void>& stopped) {
    rt.io().stop();
    stopped.set_value();
    co_return;
}

TEST(PoolEnd, ACallThePoolNeverTookEndsWithTheRuntime) {
    auto kept = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = kept;
    {
        runtime::Runtime rt({.workers = 1, .blocking_threads = 1, .sleeper = nullptr});
        auto pool = net::Pool::start(rt.executor(),
                                     std::make_shared<mtproto::storage::MemorySessionStorage>(),
                                     test_params());
        run_task(rt.executor(), pool->shutdown());
        // In this order on the one worker: the call hands itself to the pool's strand,
        // whose turn comes only after the stop.
        rt.spawn(call_holding(pool, std::move(kept)));
        std::promise<void> stopped;
        rt.spawn(stop_runtime(rt, stopped));
        stopped.get_future().wait();
        rt.shutdown();
        pool.reset();
    }
    EXPECT_TRUE(watch.expired()) << "the call's task outlived its runtime";
}

}  // namespace
}  // namespace qm::test
