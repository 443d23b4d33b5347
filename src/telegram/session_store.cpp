#include "telegram/session_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <span>

#include "platform/durable_write.hpp"
#include "platform/known_folders.hpp"
#include "platform/protect.hpp"
#include "telegram/built_in_dcs.hpp"

namespace qm::telegram {
namespace {

namespace fs = std::filesystem;
using namespace mtproto::storage;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t code;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if (byte >= 0xc2 && byte <= 0xdf) {
            length = 2, code = byte & 0x1f;
        } else if (byte >= 0xe0 && byte <= 0xef) {
            length = 3, code = byte & 0x0f;
        } else if (byte >= 0xf0 && byte <= 0xf4) {
            length = 4, code = byte & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = code << 6 | (next & 0x3f);
        }
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

// The folder a variable names, when it is set and valid UTF-8 (an empty value counts).
std::optional<fs::path> folder_from(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return fs::path(value);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<std::vector<std::uint8_t>> read_whole_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            if (n < 0) return std::nullopt;
            return bytes;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

}  // namespace

fs::path temporary_sibling(fs::path path) {
    return path.replace_extension("bin.tmp");
}

SessionState fresh_session_state() {
    SessionState state;
    state.home_dc = 2;
    for (const DcOption& option : built_in_dc_options())
        state.dc_options.emplace(option.id, option);
    return state;
}

fs::path session_file_path() {
    fs::path base;
    if (auto local = folder_from("LOCALAPPDATA")) {
        base = *local;
    } else if (auto roaming = folder_from("APPDATA")) {
        base = *roaming;
    } else if (auto data = platform::data_home()) {
        base = *data;
    } else {
        base = ".";
    }
    return base / "app.quellmar.pc" / "tg-session.bin";
}

LoadedSession load_session() {
    return load_session(session_file_path());
}

LoadedSession load_session(const fs::path& path) {
    auto sealed = read_whole_file(path);
    if (!sealed) return {path, fresh_session_state()};
    auto text = platform::unprotect_bytes(*sealed);
    if (!text) return {path, fresh_session_state()};
    auto state = read_session_json(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!state) return {path, fresh_session_state()};
    return {path, std::move(*state)};
}

void save_snapshot(const fs::path& path, const SessionState& state) {
    std::string text = write_session_json(state);
    auto sealed = platform::protect_bytes(bytes_of(text));
    if (!sealed) return;
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    fs::path temporary = temporary_sibling(path);
    // Flushed before the rename: a crash must never leave an empty or torn session file
    // behind the old file's name.
    if (!platform::write_file_synced(temporary, *sealed, platform::WriteMode::Fresh)) return;
    fs::rename(temporary, path, ignored);
    if (!ignored) platform::sync_folder(path.parent_path());
}

SessionStore::SessionStore(fs::path path, SessionState state)
    : MemorySessionStorage(std::move(state)), path_(std::move(path)) {}

SessionStore::SessionStore(LoadedSession loaded)
    : SessionStore(std::move(loaded.path), std::move(loaded.state)) {}

void SessionStore::changed(const SessionState& state) {
    save_snapshot(path_, state);
}

void SessionStore::reset_session() {
    if (auto guard = locked_state().lock()) **guard = fresh_session_state();
    std::error_code ignored;
    fs::remove(path_, ignored);
}

}  // namespace qm::telegram
