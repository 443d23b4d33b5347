#include "telegram/voice_send.hpp"

#include <algorithm>
#include <limits>

#include "backend/requests.hpp"
#include "mtproto/tl/api/DocumentAttribute.hpp"
#include "mtproto/tl/api/InputMedia.hpp"
#include "mtproto/tl/api/Updates.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "telegram/ensure_client.hpp"
#include "telegram/map_tg_error.hpp"
#include "telegram/send_files.hpp"
#include "util/concat.hpp"
#include "util/ulid.hpp"

namespace qm::telegram {

namespace tl = mtproto::tl;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kFloodWait = "FLOOD_WAIT_";
constexpr std::uint64_t kUnreadableWait = 30;

// Whole seconds as the sleeper's unit, saturating.
runtime::Duration seconds(std::uint64_t secs) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return secs > kMax / 1000 ? runtime::Duration::max()
                              : runtime::Duration(static_cast<std::int64_t>(secs * 1000));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Digits with an optional leading "+", no overflow.
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Flood waits and pauses go through the tests' virtual time when there is one.
runtime::Sleeper& sleeper_of(TelegramState& telegram) {
    static runtime::RealSleeper real;
    const auto& injected = telegram.client_settings.sleeper;
    return injected ? *injected : real;
}

// A copy of the chat's peer reference, when the session's cache holds it.
runtime::Task<std::optional<PeerRef>> cached_peer(TelegramState& telegram,
                                                  const std::string& chat_id) {
    auto slot = co_await telegram.session.lock();
    if (!slot->has_value() || (*slot)->peer_cache.empty()) co_return std::nullopt;
    const auto found = (*slot)->peer_cache.find(chat_id);
    if (found == (*slot)->peer_cache.end()) co_return std::nullopt;
    co_return found->second;
}

tl::messages::sendMedia voice_note_request(PeerRef peer, tl::InputFile file, std::string name,
                                           std::uint64_t duration_secs) {
    tl::inputMediaUploadedDocument document;
    document.file = std::move(file);
    document.mime_type = "audio/ogg";
    document.attributes.emplace_back(tl::documentAttributeFilename{std::move(name)});
    tl::documentAttributeAudio audio;
    audio.voice = true;
    // The duration travels as a 32-bit TL integer, cut to its low bits.
    audio.duration = static_cast<std::int32_t>(duration_secs);
    document.attributes.emplace_back(std::move(audio));

    tl::messages::sendMedia request;
    request.peer = input_peer(peer);
    request.media = std::move(document);
    request.random_id = new_random_id();
    return request;
}

}  // namespace

ordered_json write_send_result(const SendResult& result) {
    ordered_json failed = ordered_json::array();
    for (const FailedSend& f : result.failed) {
        ordered_json entry = ordered_json::object();
        entry["chatId"] = f.chat_id;
        entry["code"] = f.code;
        failed.push_back(std::move(entry));
    }
    ordered_json out = ordered_json::object();
    out["sent"] = result.sent;
    out["failed"] = std::move(failed);
    return out;
}

void emit_send_progress(runtime::EventSink* app, const std::string& chat_id,
                        std::string_view status, std::optional<std::uint32_t> wait_secs) {
    if (app == nullptr) return;
    ordered_json payload = ordered_json::object();
    payload["chatId"] = chat_id;
    payload["status"] = status;
    if (wait_secs) payload["waitSecs"] = *wait_secs;
    try {
        app->emit(kSendProgressEvent, payload);
    } catch (...) {
        // A page that cannot be told is no reason to stop sending.
    }
}

std::optional<std::uint64_t> flood_wait_secs(const app::AppError& error) {
    if (error.kind() != app::AppError::Kind::Telegram) return std::nullopt;
    std::string_view text = error.text();
    if (!text.starts_with(kFloodWait)) return std::nullopt;
    while (text.starts_with(kFloodWait)) text.remove_prefix(kFloodWait.size());
    return read_unsigned(text).value_or(kUnreadableWait);
}

