#pragma once
// The session storage the library keeps everything in that a login must survive:
// the home data centre, the data centres with their authorisation keys, the peers
// met with their access hashes and the position in the update stream. The
// application supplies it; the library calls it whenever a connection, a result or
// an update teaches it something.
//
// Every operation is a plain synchronous call. Implementations must not wait on
// anything but their own short lock: the library calls them from its network tasks
// on the runtime's worker threads, and a store's lock is the innermost of the system.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "mtproto/storage/dc_option.hpp"
#include "mtproto/storage/peer_info.hpp"
#include "mtproto/storage/updates_state.hpp"
#include "util/result.hpp"

namespace qm::mtproto::storage {

enum class SessionStoreError { Poisoned };

std::string_view debug(SessionStoreError error);    // "Poisoned"
std::string_view display(SessionStoreError error);  // "session lock poisoned"

template <class T>
using StorageResult = Result<T, SessionStoreError>;

// What a request needs to name a peer: its key and its access hash (0 for a basic
// group, which has none).
struct PeerRef {
    std::int64_t key = 0;
    std::int64_t access_hash = 0;

    bool operator==(const PeerRef&) const = default;
};

class SessionStorage {
  public:
    virtual ~SessionStorage() = default;

    virtual StorageResult<std::int32_t> get_home_dc() = 0;
    virtual StorageResult<void> set_home_dc(std::int32_t dc) = 0;
    virtual StorageResult<std::optional<DcOption>> get_dc_option(std::int32_t id) = 0;
    // Replaces any option stored under the same id.
    virtual StorageResult<void> set_dc_option(const DcOption& option) = 0;
    virtual StorageResult<std::optional<PeerInfo>> get_peer(std::int64_t key) = 0;
    // A reference when the stored peer is a basic group or its access hash is known;
    // none otherwise. The default asks get_peer.
    virtual StorageResult<std::optional<PeerRef>> get_peer_ref(std::int64_t key);
    virtual StorageResult<void> store_peer(const PeerInfo& peer) = 0;
    // Stores every peer of one answer as store_peer would, in order. A persistent storage
    // saves them together, once; the default stores them one by one and stops at the
    // first failure.
    virtual StorageResult<void> store_peers(std::span<const PeerInfo> peers);
    virtual StorageResult<UpdatesState> get_updates_state() = 0;
    virtual StorageResult<void> apply_update_state(const UpdateStateChange& change) = 0;
};

}  // namespace qm::mtproto::storage
