#include "telegram/send_commands.hpp"

#include "mtproto/tl/api/DocumentAttribute.hpp"
#include "mtproto/tl/api/InputMedia.hpp"
#include "mtproto/tl/api/Updates.hpp"
#include "mtproto/tl/api/messages/functions.hpp"
#include "telegram/map_tg_error.hpp"
#include "telegram/send_files.hpp"
#include "util/base64.hpp"
#include "util/concat.hpp"
#include "util/mime_types.hpp"

namespace qm::telegram {

namespace tl = mtproto::tl;
using nlohmann::ordered_json;

namespace {

tl::InputMedia uploaded_media(tl::InputFile file, const std::string& name, bool as_photo) {
    if (as_photo) {
        tl::inputMediaUploadedPhoto photo;
        photo.file = std::move(file);
        return photo;
    }
    tl::inputMediaUploadedDocument document;
    document.file = std::move(file);
    document.mime_type = std::string(util::mime_type_for_name(name));
    document.attributes.emplace_back(tl::documentAttributeFilename{name});
    return document;
}

// Sends the uploaded file to the chat with the caption as its text.
runtime::Task<app::CommandResult> send_uploaded(const ResolvedChat& chat, tl::InputFile file,
                                                const std::string& name,
                                                std::optional<std::string> caption, bool as_photo) {
    tl::messages::sendMedia request;
    request.peer = input_peer(chat.peer);
    request.media = uploaded_media(std::move(file), name, as_photo);
    request.message = caption.value_or(std::string());
    request.random_id = new_random_id();
    auto sent = co_await chat.client->invoke(std::move(request));
    if (!sent) co_return fail(map_tg_error(sent.error()));
    co_return ordered_json(nullptr);
}

}  // namespace

std::string cleaned_file_name(std::string_view file_name) {
    const std::size_t separator = file_name.find_last_of("/\\");
    const std::string_view last =
        separator == std::string_view::npos ? file_name : file_name.substr(separator + 1);
    // "." and ".." name the folder itself or its parent, and a name holding a NUL names a
    // shorter one: none of them is a file inside the temporary folder.
    if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string_view::npos) {
        return "dosya";
    }
    return std::string(last);
}

runtime::Task<app::CommandResult> tg_send_text(TelegramAccess access, std::string chat_id,
                                               std::string text) {
    auto chat = co_await chat_prologue(access, chat_id);
    if (!chat) co_return fail(std::move(chat).error());
    tl::messages::sendMessage request;
    request.no_webpage = true;
    request.peer = input_peer(chat->peer);
    request.message = std::move(text);
    request.random_id = new_random_id();
    auto sent = co_await chat->client->invoke(std::move(request));
    if (!sent) co_return fail(map_tg_error(sent.error()));
    co_return ordered_json(nullptr);
}

runtime::Task<app::CommandResult> tg_send_media(TelegramAccess access, runtime::Runtime& rt,
                                                std::string chat_id, std::string path,
                                                std::optional<std::string> caption, bool as_photo) {
    auto chat = co_await chat_prologue(access, chat_id);
    if (!chat) co_return fail(std::move(chat).error());
    const std::filesystem::path file(path);
    auto uploaded = co_await upload_path(rt, *chat->client, file, UploadOf::UsersFile);
    if (!uploaded) co_return fail(std::move(uploaded).error());
    co_return co_await send_uploaded(*chat, std::move(*uploaded), upload_name(file),
                                     std::move(caption), as_photo);
}

runtime::Task<app::CommandResult> tg_send_media_bytes(TelegramAccess access, runtime::Runtime& rt,
                                                      std::string chat_id, std::string data_base64,
                                                      std::string file_name,
                                                      std::optional<std::string> caption,
                                                      bool as_photo) {
    auto bytes = util::base64_decode(data_base64);
    // From here on the file is held once: never the text beside the bytes beside a copy.
    std::string().swap(data_base64);
    if (!bytes) co_return fail(app::AppError::api("MEDIA_B64_INVALID"));
    if (bytes->empty()) co_return fail(app::AppError::api("MEDIA_EMPTY"));

    auto chat = co_await chat_prologue(access, chat_id);
    if (!chat) co_return fail(std::move(chat).error());
    const std::string name = cleaned_file_name(file_name);

    auto made = co_await rt.blocking([] { return make_private_temp_folder(); });
    if (!made) co_return fail(app::AppError::other(util::concat({"TMP_DIR:", made.error()})));
    const std::filesystem::path folder = std::move(*made);
    const std::filesystem::path file = folder / name;
    auto written = co_await rt.blocking([&] { return write_whole_file(file, *bytes); });
    if (!written) {
        co_return fail(app::AppError::other(util::concat({"TMP_WRITE:", written.error()})));
    }
    bytes->clear();
    bytes->shrink_to_fit();

    auto uploaded = co_await upload_path(rt, *chat->client, file);
    co_await rt.blocking([&] {
        remove_quietly(file);
        remove_quietly(folder);
    });
    if (!uploaded) co_return fail(std::move(uploaded).error());
    co_return co_await send_uploaded(*chat, std::move(*uploaded), name, std::move(caption),
                                     as_photo);
}

}  // namespace qm::telegram
