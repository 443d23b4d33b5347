#include "telegram/send_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <system_error>
#include <utility>

#include "mtproto/client/upload.hpp"
#include "mtproto/crypto/random.hpp"
#include "platform/protect.hpp"
#include "telegram/session_store.hpp"
#include "util/concat.hpp"
#include "util/ulid.hpp"
#include "util/utf8.hpp"

namespace qm::telegram {

namespace client = mtproto::client;

namespace {

std::string system_text(int error) {
    return std::system_category().message(error);
}

app::AppError upload_failure(std::string_view text) {
    return app::AppError::telegram(util::concat({"UPLOAD:", text}));
}

// Owns an open descriptor; close() on the blocking pool, the destructor as a last resort.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

  private:
    int fd_;
};

struct OpenedFile {
    Descriptor descriptor;
    std::uint64_t length = 0;
};

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_file(const struct stat& file, const std::filesystem::path& path) {
    struct stat other {};
    return ::stat(path.c_str(), &other) == 0 && same_file(file, other);
}

// Whether the open file is one that holds the user's Telegram login: the session file (or
// its temporary sibling) or anything in the protection key's folder. Compared as files, not
// as names, so no spelling of the path, link or second name gets past.
//
// A save may run meanwhile, in this process or another: it writes the sibling afresh and
// renames it over the session file, whose old file then has no name left (a logout removes
// the session file). So a file only ever goes from the sibling's name to the session file's
// and from there to none at all. Looked at in that order, and then asked whether it still
// has a name, a file that was one of these when it was opened is caught however saves run
// between the open and the check; any other file that lost its last name is refused too.
bool is_own_secret(int fd, const struct stat& file) {
    const std::filesystem::path session = session_file_path();
    if (same_file(file, temporary_sibling(session))) return true;
    if (same_file(file, session)) return true;
    if (const auto keys = platform::default_key_folder()) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(*keys, error), end; !error && it != end;
             it.increment(error)) {
            if (same_file(file, it->path())) return true;
        }
    }
    struct stat now {};
    return ::fstat(fd, &now) != 0 || now.st_nlink == 0;
}

// Opens the file for reading and finds its length by seeking to its end and back. Only a
// regular file is read: the open does not wait (a named pipe without a writer would hold
// it for ever), and anything else is refused once it is open.
Result<OpenedFile, std::string> open_for_upload(const std::filesystem::path& path,
                                                UploadOf origin) {
    // The system would read such a path only up to its NUL: another file than the one named.
    if (path.native().find('\0') != std::string::npos) return fail(system_text(EINVAL));
    OpenedFile file{Descriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), 0};
    const int fd = file.descriptor.get();
    if (fd < 0) return fail(system_text(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(system_text(errno));
    if (S_ISDIR(info.st_mode)) return fail(system_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail(std::string("not a regular file"));
    if (origin == UploadOf::UsersFile && is_own_secret(fd, info)) {
        return fail(system_text(EACCES));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(system_text(errno));
    }
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return fail(system_text(errno));
    file.length = static_cast<std::uint64_t>(end);
    return file;
}

// The upload's stream: each read is one read(2) on the blocking pool.
class DescriptorSource final : public client::UploadSource {
  public:
    DescriptorSource(runtime::Runtime& rt, int fd) : rt_(rt), fd_(fd) {}

    runtime::Task<Result<std::size_t, std::string>> read(std::span<std::uint8_t> buffer) override {
        co_return co_await rt_.blocking([fd = fd_, buffer]() -> Result<std::size_t, std::string> {
            for (;;) {
                const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                if (n >= 0) return static_cast<std::size_t>(n);
                if (errno != EINTR) return fail(system_text(errno));
            }
        });
    }

  private:
    runtime::Runtime& rt_;
    int fd_;
};

// Whole numbers from the system's secure random source, for the standard distributions.
struct SystemRandomBits {
    using result_type = std::uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
    result_type operator()() const {
        std::uint8_t bytes[sizeof(result_type)];
        if (!mtproto::crypto::system_random().fill(bytes)) {
            // Without a working random source no message id may be drawn.
            std::fputs("fatal: the random source failed\n", stderr);
            std::abort();
        }
        result_type value = 0;
        for (const std::uint8_t b : bytes) value = value << 8 | b;
        return value;
    }
};

}  // namespace

std::filesystem::path system_temp_path() {
    for (const char* variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return "/tmp";
}

Result<std::filesystem::path, std::string> make_private_temp_folder() {
    const std::filesystem::path temp = system_temp_path();
    std::error_code error;
    std::filesystem::create_directories(temp, error);
    if (error) return fail(error.message());
    std::filesystem::path folder = temp / util::concat({"qm-", util::new_ulid()});
    // Only the user may see the names of the files being sent.
    if (::mkdir(folder.c_str(), 0700) != 0) return fail(system_text(errno));
    return folder;
}

Result<void, std::string> write_whole_file(const std::filesystem::path& path,
                                           std::span<const std::uint8_t> bytes) {
    // Only the user reads what is about to be sent.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(system_text(errno));
    Descriptor descriptor(fd);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_text(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

runtime::Task<app::AppResult<mtproto::tl::InputFile>> upload_path(runtime::Runtime& rt,
                                                                  client::Client& client,
                                                                  std::filesystem::path path,
                                                                  UploadOf origin,
                                                                  runtime::Sleeper* pauses) {
    auto opened = co_await rt.blocking([&path, origin] { return open_for_upload(path, origin); });
    if (!opened) co_return fail(upload_failure(opened.error()));
    DescriptorSource source(rt, opened->descriptor.get());
    client::UploadOptions options;
    options.pauses = pauses;
    auto file =
        co_await client::upload_file(client, source, opened->length, upload_name(path), options);
    co_await rt.blocking([&opened] { opened->descriptor.close(); });
    if (!file) co_return fail(upload_failure(file.error().display()));
    co_return std::move(*file);
}

std::int64_t new_random_id() {
    return static_cast<std::int64_t>(SystemRandomBits{}());
}

std::uint64_t random_between(std::uint64_t low, std::uint64_t high) {
    SystemRandomBits bits;
    return std::uniform_int_distribution<std::uint64_t>(low, high)(bits);
}

std::string upload_name(const std::filesystem::path& path) {
    return util::to_valid_utf8(path.filename().native());
}

}  // namespace qm::telegram
