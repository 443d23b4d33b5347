#include "telegram/file_download.hpp"

#include "mtproto/client/download.hpp"

namespace qm::telegram {

namespace client = mtproto::client;

runtime::Task<client::InvokeResult<std::vector<std::uint8_t>>> download_bounded(
    std::shared_ptr<client::Client> client, mtproto::tl::InputFileLocation location,
    std::int32_t dc_id, std::optional<std::int64_t> expected_size, std::size_t bound) {
    client::Download download(std::move(client), std::move(location), dc_id, expected_size);
    std::vector<std::uint8_t> bytes;
    while (bytes.size() <= bound) {
        auto chunk = co_await download.next();
        if (!chunk) co_return fail(std::move(chunk).error());
        if (!*chunk) break;
        bytes.insert(bytes.end(), (*chunk)->begin(), (*chunk)->end());
    }
    co_return bytes;
}

}  // namespace qm::telegram
