#pragma once
// SessionStore: the application's session storage for the Telegram library. It keeps
// the state in memory behind one blocking lock and, while still holding it, writes the
// whole state to the protected session file after every change, so the account stays
// signed in across restarts. Nothing of a failed save reaches anybody: the state in
// memory is unaffected and the next save writes it whole.
//
// The session file is
//   $LOCALAPPDATA/app.quellmar.pc/tg-session.bin   (a set, valid UTF-8 value; "" counts)
//   else $APPDATA/…, else <XDG data home>/…, else ./app.quellmar.pc/tg-session.bin
// and holds the JSON text of session_store_json.hpp sealed by platform protection.

#include <filesystem>

#include "mtproto/storage/memory_storage.hpp"
#include "telegram/session_store_json.hpp"

namespace qm::telegram {

struct LoadedSession {
    std::filesystem::path path;
    SessionState state;
};

// The state of a store never used: home data centre 2 and the build's built-in data
// centres (built_in_dcs.hpp) without keys, no peers, a zero update state.
SessionState fresh_session_state();

// Where the session file lives, from the environment (see above).
std::filesystem::path session_file_path();

// The session file's path and the state read from it. A missing, unreadable, foreign,
// damaged or malformed file gives the fresh state; the file is left as it is.
LoadedSession load_session();
LoadedSession load_session(const std::filesystem::path& path);

// The sibling a save writes before it renames it over the session file at path.
std::filesystem::path temporary_sibling(std::filesystem::path path);

// Writes the state to the file: protected bytes to the sibling "<name>.tmp", created
// afresh with mode 0600 (a left-over one is removed first, so its mode never reaches the
// session file), flushed to disk, then renamed over the file. Silent on every failure.
void save_snapshot(const std::filesystem::path& path, const SessionState& state);

class SessionStore : public mtproto::storage::MemorySessionStorage {
  public:
    SessionStore(std::filesystem::path path, SessionState state);
    explicit SessionStore(LoadedSession loaded);

    const std::filesystem::path& path() const { return path_; }

    // Forgets everything (the fresh state, not saved) and deletes the session file.
    // A poisoned store keeps its state, but the file goes all the same. The temporary
    // sibling is left alone.
    void reset_session();

  protected:
    void changed(const SessionState& state) override;

  private:
    std::filesystem::path path_;
};

}  // namespace qm::telegram
