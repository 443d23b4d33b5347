#include "speech/speech_commands.hpp"

#include "backend/requests.hpp"
#include "speech/speech_rules.hpp"
#include "util/base64.hpp"
#include "util/ulid.hpp"

namespace qm::speech {

runtime::Task<app::AppResult<SpeechClip>> synthesise_clip(const backend::ApiClient& api,
                                                          std::string text, std::string mode) {
    auto spoken = speakable_text(text);
    if (!spoken) co_return fail(std::move(spoken).error());
    auto stability = stability_for_mode(mode);
    if (!stability) co_return fail(std::move(stability).error());

    auto audio = co_await backend::request_speech(api, std::string(*spoken), *stability);
    if (!audio) co_return fail(std::move(audio).error());
    if (audio->empty()) co_return fail(app::AppError::api("AUDIO_EMPTY"));
    co_return SpeechClip{.audio = std::vector<std::uint8_t>(audio->begin(), audio->end()),
                         .duration_secs = clip_duration_secs(audio->size())};
}

runtime::Task<app::AppResult<SpeechClip>> copy_clip(ClipStore& clips, std::string id) {
    auto store = co_await clips.lock();
    const auto found = store->find(id);
    if (found == store->end()) co_return fail(app::AppError::api("CLIP_NOT_FOUND"));
    co_return found->second;
}

runtime::Task<app::CommandResult> generate_speech(const backend::ApiClient& api, ClipStore& clips,
                                                  std::string text, std::string mode) {
    auto clip = co_await synthesise_clip(api, std::move(text), std::move(mode));
    if (!clip) co_return fail(std::move(clip).error());
    std::string id = util::new_ulid();
    const std::int64_t duration = clip->duration_secs;
    {
        auto store = co_await clips.lock();
        (*store)[id] = std::move(*clip);
    }
    nlohmann::ordered_json answer;
    answer["id"] = std::move(id);
    answer["durationSecs"] = duration;
    co_return answer;
}

runtime::Task<app::CommandResult> fetch_audio_base64(ClipStore& clips, std::string id) {
    auto store = co_await clips.lock();
    const auto found = store->find(id);
    if (found == store->end()) co_return fail(app::AppError::api("CLIP_NOT_FOUND"));
    co_return nlohmann::ordered_json(util::base64_encode(found->second.audio));
}

}  // namespace qm::speech
