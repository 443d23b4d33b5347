#pragma once
// The account's main dialog list, walked in the server's order (pinned dialogs and the
// archive's folder entry first), one messages.getDialogs page of 100 at a time.
//
//   DialogIter dialogs(client);
//   for (;;) {
//       auto item = co_await dialogs.next();
//       if (!item) ... item.error() ...        // a failed request ends the walk for the caller
//       if (!*item) break;                     // the end of the list
//       const DialogItem& d = **item;          // d.dialog, d.top_message, d.object(), d.peers
//   }
//
// It reads folder 0: the dialogs outside the archive, with the archive's folder entry
// (dialogFolder) at the top when the archive holds any.
//
// Pages continue after the last dialog of the previous one (its top message's date and id,
// and its peer with the access hash). The walk ends with a complete list
// (messages.dialogs), a short or empty slice, a slice whose count has been reached, or
// messages.dialogsNotModified. The caller may stop at any point; nothing is requested
// before it asks for a dialog past the current page.
//
// While it reads, the walk stores the pts of every channel dialog in the session storage
// (apply_update_state with ChannelPts), so the update stream knows where each channel
// stands; a refused write fails next().

#include <deque>
#include <memory>
#include <optional>
#include <unordered_set>

#include "mtproto/client/client.hpp"
#include "mtproto/client/peer_set.hpp"
#include "mtproto/tl/api/Dialog.hpp"
#include "mtproto/tl/api/Message.hpp"

namespace qm::mtproto::client {

struct DialogItem {
    tl::Dialog dialog;                       // a dialog, or the archive's dialogFolder entry
    std::optional<tl::Message> top_message;  // the dialog's last message, when delivered
    SharedPeers peers;                       // the users and chats of the dialog's page

    // The dialog's peer (for a folder entry: the folder's top chat).
    const tl::Peer& peer() const;
    // The user, group or channel object of that peer (none when the page lacks it).
    PeerSet::Found object() const { return peers->find(peer()); }
};

class DialogIter {
  public:
    static constexpr std::int32_t kPageSize = 100;

    // The pages' pauses before a retry go through `pauses` (see Client::invoke).
    explicit DialogIter(std::shared_ptr<Client> client, runtime::Sleeper* pauses = nullptr);

    // The next dialog; none once the list is exhausted.
    runtime::Task<InvokeResult<std::optional<DialogItem>>> next();

  private:
    runtime::Task<InvokeResult<void>> fetch_page();

    std::shared_ptr<Client> client_;
    runtime::Sleeper* pauses_;
    std::deque<DialogItem> buffered_;
    bool exhausted_ = false;
    std::int32_t offset_date_ = 0;
    std::int32_t offset_id_ = 0;
    tl::InputPeer offset_peer_;
    std::int64_t offset_key_ = 0;  // the offset peer's key
    std::int64_t received_ = 0;    // dialogs the server has sent so far
    std::unordered_set<std::int64_t> yielded_;
};

}  // namespace qm::mtproto::client
