#pragma once
// Voice notes to one or more chats: the end of the road of a synthesised clip.
//
// send_voice_to_chats writes the clip once to a temporary "quellmar-<ULID>.ogg" in the
// system's temporary folder, then goes through the chats in the order given:
//
//   chat not in the peer cache          → failed "CHAT_NOT_FOUND" (no prefix); no event,
//                                         no pause after it
//   "sending" → upload + messages.sendMedia (under the session lock, one attempt; the
//                                         lock is let go while the client sleeps out a
//                                         wait of its own)
//     ok                                → "sent"
//     a flood wait of n seconds         → "waiting" {waitSecs: n}, sleep n + 1 seconds
//                                         (without the lock), one more attempt: "sent",
//                                         or failed with that attempt's code
//     any other failure                 → failed with its code ("TELEGRAM_PEER_FLOOD", …)
//   a pause of a random whole number of seconds before the next chat
//
// and removes the file before it answers {sent, failed}. It fails as a whole only when
// the file cannot be written ("TMP_WRITE:<system text>"; what was written stays).
// Progress goes to the page as "tg://send-progress" {chatId, status[, waitSecs]}.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/telegram_config.hpp"
#include "errors/app_error.hpp"
#include "runtime/invocation.hpp"
#include "runtime/runtime.hpp"
#include "telegram/prologue.hpp"
#include "telegram/telegram_state.hpp"

namespace qm::telegram {

inline constexpr const char* kSendProgressEvent = "tg://send-progress";

struct FailedSend {
    std::string chat_id;  // as the caller gave it
    std::string code;     // "CHAT_NOT_FOUND", or the error code of the last attempt

    bool operator==(const FailedSend&) const = default;
};

// Every chat of the list is counted once: sent + failed.size() == the list's length.
struct SendResult {
    std::uint32_t sent = 0;
    std::vector<FailedSend> failed;
};

// {"sent":n,"failed":[{"chatId":…,"code":…},…]}
nlohmann::ordered_json write_send_result(const SendResult& result);

// Emits {"chatId":…,"status":…[,"waitSecs":n]} through the application handle; without
// a handle, or when the emit fails, the event is lost.
void emit_send_progress(runtime::EventSink* app, const std::string& chat_id,
                        std::string_view status, std::optional<std::uint32_t> wait_secs = {});

// The wait of a flood-wait failure: a Telegram error "FLOOD_WAIT_<n>" (the prefix may
// repeat), n read as an unsigned decimal with an optional "+", 30 when it cannot be read.
// None for every other failure.
std::optional<std::uint64_t> flood_wait_secs(const app::AppError& error);

// Whole seconds between two chats, both ends included; min_secs alone when max_secs is
// not above it.
struct PauseRange {
    std::uint64_t min_secs = 0;
    std::uint64_t max_secs = 0;
};

// One attempt: under the session lock, held across both steps but for the pauses of their
// requests, uploads the file and sends it to the peer as a voice note (audio/ogg, the
// file's name, voice with the duration). "NO_CLIENT" without a session (also when a logout
// came during a pause), "UPLOAD:<text>", or the mapped send failure.
runtime::Task<app::AppResult<void>> send_voice_note(runtime::Runtime& rt, TelegramState& telegram,
                                                    const std::filesystem::path& file,
                                                    std::uint64_t duration_secs, PeerRef peer);

runtime::Task<app::AppResult<SendResult>> send_voice_to_chats(
    runtime::Runtime& rt, std::vector<std::uint8_t> audio, std::vector<std::string> chat_ids,
    TelegramState& telegram, backend::TelegramConfig config,
    std::shared_ptr<runtime::EventSink> app, std::uint64_t duration_secs, PauseRange pauses);

// What both voice commands do once they hold their clip: the credentials, then
// send_voice_to_chats with pauses of 3 to 8 seconds; answers the SendResult.
runtime::Task<app::CommandResult> send_voice(TelegramAccess access, runtime::Runtime& rt,
                                             std::shared_ptr<runtime::EventSink> app,
                                             std::vector<std::uint8_t> audio,
                                             std::int64_t duration_secs,
                                             std::vector<std::string> chat_ids);

}  // namespace qm::telegram
