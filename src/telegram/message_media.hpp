#pragma once
// tg_message_media chatId messageId → {"kind","mime","base64"}: the bytes of one message's
// media, fetched by id (channels.getMessages for a channel or supergroup, messages.getMessages
// otherwise) and downloaded whole into memory.
//
//   media                               kind                      mime
//   photo                               "photo"                   "image/jpeg" (its largest size)
//   document                            media_kind_for_mime       the document's own type
//   sticker                             "other"                   "application/octet-stream"
//   contact, location, venue, poll,     "other"                   (no file: fails with
//   dice, link preview                                             "request error: media not
//                                                                  downloadable")
//   none, or media of any other kind    fails with "NO_MEDIA"
//
// A message id that the answer gives only for another chat fails with "MSG_NOT_FOUND".
// Reading stops after the chunk that takes the bytes past kMediaBound (kept, no error).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/app_error.hpp"
#include "mtproto/tl/api/Photo.hpp"
#include "telegram/prologue.hpp"

namespace qm::telegram {

inline constexpr std::size_t kMediaBound = 25'000'000;

// "voice", "video" or "photo" for a type beginning exactly (bytes, case-sensitive) with
// "audio/", "video/" or "image/"; "document" for anything else.
std::string_view media_kind_for_mime(std::string_view mime);

// The type letter of the photo's largest size and that size in bytes as Telegram states
// it ("w" and none for a photo without sizes).
struct PhotoPick {
    std::string type;
    std::optional<std::int64_t> size;
};
PhotoPick largest_photo_size(const mtproto::tl::photo& photo);

runtime::Task<app::CommandResult> tg_message_media(TelegramAccess access, std::string chat_id,
                                                   std::int32_t message_id);

}  // namespace qm::telegram