runtime::Task<app::AppResult<void>> send_voice_note(runtime::Runtime& rt, TelegramState& telegram,
                                                    const std::filesystem::path& file,
                                                    std::uint64_t duration_secs, PeerRef peer) {
    auto session = co_await lock_session(telegram, Needs::Client);
    if (!session) co_return fail(std::move(session).error());
    const std::shared_ptr<mtproto::client::Client> client = (*session)->client;
    const auto no_client = [] { return fail(app::AppError::telegram("NO_CLIENT")); };

    auto uploaded = co_await upload_path(rt, *client, file, UploadOf::OwnFile, session->pauses());
    if (!session->holds_session()) co_return no_client();
    if (!uploaded) co_return fail(std::move(uploaded).error());
    auto request = voice_note_request(peer, std::move(*uploaded), upload_name(file), duration_secs);
    auto sent = co_await client->invoke(std::move(request), session->pauses());
    if (!session->holds_session()) co_return no_client();
    if (!sent) co_return fail(map_tg_error(sent.error()));
    co_return qm::Result<void, app::AppError>{};
}

runtime::Task<app::AppResult<SendResult>> send_voice_to_chats(
    runtime::Runtime& rt, std::vector<std::uint8_t> audio, std::vector<std::string> chat_ids,
    TelegramState& telegram, backend::TelegramConfig config,
    std::shared_ptr<runtime::EventSink> app, std::uint64_t duration_secs, PauseRange pauses) {
    co_await ensure_client(telegram, config.api_id, std::move(config.api_hash));

    std::filesystem::path file;
    auto written = co_await rt.blocking([&]() -> Result<void, std::string> {
        file = system_temp_path() / util::concat({"quellmar-", util::new_ulid(), ".ogg"});
        return write_whole_file(file, audio);
    });
    if (!written) {
        co_return fail(app::AppError::other(util::concat({"TMP_WRITE:", written.error()})));
    }

    runtime::Sleeper& sleeper = sleeper_of(telegram);
    SendResult result;
    for (std::size_t i = 0; i < chat_ids.size(); ++i) {
        const std::string& chat_id = chat_ids[i];
        const std::optional<PeerRef> peer = co_await cached_peer(telegram, chat_id);
        if (!peer) {
            result.failed.push_back({chat_id, "CHAT_NOT_FOUND"});
            continue;
        }
        emit_send_progress(app.get(), chat_id, "sending");
        auto attempt = co_await send_voice_note(rt, telegram, file, duration_secs, *peer);
        if (!attempt) {
            if (const auto wait = flood_wait_secs(attempt.error())) {
                emit_send_progress(app.get(), chat_id, "waiting",
                                   static_cast<std::uint32_t>(*wait));
                co_await sleeper.sleep(seconds(saturating_add(*wait, 1)));
                attempt = co_await send_voice_note(rt, telegram, file, duration_secs, *peer);
            }
        }
        if (attempt) {
            ++result.sent;
            emit_send_progress(app.get(), chat_id, "sent");
        } else {
            result.failed.push_back({chat_id, app::error_code(attempt.error())});
        }
        if (i + 1 < chat_ids.size()) {
            const std::uint64_t pause = pauses.max_secs > pauses.min_secs
                                            ? random_between(pauses.min_secs, pauses.max_secs)
                                            : pauses.min_secs;
            co_await sleeper.sleep(seconds(pause));
        }
    }

    co_await rt.blocking([&file] { remove_quietly(file); });
    co_return result;
}

runtime::Task<app::CommandResult> send_voice(TelegramAccess access, runtime::Runtime& rt,
                                             std::shared_ptr<runtime::EventSink> app,
                                             std::vector<std::uint8_t> audio,
                                             std::int64_t duration_secs,
                                             std::vector<std::string> chat_ids) {
    auto credentials = co_await backend::get_telegram_config(access.api, access.credentials);
    if (!credentials) co_return fail(std::move(credentials).error());
    auto result = co_await send_voice_to_chats(
        rt, std::move(audio), std::move(chat_ids), access.telegram, std::move(*credentials),
        std::move(app), static_cast<std::uint64_t>(std::max<std::int64_t>(duration_secs, 1)),
        PauseRange{.min_secs = 3, .max_secs = 8});
    if (!result) co_return fail(std::move(result).error());
    co_return write_send_result(*result);
}

}  // namespace qm::telegram
