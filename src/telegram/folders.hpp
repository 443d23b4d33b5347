#pragma once
// Telegram's chat folders that the commands name: the main chat list and the archive.

#include <cstdint>

namespace qm::telegram {

inline constexpr std::int32_t kMainFolder = 0;
inline constexpr std::int32_t kArchiveFolder = 1;

}  // namespace qm::telegram
