#include "telegram/message_media.hpp"

#include <algorithm>

#include "mtproto/client/message_fields.hpp"
#include "mtproto/client/peer_set.hpp"
#include "mtproto/tl/api/Document.hpp"
#include "mtproto/tl/api/DocumentAttribute.hpp"
#include "mtproto/tl/api/InputMessage.hpp"
#include "mtproto/tl/api/MessageMedia.hpp"
#include "mtproto/tl/api/PhotoSize.hpp"
#include "mtproto/tl/api/channels/functions.hpp"
#include "mtproto/tl/api/messages/Messages.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "telegram/file_download.hpp"
#include "telegram/map_tg_error.hpp"
#include "util/base64.hpp"

namespace qm::telegram {

namespace client = mtproto::client;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kJpeg = "image/jpeg";
constexpr std::string_view kOctetStream = "application/octet-stream";
// A stripped size's bytes stand for a JPEG this much longer once its header is restored.
constexpr std::int64_t kStrippedHeader = 622;

// Where the media's bytes are, when it has any.
struct FileSource {
    tl::InputFileLocation location;
    std::int32_t dc_id = 0;
    std::optional<std::int64_t> expected_size;
};

struct MediaPlan {
    std::string_view kind;
    std::string mime;
    std::optional<FileSource> file;
};

std::int64_t measure(const tl::PhotoSize& size) {
    if (const auto* s = size.get_if<tl::photoSize>()) return s->size;
    if (const auto* s = size.get_if<tl::photoCachedSize>()) {
        return static_cast<std::int64_t>(s->bytes.size());
    }
    if (const auto* s = size.get_if<tl::photoPathSize>()) {
        return static_cast<std::int64_t>(s->bytes.size());
    }
    if (const auto* s = size.get_if<tl::photoStrippedSize>()) {
        if (s->bytes.size() >= 3 && s->bytes[0] == 1) {
            return static_cast<std::int64_t>(s->bytes.size()) + kStrippedHeader;
        }
        return 0;
    }
    if (const auto* s = size.get_if<tl::photoSizeProgressive>()) {
        if (s->sizes.empty()) return 0;
        return *std::max_element(s->sizes.begin(), s->sizes.end());
    }
    return 0;
}

std::string type_of(const tl::PhotoSize& size) {
    if (const auto* s = size.get_if<tl::photoSize>()) return s->type;
    if (const auto* s = size.get_if<tl::photoCachedSize>()) return s->type;
    if (const auto* s = size.get_if<tl::photoPathSize>()) return s->type;
    if (const auto* s = size.get_if<tl::photoStrippedSize>()) return s->type;
    if (const auto* s = size.get_if<tl::photoSizeProgressive>()) return s->type;
    if (const auto* s = size.get_if<tl::photoSizeEmpty>()) return s->type;
    return "";
}

std::optional<FileSource> photo_source(const tl::messageMediaPhoto& media) {
    const auto* photo = media.photo ? media.photo->get_if<tl::photo>() : nullptr;
    if (photo == nullptr) return std::nullopt;
    const PhotoPick pick = largest_photo_size(*photo);
    tl::inputPhotoFileLocation location;
    location.id = photo->id;
    location.access_hash = photo->access_hash;
    location.file_reference = photo->file_reference;
    location.thumb_size = pick.type;
    return FileSource{std::move(location), photo->dc_id, pick.size};
}

FileSource document_source(const tl::document& document) {
    tl::inputDocumentFileLocation location;
    location.id = document.id;
    location.access_hash = document.access_hash;
    location.file_reference = document.file_reference;
    location.thumb_size = "";  // the whole file, never a thumbnail
    return FileSource{std::move(location), document.dc_id, document.size};
}

bool is_sticker(const tl::document& document) {
    return std::any_of(document.attributes.begin(), document.attributes.end(),
                       [](const tl::DocumentAttribute& attribute) {
                           return attribute.is<tl::documentAttributeSticker>();
                       });
}

// What to answer for a media, and where its bytes are; none for a message without media
// the program knows.
std::optional<MediaPlan> plan_for(const tl::MessageMedia& media) {
    if (const auto* photo = media.get_if<tl::messageMediaPhoto>()) {
        return MediaPlan{"photo", std::string(kJpeg), photo_source(*photo)};
    }
    if (const auto* holder = media.get_if<tl::messageMediaDocument>()) {
        const auto* document =
            holder->document ? holder->document->get_if<tl::document>() : nullptr;
        if (document == nullptr) {
            return MediaPlan{media_kind_for_mime(kOctetStream), std::string(kOctetStream),
                             std::nullopt};
        }
        if (is_sticker(*document)) {
            return MediaPlan{"other", std::string(kOctetStream), document_source(*document)};
        }
        return MediaPlan{media_kind_for_mime(document->mime_type), document->mime_type,
                         document_source(*document)};
    }
    if (media.is<tl::messageMediaContact>() || media.is<tl::messageMediaGeo>() ||
        media.is<tl::messageMediaGeoLive>() || media.is<tl::messageMediaVenue>() ||
        media.is<tl::messageMediaPoll>() || media.is<tl::messageMediaDice>() ||
        media.is<tl::messageMediaWebPage>()) {
        return MediaPlan{"other", std::string(kOctetStream), std::nullopt};
    }
    return std::nullopt;
}

const std::vector<tl::Message>* messages_of(const tl::messages::Messages& answer) {
    if (const auto* all = answer.get_if<tl::messages::messages>()) return &all->messages;
    if (const auto* slice = answer.get_if<tl::messages::messagesSlice>()) return &slice->messages;
    if (const auto* channel = answer.get_if<tl::messages::channelMessages>()) {
        return &channel->messages;
    }
    return nullptr;
}

// Channels number their messages on their own; every other chat shares the account's ids.
// (Requests are named locals: GCC 12 may destroy a temporary of a co_await expression
// twice.)
runtime::Task<client::InvokeResult<tl::messages::Messages>> request_message(
    const ResolvedChat& chat, std::int32_t message_id) {
    std::vector<tl::InputMessage> ids;
    ids.emplace_back(tl::inputMessageID{message_id});
    if (chat_kind(chat.peer.key) == ChatKind::Channel) {
        tl::channels::getMessages request;
        request.channel = input_channel(chat.peer);
        request.id = std::move(ids);
        co_return co_await chat.client->invoke(std::move(request));
    }
    tl::messages::getMessages request;
    request.id = std::move(ids);
    co_return co_await chat.client->invoke(std::move(request));
}

// The message by id. messages.getMessages looks ids up across every private chat and basic
// group of the account, so a message of another chat is no answer.
runtime::Task<app::AppResult<tl::Message>> fetch_message(const ResolvedChat& chat,
                                                         std::int32_t message_id) {
    auto answer = co_await request_message(chat, message_id);
    if (!answer) co_return fail(map_tg_error(answer.error()));
    if (const std::vector<tl::Message>* messages = messages_of(*answer)) {
        for (const tl::Message& message : *messages) {
            const auto in_chat = client::chat_of(message);
            if (!in_chat) continue;
            if (client::peer_key(*in_chat) == chat.peer.key &&
                client::message_id(message) == message_id) {
                co_return message;
            }
        }
    }
    co_return fail(app::AppError::telegram("MSG_NOT_FOUND"));
}

}  // namespace

