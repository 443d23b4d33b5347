#include "telegram/chat_photo.hpp"

#include "telegram/file_download.hpp"
#include "telegram/map_tg_error.hpp"
#include "util/base64.hpp"

namespace qm::telegram {

namespace {

struct PhotoSource {
    std::shared_ptr<mtproto::client::Client> client;
    std::optional<PhotoLocation> location;
};

// Under the session lock: the client and the recorded location. Neither the sign-in nor
// the PeerCache matters here; a session that is not signed in simply has no locations.
runtime::Task<app::AppResult<PhotoSource>> find_photo(TelegramState& state,
                                                      const std::string& chat_id) {
    auto session = co_await lock_session(state, Needs::Client);
    if (!session) co_return fail(std::move(session).error());
    PhotoSource source{(*session)->client, std::nullopt};
    const auto found = (*session)->photo_locations.find(chat_id);
    if (found != (*session)->photo_locations.end()) source.location = found->second;
    co_return source;
}

}  // namespace

runtime::Task<app::CommandResult> tg_chat_photo(TelegramAccess access, std::string chat_id) {
    auto ready = co_await prepare_client(access);
    if (!ready) co_return fail(std::move(ready).error());
    auto source = co_await find_photo(access.telegram, chat_id);
    if (!source) co_return fail(std::move(source).error());
    if (!source->location) co_return nlohmann::ordered_json(nullptr);

    auto bytes = co_await download_bounded(std::move(source->client), source->location->location,
                                           source->location->dc_id, std::nullopt, kChatPhotoBound);
    if (!bytes) co_return fail(map_tg_error(bytes.error()));
    if (bytes->empty()) co_return nlohmann::ordered_json(nullptr);
    co_return nlohmann::ordered_json(util::base64_encode(*bytes));
}

}  // namespace qm::telegram
