#include "mtproto/storage/memory_storage.hpp"

namespace qm::mtproto::storage {
namespace {

// Runs `use` on the state under the lock; a poisoned lock fails the operation.
template <class Use>
auto with_lock(runtime::PoisonMutex<SessionState>& state, Use&& use)
    -> StorageResult<decltype(use(std::declval<SessionState&>()))> {
    auto guard = state.lock();
    if (!guard) return fail(SessionStoreError::Poisoned);
    if constexpr (std::is_void_v<decltype(use(**guard))>) {
        use(**guard);
        return {};
    } else {
        return use(**guard);
    }
}

}  // namespace

MemorySessionStorage::MemorySessionStorage(SessionState initial) : state_(std::move(initial)) {}

void MemorySessionStorage::changed(const SessionState&) {}

StorageResult<std::int32_t> MemorySessionStorage::get_home_dc() {
    return with_lock(state_, [](SessionState& s) { return s.home_dc; });
}

StorageResult<void> MemorySessionStorage::set_home_dc(std::int32_t dc) {
    return with_lock(state_, [&](SessionState& s) {
        s.home_dc = dc;
        changed(s);
    });
}

StorageResult<std::optional<DcOption>> MemorySessionStorage::get_dc_option(std::int32_t id) {
    return with_lock(state_, [&](SessionState& s) {
        auto found = s.dc_options.find(id);
        return found == s.dc_options.end() ? std::optional<DcOption>() : found->second;
    });
}

StorageResult<void> MemorySessionStorage::set_dc_option(const DcOption& option) {
    return with_lock(state_, [&](SessionState& s) {
        s.dc_options.insert_or_assign(option.id, option);
        changed(s);
    });
}

StorageResult<std::optional<PeerInfo>> MemorySessionStorage::get_peer(std::int64_t key) {
    return with_lock(state_, [&](SessionState& s) {
        auto found = s.peer_infos.find(key);
        return found == s.peer_infos.end() ? std::optional<PeerInfo>() : found->second;
    });
}

StorageResult<void> MemorySessionStorage::store_peer(const PeerInfo& peer) {
    return with_lock(state_, [&](SessionState& s) {
        merge_peer(s, peer);
        changed(s);
    });
}

StorageResult<void> MemorySessionStorage::store_peers(std::span<const PeerInfo> peers) {
    return with_lock(state_, [&](SessionState& s) {
        if (peers.empty()) return;
        for (const PeerInfo& peer : peers) merge_peer(s, peer);
        changed(s);
    });
}

StorageResult<UpdatesState> MemorySessionStorage::get_updates_state() {
    return with_lock(state_, [](SessionState& s) { return s.updates_state; });
}

StorageResult<void> MemorySessionStorage::apply_update_state(const UpdateStateChange& update) {
    return with_lock(state_, [&](SessionState& s) {
        apply_change(s.updates_state, update);
        changed(s);
    });
}

}  // namespace qm::mtproto::storage
