#pragma once
// Clients against the Telegram stand-in over loopback TCP: a runtime with two workers (the
// client's tasks really run on several threads), the stand-in with DCs 1, 2 and 4, and a
// memory storage that knows the stand-in's addresses (home DC 2), never a real DC's.
// Retry pauses go through a ManualSleeper that only records them.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "mtproto/client/client.hpp"
#include "mtproto/storage/memory_storage.hpp"
#include "runtime/runtime.hpp"
#include "support/run_task.hpp"
#include "tg-testserver/test_server.hpp"

namespace qm::test {

namespace tl = mtproto::tl;
namespace client = mtproto::client;
namespace net = mtproto::net;
namespace storage = mtproto::storage;
using runtime::Task;
using tg_testserver::Answer;
using tg_testserver::CallContext;
using tg_testserver::RpcErrorReply;
using tg_testserver::TestServer;

// A memory storage that counts the writes reaching it and can be told to fail them.
class TestStorage : public storage::SessionStorage {
  public:
    explicit TestStorage(storage::SessionState state) : inner_(std::move(state)) {}

    std::size_t writes() const { return writes_.load(); }
    void fail_writes(bool fail) { fail_writes_ = fail; }

    storage::StorageResult<std::int32_t> get_home_dc() override { return inner_.get_home_dc(); }
    storage::StorageResult<void> set_home_dc(std::int32_t dc) override {
        return write([&] { return inner_.set_home_dc(dc); });
    }
    storage::StorageResult<std::optional<storage::DcOption>> get_dc_option(
        std::int32_t id) override {
        return inner_.get_dc_option(id);
    }
    storage::StorageResult<void> set_dc_option(const storage::DcOption& option) override {
        return write([&] { return inner_.set_dc_option(option); });
    }
    storage::StorageResult<std::optional<storage::PeerInfo>> get_peer(std::int64_t key) override {
        return inner_.get_peer(key);
    }
    storage::StorageResult<void> store_peer(const storage::PeerInfo& peer) override {
        return write([&] { return inner_.store_peer(peer); });
    }
    storage::StorageResult<void> store_peers(std::span<const storage::PeerInfo> peers) override {
        return write([&] { return inner_.store_peers(peers); });
    }
    storage::StorageResult<storage::UpdatesState> get_updates_state() override {
        return inner_.get_updates_state();
    }
    storage::StorageResult<void> apply_update_state(
        const storage::UpdateStateChange& change) override {
        return write([&] { return inner_.apply_update_state(change); });
    }

  private:
    template <class Fn>
    storage::StorageResult<void> write(Fn&& fn) {
        if (fail_writes_) return fail(storage::SessionStoreError::Poisoned);
        ++writes_;
        return fn();
    }

    storage::MemorySessionStorage inner_;
    std::atomic<std::size_t> writes_{0};
    std::atomic<bool> fail_writes_{false};
};

inline storage::DcOption loopback_option(std::int32_t dc, std::uint16_t port) {
    storage::DcOption option;
    option.id = dc;
    option.ipv4 = storage::Ipv4Socket{{127, 0, 0, 1}, port};
    return option;
}

inline net::ConnectionParams test_params() {
    net::ConnectionParams params;
    params.api_id = 12345;
    params.device_model = "Linux 64-bit";
    params.system_version = "6.1.0";
    params.system_lang_code = "tr-TR";
    params.lang_code = "tr-TR";
    return params;
}

class ClientTest : public ::testing::Test {
  protected:
    ClientTest() {
        tg_testserver::TestServerOptions options;
        options.dcs = {{1, 0}, {2, 0}, {4, 0}};
        server_ = std::make_unique<TestServer>(std::move(options));
    }

    void SetUp() override {
        ASSERT_TRUE(server_->start().ok());
        storage_ = std::make_shared<TestStorage>(seeded_state());
    }

    void TearDown() override {
        for (auto& client : clients_) run(client->shutdown());
        clients_.clear();
        server_->stop();
    }

    storage::SessionState seeded_state() const {
        storage::SessionState state;
        state.home_dc = 2;
        for (const auto& dc : server_->dcs()) {
            state.dc_options.emplace(dc.id, loopback_option(dc.id, dc.port));
        }
        return state;
    }

    client::ClientConfig config() {
        client::ClientConfig config;
        config.connection = test_params();
        config.sleeper = sleeper_;
        // Real-time bounds that only a hang reaches: the stand-in may answer slowly on a
        // busy machine. The hostile cases set short ones of their own.
        config.pool.reconnect_delay = std::chrono::milliseconds(5);
        config.pool.connect_timeout = kHangLimit;
        config.pool.receive_timeout = kHangLimit;
        return config;
    }

    std::shared_ptr<client::Client> start_client(
        std::shared_ptr<storage::SessionStorage> storage = nullptr,
        std::optional<client::ClientConfig> with = std::nullopt) {
        auto client = client::Client::start(runtime_.executor(), storage ? storage : storage_,
                                            with ? std::move(*with) : config());
        clients_.push_back(client);
        return client;
    }

    // Runs a task on the runtime and waits for its result; a task that does not end in
    // time fails the whole test program rather than hang it.
    template <class T>
    T run(Task<T> task) {
        return run_task(runtime_.executor(), std::move(task));
    }
    void run(Task<void> task) { run_task(runtime_.executor(), std::move(task)); }
    // Starts a task without waiting for it; the future gives its result.
    template <class T>
    std::future<T> start(Task<T> task) {
        return start_task(runtime_.executor(), std::move(task));
    }

    std::vector<runtime::Duration> sleeps() const { return sleeper_->requested(); }

    runtime::Runtime runtime_{runtime::RuntimeOptions{2, 2, nullptr}};
    std::shared_ptr<runtime::ManualSleeper> sleeper_ = std::make_shared<runtime::ManualSleeper>();
    std::unique_ptr<TestServer> server_;
    std::shared_ptr<TestStorage> storage_;
    std::vector<std::shared_ptr<client::Client>> clients_;
};

}  // namespace qm::test
