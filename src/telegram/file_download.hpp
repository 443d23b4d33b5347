#pragma once
// A file read chunk by chunk into memory, up to a bound: reading stops at the end of the file
// or after the chunk that takes the bytes past `bound` (that chunk is kept). A failed chunk
// request fails the whole read; nothing partial is handed out.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "mtproto/client/client.hpp"
#include "mtproto/tl/api/InputFileLocation.hpp"

namespace qm::telegram {

runtime::Task<mtproto::client::InvokeResult<std::vector<std::uint8_t>>> download_bounded(
    std::shared_ptr<mtproto::client::Client> client, mtproto::tl::InputFileLocation location,
    std::int32_t dc_id, std::optional<std::int64_t> expected_size, std::size_t bound);

}  // namespace qm::telegram
