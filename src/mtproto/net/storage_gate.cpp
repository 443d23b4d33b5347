#include "mtproto/net/storage_gate.hpp"

#include "mtproto/storage/session_state.hpp"

namespace qm::mtproto::net {
namespace {

template <class T>
GateResult<T> passed(storage::StorageResult<T>&& result) {
    if (!result) return fail(GateError::Storage);
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

}  // namespace

template <class Fn>
auto StorageGate::write(Fn&& fn) -> GateResult<void> {
    std::lock_guard lock(mutex_);
    if (closed_) return fail(GateError::Closed);
    return passed(fn());
}

GateResult<std::int32_t> StorageGate::home_dc() {
    return passed(storage_->get_home_dc());
}

GateResult<std::optional<storage::DcOption>> StorageGate::dc_option(std::int32_t id) {
    return passed(storage_->get_dc_option(id));
}

GateResult<std::optional<storage::PeerInfo>> StorageGate::peer(std::int64_t key) {
    return passed(storage_->get_peer(key));
}

GateResult<std::optional<storage::PeerRef>> StorageGate::peer_ref(std::int64_t key) {
    return passed(storage_->get_peer_ref(key));
}

GateResult<storage::UpdatesState> StorageGate::updates_state() {
    return passed(storage_->get_updates_state());
}

GateResult<void> StorageGate::set_home_dc(std::int32_t dc) {
    return write([&] { return storage_->set_home_dc(dc); });
}

GateResult<void> StorageGate::set_dc_option(const storage::DcOption& option) {
    return write([&] { return storage_->set_dc_option(option); });
}

GateResult<void> StorageGate::learn_peers(std::span<const storage::PeerInfo> peers) {
    return write([&]() -> storage::StorageResult<void> {
        std::vector<storage::PeerInfo> news;
        for (const storage::PeerInfo& peer : peers) {
            auto known = storage_->get_peer(storage::peer_key(peer));
            if (!known) return fail(known.error());
            if (known->has_value()) {
                storage::SessionState probe;
                probe.peer_infos.emplace(storage::peer_key(peer), **known);
                storage::merge_peer(probe, peer);
                if (probe.peer_infos.begin()->second == **known) continue;
            }
            news.push_back(peer);
        }
        if (news.empty()) return {};
        return storage_->store_peers(news);
    });
}

GateResult<void> StorageGate::store_peer(const storage::PeerInfo& peer) {
    return write([&] { return storage_->store_peer(peer); });
}

GateResult<void> StorageGate::apply_update_state(const storage::UpdateStateChange& change) {
    return write([&] { return storage_->apply_update_state(change); });
}

void StorageGate::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

bool StorageGate::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace qm::mtproto::net
