#pragma once
// Chat ids and the two lookup tables of a session.
//
// A chat id is the decimal text of the chat's id number: a user's id (1 to 2^40), minus
// a basic group's id, or minus (10^12 + channel id) for channels and supergroups. It is
// what the page sends back to name a chat, and the key of both tables, compared byte for
// byte (no parsing, so " 42", "042" and "+42" name no chat).
//
// Only a dialog listing fills the tables; the chat commands find their chat there:
//   PeerCache        chat id → peer reference (id number and access hash) for requests
//   PhotoLocationMap chat id → where the chat's small profile photo can be downloaded

#include <cstdint>
#include <string>
#include <unordered_map>

#include "mtproto/storage/session_storage.hpp"
#include "mtproto/tl/api/InputChannel.hpp"
#include "mtproto/tl/api/InputFileLocation.hpp"
#include "mtproto/tl/api/InputPeer.hpp"
#include "mtproto/tl/api/Peer.hpp"

namespace qm::telegram {

namespace tl = mtproto::tl;

// A chat's id number (peer key) and its access hash (0 for a basic group, and whenever
// Telegram gave none).
using PeerRef = mtproto::storage::PeerRef;

// Where a chat's small profile photo lies: the location and the DC that serves it.
struct PhotoLocation {
    tl::inputPeerPhotoFileLocation location;
    std::int32_t dc_id = 0;
};

using PeerCache = std::unordered_map<std::string, PeerRef>;
using PhotoLocationMap = std::unordered_map<std::string, PhotoLocation>;

enum class ChatKind { User, Group, Channel };

// The kind a chat id number stands for: 1..2^40 a user, -1..-(10^12 - 1) a basic group,
// below that a channel or supergroup. None (an invalid id) for 0 and for users beyond 2^40.
std::optional<ChatKind> chat_kind(std::int64_t id);

// The chat id number of a message's peer_id (0 for an empty value).
std::int64_t chat_id_of(const tl::Peer& peer);
// The chat id text of an id number.
std::string chat_id_text(std::int64_t id);

// What requests name the chat by: inputPeerUser {id, hash}, inputPeerChat {-id}, or
// inputPeerChannel {-(id) - 10^12, hash}; inputPeerEmpty for an id of no kind.
tl::InputPeer input_peer(const PeerRef& peer);
// inputChannel for a channel or supergroup; inputChannelEmpty for any other chat.
tl::InputChannel input_channel(const PeerRef& peer);

}  // namespace qm::telegram
