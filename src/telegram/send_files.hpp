#pragma once
// The file work of the send commands: temporary files in the system's temporary folder,
// and uploads of files on disk. Every call that touches the file system runs on the
// runtime's blocking pool (the callers hand these functions to rt.blocking, or pass the
// runtime); failures carry the system's own text of the error.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "errors/app_error.hpp"
#include "mtproto/client/client.hpp"
#include "mtproto/tl/api/InputFile.hpp"
#include "runtime/runtime.hpp"
#include "util/result.hpp"

namespace qm::telegram {

// The system's temporary folder: the first of TMPDIR, TMP, TEMP and TEMPDIR that is set
// and not empty, else /tmp. It may not exist.
std::filesystem::path system_temp_path();

// Blocking. A new folder "qm-<ULID>" of mode 0700 in the system's temporary folder, which
// is made first with its missing parents when it does not exist.
Result<std::filesystem::path, std::string> make_private_temp_folder();

// Blocking. Creates or truncates the file and writes every byte; whatever was written
// before a failure stays.
Result<void, std::string> write_whole_file(const std::filesystem::path& path,
                                           std::span<const std::uint8_t> bytes);

// Blocking. Removes the file or the empty folder; a failure is of no interest.
void remove_quietly(const std::filesystem::path& path);

// The name a file goes up under: the path's last component, its ill-formed UTF-8
// replaced by U+FFFD (Telegram takes only UTF-8 text).
std::string upload_name(const std::filesystem::path& path);

// Whose file an upload reads: one the application wrote itself, or one the user named,
// which must not be one of the files that hold the user's Telegram login (the session
// file, the protection key).
enum class UploadOf { OwnFile, UsersFile };

// Uploads the file at `path` under its upload_name through the client: opening it,
// measuring it and every read of it run on the blocking pool. A failure of any step
// (missing or unreadable file, a folder or another file that is not a regular one, one of
// the login's files, a part Telegram refused) is Telegram "UPLOAD:<text>".
// The parts' pauses before a retry go through `pauses` (see Client::invoke).
runtime::Task<app::AppResult<mtproto::tl::InputFile>> upload_path(
    runtime::Runtime& rt, mtproto::client::Client& client, std::filesystem::path path,
    UploadOf origin = UploadOf::OwnFile, runtime::Sleeper* pauses = nullptr);

// A fresh random_id for a message request (only its uniqueness matters).
std::int64_t new_random_id();
// A whole number drawn uniformly from low to high, both included (low <= high).
std::uint64_t random_between(std::uint64_t low, std::uint64_t high);

}  // namespace qm::telegram
