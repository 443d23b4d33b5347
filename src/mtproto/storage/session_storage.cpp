#include "mtproto/storage/session_storage.hpp"

namespace qm::mtproto::storage {

std::string_view debug(SessionStoreError) {
    return "Poisoned";
}

std::string_view display(SessionStoreError) {
    return "session lock poisoned";
}

StorageResult<std::optional<PeerRef>> SessionStorage::get_peer_ref(std::int64_t key) {
    auto peer = get_peer(key);
    if (!peer) return fail(peer.error());
    std::optional<PeerRef> ref;
    if (!peer->has_value()) return ref;
    const PeerInfo& info = **peer;
    if (std::holds_alternative<PeerInfo::Chat>(info.value)) {
        ref = PeerRef{peer_key(info), 0};
    } else if (auto* user = std::get_if<PeerInfo::User>(&info.value); user && user->auth) {
        ref = PeerRef{peer_key(info), *user->auth};
    } else if (auto* channel = std::get_if<PeerInfo::Channel>(&info.value);
               channel && channel->auth) {
        ref = PeerRef{peer_key(info), *channel->auth};
    }
    return ref;
}

StorageResult<void> SessionStorage::store_peers(std::span<const PeerInfo> peers) {
    for (const PeerInfo& peer : peers) {
        if (auto stored = store_peer(peer); !stored) return stored;
    }
    return {};
}

}  // namespace qm::mtproto::storage
