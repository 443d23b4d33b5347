#pragma once
// The checks and the arithmetic of a synthesis, shared by generate_speech and by the
// direct voice send: which texts may be spoken, what each mode asks of the voice, and
// how long a clip lasts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "errors/app_error.hpp"

namespace qm::speech {

// Longest text the back-end is asked to speak, in UTF-8 bytes after trimming.
inline constexpr std::size_t kMaxTextBytes = 5000;

// The text without leading and trailing Unicode white space; Api "TEXT_INVALID" when
// that leaves nothing or more than kMaxTextBytes bytes.
app::AppResult<std::string_view> speakable_text(std::string_view text);

// "consistent" 1.0, "balanced" 0.5, "creative" 0.0; exact and case-sensitive. Api
// "MODE_INVALID" for anything else.
app::AppResult<float> stability_for_mode(std::string_view mode);

// Seconds of a clip of the given size at the back-end's 32 kbit/s: at least 1, halves
// rounded up, saturating at the largest 64-bit value.
std::int64_t clip_duration_secs(std::size_t audio_bytes);

}  // namespace qm::speech
