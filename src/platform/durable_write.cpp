#include "platform/durable_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qm::platform {
namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

Result<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> bytes,
                                                WriteMode mode) {
    if (mode == WriteMode::Fresh && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return fail(last_error());
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(last_error());
    std::error_code error;
    for (std::size_t done = 0; done < bytes.size() && !error;) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            error = last_error();
        }
    }
    if (!error && ::fsync(fd) != 0) error = last_error();
    if (::close(fd) != 0 && !error) error = last_error();
    if (error) return fail(error);
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace qm::platform
