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
#include "util/concat.hpp"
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

// Opens the file for reading and finds its length by seeking to its end and back.
Result<OpenedFile, std::string> open_for_upload(const std::filesystem::path& path) {
    // The system would read such a path only up to its NUL: another file than the one named.
    if (path.native().find('\0') != std::string::npos) return fail(system_text(EINVAL));
    OpenedFile file{Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), 0};
    const int fd = file.descriptor.get();
    if (fd < 0) return fail(system_text(errno));
    // A folder opens like a file but reads as none; say so before its size is taken.
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(system_text(errno));
    if (S_ISDIR(info.st_mode)) return fail(system_text(EISDIR));
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return fail(system_text(errno));
    file.length = static_cast<std::uint64_t>(end);
    return file;
}

// The upload's stream: each read is one read(2) on the blocking pool.
class FileSource final : public client::UploadSource {
  public:
    FileSource(runtime::Runtime& rt, int fd) : rt_(rt), fd_(fd) {}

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

Result<std::filesystem::path, std::string> system_temp_folder() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return fail(error.message());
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
                                                                  runtime::Sleeper* pauses) {
    auto opened = co_await rt.blocking([&path] { return open_for_upload(path); });
    if (!opened) co_return fail(upload_failure(opened.error()));
    FileSource source(rt, opened->descriptor.get());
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
