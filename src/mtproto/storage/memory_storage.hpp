#pragma once
// A session storage that keeps its state in memory behind one blocking lock. The
// library's tests use it as it is; a persistent store derives from it and writes the
// state out in changed().

#include "mtproto/storage/session_state.hpp"
#include "mtproto/storage/session_storage.hpp"
#include "runtime/poison_mutex.hpp"

namespace qm::mtproto::storage {

class MemorySessionStorage : public SessionStorage {
  public:
    explicit MemorySessionStorage(SessionState initial = {});

    StorageResult<std::int32_t> get_home_dc() final;
    StorageResult<void> set_home_dc(std::int32_t dc) final;
    StorageResult<std::optional<DcOption>> get_dc_option(std::int32_t id) final;
    StorageResult<void> set_dc_option(const DcOption& option) final;
    StorageResult<std::optional<PeerInfo>> get_peer(std::int64_t key) final;
    StorageResult<void> store_peer(const PeerInfo& peer) final;
    // One change for the whole batch (nothing at all for an empty one).
    StorageResult<void> store_peers(std::span<const PeerInfo> peers) final;
    StorageResult<UpdatesState> get_updates_state() final;
    StorageResult<void> apply_update_state(const UpdateStateChange& change) final;

  protected:
    // Runs after every changing operation, also one that changed nothing, with the
    // lock still held and the state as it now stands. An exception thrown here
    // poisons the lock for good.
    virtual void changed(const SessionState& state);

    runtime::PoisonMutex<SessionState>& locked_state() { return state_; }

  private:
    runtime::PoisonMutex<SessionState> state_;
};

}  // namespace qm::mtproto::storage
