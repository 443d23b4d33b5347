#pragma once
// The two speech commands: generate_speech synthesises a text into a new clip of the
// clip store and answers {id, durationSecs}; fetch_audio_base64 answers a stored clip
// as standard Base64. The voice sends take clips the same two ways: synthesised on the
// spot, or copied out of the store.

#include <string>

#include "backend/api_client.hpp"
#include "errors/app_error.hpp"
#include "runtime/task.hpp"
#include "speech/clip_store.hpp"

namespace qm::speech {

// The text is checked before the mode, and both before the back-end is asked; nothing
// of the state is held while the back-end works. Failures: TEXT_INVALID, MODE_INVALID,
// the back-end's (NETWORK or its mapped code), AUDIO_EMPTY.
runtime::Task<app::AppResult<SpeechClip>> synthesise_clip(const backend::ApiClient& api,
                                                          std::string text, std::string mode);

// A copy of the stored clip (which stays in the store); CLIP_NOT_FOUND for an id that was
// never issued (ids are matched exactly, letter case included).
runtime::Task<app::AppResult<SpeechClip>> copy_clip(ClipStore& clips, std::string id);

// A synthesised clip filed under a new id; the failures of synthesise_clip.
runtime::Task<app::CommandResult> generate_speech(const backend::ApiClient& api, ClipStore& clips,
                                                  std::string text, std::string mode);

// The clip's audio in standard Base64; CLIP_NOT_FOUND as for copy_clip.
runtime::Task<app::CommandResult> fetch_audio_base64(ClipStore& clips, std::string id);

}  // namespace qm::speech
