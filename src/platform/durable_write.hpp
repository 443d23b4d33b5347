#pragma once
// Writing a file so that it is on disk, not only in the page cache, before anything
// points at it (a rename or a link): a crash or power loss then finds either the old
// file or the whole new one.

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

#include "util/result.hpp"

namespace qm::platform {

enum class WriteMode {
    // Whatever the name holds is removed first (a stale file of another mode, a link to
    // another file), then the file is created as for CreateNew.
    Fresh,
    CreateNew,  // fail when the file exists
};

// Writes all bytes to a new file of mode 0600 and flushes it to disk. The file is always
// created by this call, so its mode and owner are its own.
Result<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> bytes,
                                                WriteMode mode);

// Flushes a folder's entries to disk, so a rename or link into it survives a crash.
// Best effort: a folder that cannot be opened or flushed is left as it is.
void sync_folder(const std::filesystem::path& folder);

}  // namespace qm::platform
