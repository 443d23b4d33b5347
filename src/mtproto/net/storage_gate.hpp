#pragma once
// The session storage as the client uses it: every write goes through here, and once the
// gate is closed (the client shuts down) no write reaches the storage any more. close()
// waits for a write in progress, so after it returns the storage is never written again
// by this client, which is what a logout needs before it resets the storage.

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "mtproto/storage/session_storage.hpp"

namespace qm::mtproto::net {

enum class GateError { Storage, Closed };

template <class T>
using GateResult = qm::Result<T, GateError>;

class StorageGate {
  public:
    explicit StorageGate(std::shared_ptr<storage::SessionStorage> storage)
        : storage_(std::move(storage)) {}

    // Reads pass even after close (they change nothing).
    GateResult<std::int32_t> home_dc();
    GateResult<std::optional<storage::DcOption>> dc_option(std::int32_t id);
    GateResult<std::optional<storage::PeerInfo>> peer(std::int64_t key);
    GateResult<std::optional<storage::PeerRef>> peer_ref(std::int64_t key);
    GateResult<storage::UpdatesState> updates_state();

    GateResult<void> set_home_dc(std::int32_t dc);
    GateResult<void> set_dc_option(const storage::DcOption& option);
    // Stores the peers of one answer that tell the storage something new (merging would
    // change its entry), all in one write, and none when every one is known in full.
    GateResult<void> learn_peers(std::span<const storage::PeerInfo> peers);
    // Stores the peer in any case.
    GateResult<void> store_peer(const storage::PeerInfo& peer);
    GateResult<void> apply_update_state(const storage::UpdateStateChange& change);

    void close();
    bool closed() const;

  private:
    template <class Fn>
    auto write(Fn&& fn) -> GateResult<void>;

    std::shared_ptr<storage::SessionStorage> storage_;
    mutable std::mutex mutex_;
    bool closed_ = false;
};

}  // namespace qm::mtproto::net
