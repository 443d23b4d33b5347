#pragma once
// One application error per failed Telegram request, so the page gets one code for it:
//
//   an RPC error whose name contains   text
//   "FLOOD_WAIT"                        "FLOOD_WAIT_<seconds>"     (30 when none was given)
//   "PEER_FLOOD"                        "PEER_FLOOD"
//   "SLOWMODE_WAIT"                     "SLOWMODE_WAIT_<seconds>"  (30 when none was given)
//   anything else                       its name, without the number
//   any other failure                   the client library's text of it
//
// always as a Telegram error (the page sees "TELEGRAM_" in front); the numeric code of an
// RPC error plays no part.

#include "errors/app_error.hpp"
#include "mtproto/client/invocation_error.hpp"

namespace qm::telegram {

app::AppError map_tg_error(const mtproto::client::InvocationError& error);

}  // namespace qm::telegram
