#pragma once
// The data centres a session starts from when none are stored (no session file, or a
// logout): Telegram's five production data centres. A build configured with
// QM_LOOPBACK_DC_PORT_BASE (the offline trial's) has data centres 1 to 5 at
// 127.0.0.1:<base + id> instead, where the trial's Telegram stand-in listens, so that
// nothing it does leaves the machine.

#include <vector>

#include "mtproto/storage/dc_option.hpp"

namespace qm::telegram {

// The built-in data centres of this build, without keys, in id order.
std::vector<mtproto::storage::DcOption> built_in_dc_options();

}  // namespace qm::telegram
