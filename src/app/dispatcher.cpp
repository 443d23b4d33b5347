#include "app/dispatcher.hpp"

#include <array>

#include "app/command_runner.hpp"
#include "speech/speech_commands.hpp"
#include "telegram/chat_history.hpp"
#include "telegram/chat_operations.hpp"
#include "telegram/chat_photo.hpp"
#include "telegram/dialog_list.hpp"
#include "telegram/login_commands.hpp"
#include "telegram/message_media.hpp"
#include "telegram/peer_profile.hpp"
#include "telegram/send_commands.hpp"
#include "telegram/voice_send.hpp"

namespace qm::app {

namespace {

using namespace args;

struct Command {
    std::string_view name;
    runtime::Task<void> (*run)(runtime::Runtime&, std::shared_ptr<AppState>, runtime::Invocation);
};

// The speech commands work on the back-end client and the clip store of the state.
runtime::Task<CommandResult> generate_speech(AppState& state, std::string text, std::string mode) {
    return speech::generate_speech(state.api, state.clips, std::move(text), std::move(mode));
}
runtime::Task<CommandResult> fetch_audio_base64(AppState& state, std::string id) {
    return speech::fetch_audio_base64(state.clips, std::move(id));
}

// The Telegram commands reach the back-end client, the credentials and the Telegram state.
telegram::TelegramAccess telegram_access(AppState& state) {
    return {state.api, state.telegram_config, state.telegram};
}
runtime::Task<CommandResult> tg_status(AppState& state, std::shared_ptr<runtime::EventSink> app) {
    return telegram::tg_status(telegram_access(state), std::move(app));
}
runtime::Task<CommandResult> tg_start_login(AppState& state, std::string phone) {
    return telegram::tg_start_login(telegram_access(state), std::move(phone));
}
runtime::Task<CommandResult> tg_submit_code(AppState& state, std::string code) {
    return telegram::tg_submit_code(state.telegram, std::move(code));
}
runtime::Task<CommandResult> tg_submit_2fa(AppState& state, std::string password) {
    return telegram::tg_submit_2fa(state.telegram, std::move(password));
}
runtime::Task<CommandResult> tg_logout(AppState& state) {
    return telegram::tg_logout(state.telegram);
}
runtime::Task<CommandResult> tg_list_dialogs(AppState& state, std::string query,
                                             std::optional<bool> archived) {
    return telegram::tg_list_dialogs(telegram_access(state), std::move(query), archived);
}
runtime::Task<CommandResult> tg_history(AppState& state, std::string chat_id,
                                        std::optional<std::uint32_t> limit) {
    return telegram::tg_history(telegram_access(state), std::move(chat_id), limit);
}
runtime::Task<CommandResult> tg_chat_photo(AppState& state, std::string chat_id) {
    return telegram::tg_chat_photo(telegram_access(state), std::move(chat_id));
}
runtime::Task<CommandResult> tg_message_media(AppState& state, std::string chat_id,
                                              std::int32_t message_id) {
    return telegram::tg_message_media(telegram_access(state), std::move(chat_id), message_id);
}
runtime::Task<CommandResult> tg_set_archived(AppState& state, std::string chat_id, bool archived) {
    return telegram::tg_set_archived(telegram_access(state), std::move(chat_id), archived);
}
runtime::Task<CommandResult> tg_set_blocked(AppState& state, std::string chat_id, bool blocked) {
    return telegram::tg_set_blocked(telegram_access(state), std::move(chat_id), blocked);
}
runtime::Task<CommandResult> tg_delete_chat(AppState& state, std::string chat_id,
                                            bool for_everyone) {
    return telegram::tg_delete_chat(telegram_access(state), std::move(chat_id), for_everyone);
}
runtime::Task<CommandResult> tg_peer_profile(AppState& state, std::string chat_id) {
    return telegram::tg_peer_profile(telegram_access(state), std::move(chat_id));
}

// The voice commands take their clip from the speech side (the store, or a synthesis of
// their own that is never stored) and hand it to the Telegram side.
runtime::Task<CommandResult> tg_send_voice(runtime::Runtime& rt, AppState& state,
                                           std::string speech_id, std::vector<std::string> chat_ids,
                                           std::shared_ptr<runtime::EventSink> app) {
    auto clip = co_await speech::copy_clip(state.clips, std::move(speech_id));
    if (!clip) co_return fail(std::move(clip).error());
    co_return co_await telegram::send_voice(telegram_access(state), rt, std::move(app),
                                            std::move(clip->audio), clip->duration_secs,
                                            std::move(chat_ids));
}
runtime::Task<CommandResult> tg_send_voice_direct(runtime::Runtime& rt, AppState& state,
                                                  std::string chat_id, std::string text,
                                                  std::string mode,
                                                  std::shared_ptr<runtime::EventSink> app) {
    auto clip = co_await speech::synthesise_clip(state.api, std::move(text), std::move(mode));
    if (!clip) co_return fail(std::move(clip).error());
    std::vector<std::string> chat_ids{std::move(chat_id)};
    co_return co_await telegram::send_voice(telegram_access(state), rt, std::move(app),
                                            std::move(clip->audio), clip->duration_secs,
                                            std::move(chat_ids));
}
runtime::Task<CommandResult> tg_send_text(AppState& state, std::string chat_id, std::string text) {
    return telegram::tg_send_text(telegram_access(state), std::move(chat_id), std::move(text));
}
runtime::Task<CommandResult> tg_send_media(runtime::Runtime& rt, AppState& state,
                                           std::string chat_id, std::string path,
                                           std::optional<std::string> caption, bool as_photo) {
    return telegram::tg_send_media(telegram_access(state), rt, std::move(chat_id), std::move(path),
                                   std::move(caption), as_photo);
}
runtime::Task<CommandResult> tg_send_media_bytes(runtime::Runtime& rt, AppState& state,
                                                 std::string chat_id, std::string data_base64,
                                                 std::string file_name,
                                                 std::optional<std::string> caption,
                                                 bool as_photo) {
    return telegram::tg_send_media_bytes(telegram_access(state), rt, std::move(chat_id),
                                         std::move(data_base64), std::move(file_name),
                                         std::move(caption), as_photo);
}

template <Key Name, auto Body, class... Args>
consteval Command command() {
    return {Name.view(), &run_command<Body, Args...>};
}

// Every command: its name, its body, and its arguments in the order they are taken.
// Sorted by name length, so a call compares only the names of its own length.
constexpr Command kCommands[] = {
    command<"tg_status", tg_status, AppHandle>(),
    command<"tg_logout", tg_logout>(),
    command<"tg_history", tg_history, Text<"chatId">, OptU32<"limit">>(),
    command<"tg_send_text", tg_send_text, Text<"chatId">, Text<"text">>(),
    command<"tg_submit_2fa", tg_submit_2fa, Text<"password">>(),
    command<"tg_chat_photo", tg_chat_photo, Text<"chatId">>(),
    command<"tg_send_voice", tg_send_voice, Text<"speechId">, TextList<"chatIds">, AppHandle>(),
    command<"tg_send_media", tg_send_media, Text<"chatId">, Text<"path">, OptText<"caption">,
            Flag<"asPhoto">>(),
    command<"tg_start_login", tg_start_login, Text<"phone">>(),
    command<"tg_submit_code", tg_submit_code, Text<"code">>(),
    command<"tg_set_blocked", tg_set_blocked, Text<"chatId">, Flag<"blocked">>(),
    command<"tg_delete_chat", tg_delete_chat, Text<"chatId">, Flag<"forEveryone">>(),
    command<"generate_speech", generate_speech, Text<"text">, Text<"mode">>(),
    command<"tg_list_dialogs", tg_list_dialogs, Text<"query">, OptFlag<"archived">>(),
    command<"tg_set_archived", tg_set_archived, Text<"chatId">, Flag<"archived">>(),
    command<"tg_peer_profile", tg_peer_profile, Text<"chatId">>(),
    command<"tg_message_media", tg_message_media, Text<"chatId">, I32<"messageId">>(),
    command<"fetch_audio_base64", fetch_audio_base64, Text<"id">>(),
    command<"tg_send_media_bytes", tg_send_media_bytes, Text<"chatId">, Text<"dataBase64">,
            Text<"fileName">, OptText<"caption">, Flag<"asPhoto">>(),
    command<"tg_send_voice_direct", tg_send_voice_direct, Text<"chatId">, Text<"text">,
            Text<"mode">, AppHandle>(),
};

constexpr std::size_t kMaxLength = 20;
constexpr std::size_t kMaxPerLength = 4;

// by_length[n] .. by_length[n + 1] is the range of kCommands whose names have n bytes.
constexpr std::array<std::size_t, kMaxLength + 2> make_length_index() {
    std::array<std::size_t, kMaxLength + 2> index{};
    std::size_t at = 0;
    for (std::size_t length = 0; length <= kMaxLength + 1; ++length) {
        index[length] = at;
        while (at < std::size(kCommands) && kCommands[at].name.size() == length) ++at;
    }
    return index;
}
constexpr auto kByLength = make_length_index();

static_assert(std::size(kCommands) == 20);
static_assert(kByLength[kMaxLength + 1] == std::size(kCommands),
              "the table must be sorted by name length, none longer than kMaxLength");
static_assert(
    [] {
        for (std::size_t length = 0; length <= kMaxLength; ++length) {
            if (kByLength[length + 1] - kByLength[length] > kMaxPerLength) return false;
        }
        return true;
    }(),
    "a call may compare at most four names");

const Command* find_command(std::string_view name) {
    if (name.size() > kMaxLength) return nullptr;
    for (std::size_t i = kByLength[name.size()]; i < kByLength[name.size() + 1]; ++i) {
        if (kCommands[i].name == name) return &kCommands[i];
    }
    return nullptr;
}

}  // namespace

bool Dispatcher::dispatch_command(runtime::Invocation call) {
    const Command* command = find_command(call.name);
    if (!command) return false;
    runtime_.spawn(command->run(runtime_, state_, std::move(call)));
    return true;
}

bool is_command(std::string_view name) {
    return find_command(name) != nullptr;
}

}  // namespace qm::app