std::string_view media_kind_for_mime(std::string_view mime) {
    const std::string_view prefix = mime.substr(0, 6);
    if (prefix == "audio/") return "voice";
    if (prefix == "video/") return "video";
    if (prefix == "image/") return "photo";
    return "document";
}

PhotoPick largest_photo_size(const tl::photo& photo) {
    if (photo.sizes.empty()) return {"w", std::nullopt};
    const tl::PhotoSize* best = &photo.sizes.front();
    std::int64_t best_measure = measure(*best);
    for (const tl::PhotoSize& size : photo.sizes) {
        // On equal measures the later size wins.
        if (const std::int64_t m = measure(size); m >= best_measure) {
            best = &size;
            best_measure = m;
        }
    }
    return {type_of(*best), best_measure};
}

runtime::Task<app::CommandResult> tg_message_media(TelegramAccess access, std::string chat_id,
                                                   std::int32_t message_id) {
    auto chat = co_await chat_prologue(access, chat_id);
    if (!chat) co_return fail(std::move(chat).error());
    auto message = co_await fetch_message(*chat, message_id);
    if (!message) co_return fail(std::move(message).error());

    const auto* regular = message->get_if<tl::message>();
    std::optional<MediaPlan> plan;
    if (regular != nullptr && regular->media) plan = plan_for(*regular->media);
    if (!plan) co_return fail(app::AppError::telegram("NO_MEDIA"));
    if (!plan->file)
        co_return fail(app::AppError::telegram("request error: media not downloadable"));

    auto bytes =
        co_await download_bounded(chat->client, std::move(plan->file->location), plan->file->dc_id,
                                  plan->file->expected_size, kMediaBound);
    if (!bytes) co_return fail(map_tg_error(bytes.error()));
    ordered_json out = ordered_json::object();
    out["kind"] = plan->kind;
    out["mime"] = plan->mime;
    out["base64"] = util::base64_encode(*bytes);
    co_return out;
}

}  // namespace qm::telegram
