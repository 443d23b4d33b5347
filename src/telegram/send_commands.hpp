#pragma once
// Ordinary messages to one chat: a text, a file from the user's disk, or a file whose
// bytes the page holds. Each resolves its chat (credentials, client, peer cache), makes
// one send request and answers null; a failed request answers its Telegram code at once
// (flood waits included: only the client's own retry applies).
//
//   tg_send_text        chatId text                          → messages.sendMessage, the
//                                                             text as given, no link preview
//   tg_send_media       chatId path caption? asPhoto         → the file uploaded as it lies
//   tg_send_media_bytes chatId dataBase64 fileName caption? asPhoto
//                       → the bytes written to qm-<ULID>/<cleaned name> in the temporary
//                         folder, uploaded, removed again before the send
//
// As a photo: inputMediaUploadedPhoto; as a document: inputMediaUploadedDocument with the
// file's name and the media type its extension suggests. The caption is the message's
// text (absent: empty).

#include <optional>
#include <string>
#include <string_view>

#include "errors/app_error.hpp"
#include "runtime/runtime.hpp"
#include "telegram/prologue.hpp"

namespace qm::telegram {

// The name the page's file is written and sent under: the last piece of `file_name`
// split at "/" and "\"; "dosya" when that piece is empty, "." or "..", or holds a NUL,
// which name no file inside the folder.
std::string cleaned_file_name(std::string_view file_name);

runtime::Task<app::CommandResult> tg_send_text(TelegramAccess access, std::string chat_id,
                                               std::string text);

// "UPLOAD:<system text>" when the file cannot be opened, measured or uploaded.
runtime::Task<app::CommandResult> tg_send_media(TelegramAccess access, runtime::Runtime& rt,
                                                std::string chat_id, std::string path,
                                                std::optional<std::string> caption, bool as_photo);

// "MEDIA_B64_INVALID" and "MEDIA_EMPTY" before anything else; "TMP_DIR:…" and
// "TMP_WRITE:…" (the folder stays) for the temporary file; "UPLOAD:…" after it was removed.
runtime::Task<app::CommandResult> tg_send_media_bytes(TelegramAccess access, runtime::Runtime& rt,
                                                      std::string chat_id, std::string data_base64,
                                                      std::string file_name,
                                                      std::optional<std::string> caption,
                                                      bool as_photo);

}  // namespace qm::telegram
