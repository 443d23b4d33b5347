#include "shell/single_instance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "util/concat.hpp"

namespace qm::shell {
namespace {

// A startup id is a short text; a caller that sends more is not listened to further.
constexpr std::size_t kMaxStartupId = 1024;

struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

// The socket's name in the abstract namespace: per user and per lock file, so copies
// that keep their data in different folders do not meet. It comes from where the lock
// file lives, not from the file, so that copies meet whatever lies at that path.
SocketAddress socket_address(const std::filesystem::path& lock_file) {
    std::error_code error;
    std::filesystem::path folder =
        std::filesystem::weakly_canonical(lock_file.parent_path(), error);
    if (error)
        folder = std::filesystem::absolute(lock_file.parent_path(), error).lexically_normal();
    const std::string place = (folder / lock_file.filename()).native();
    gchar* digest = g_compute_checksum_for_data(
        G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(place.data()), place.size());
    SocketAddress name;
    name.address.sun_family = AF_UNIX;
    const int written = std::snprintf(name.address.sun_path + 1, sizeof name.address.sun_path - 1,
                                      "quellmar-pc/instance/%lu/%s",
                                      static_cast<unsigned long>(::getuid()), digest);
    g_free(digest);
    name.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + written);
    return name;
}

bool same_user(int socket_fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::getuid();
}

std::string own_startup_id() {
    for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return {};
}

// Asks the copy listening on the socket to present its window. False when the socket
// belongs to another user: no copy of ours holds it.
bool ask_to_present(const SocketAddress& name) {
    // Without waiting: a holder that does not accept yet or no longer (its queue full) is
    // not asked.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return true;
    bool ours = true;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&name.address), name.length) == 0) {
        ours = same_user(fd);
        const std::string id = ours ? own_startup_id() : std::string();
        std::size_t sent = 0;
        while (sent < id.size()) {
            const ssize_t n = ::send(fd, id.data() + sent, id.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return ours;
}

// The listening socket, or -1 with errno set.
int listen_for_later_starts(const SocketAddress& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&name.address), name.length) != 0 ||
        ::listen(fd, 8) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

enum class FileLock { Taken, HeldElsewhere, Unusable };

// Opens the lock file (created when missing) and takes its lock; the open file goes to
// fd when the lock is taken.
FileLock take_file_lock(const std::filesystem::path& path, int& fd) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "quellmar-pc: cannot open the instance lock %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return FileLock::Unusable;
    }
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) return FileLock::Taken;
    const int error = errno;
    ::close(std::exchange(fd, -1));
    if (error == EWOULDBLOCK) return FileLock::HeldElsewhere;
    std::fprintf(stderr, "quellmar-pc: cannot take the instance lock %s: %s\n", path.c_str(),
                 std::strerror(error));
    return FileLock::Unusable;
}

}  // namespace

// A later start that connected: what it has sent so far.
struct SingleInstance::Caller {
    SingleInstance* owner;
    int fd;
    unsigned watch = 0;
    std::string startup_id;
};

Result<std::unique_ptr<SingleInstance>, std::string> SingleInstance::claim(
    const std::filesystem::path& lock_file) {
    std::error_code ignored;
    std::filesystem::create_directories(lock_file.parent_path(), ignored);
    const SocketAddress name = socket_address(lock_file);
    int lock_fd = -1;
    const FileLock file = take_file_lock(lock_file, lock_fd);
    if (file == FileLock::HeldElsewhere) {
        ask_to_present(name);
        return std::unique_ptr<SingleInstance>();
    }
    const int listen_fd = listen_for_later_starts(name);
    if (listen_fd >= 0) {
        return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd));
    }
    const int error = errno;
    // Also when this copy holds the file: the name's holder may be a copy that could not
    // use the file when it started.
    if (error == EADDRINUSE && ask_to_present(name)) {
        if (lock_fd >= 0) ::close(lock_fd);
        return std::unique_ptr<SingleInstance>();
    }
    // The file alone keeps to one copy; later starts cannot reach this one.
    if (file == FileLock::Taken) {
        return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, -1));
    }
    return fail(util::concat(
        {"cannot make sure that no other copy runs: neither the instance lock ", lock_file.native(),
         " nor the instance socket can be used (", std::strerror(error), ")"}));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd)
    : lock_fd_(lock_fd), listen_fd_(listen_fd) {}

SingleInstance::~SingleInstance() {
    for (auto& caller : callers_) {
        g_source_remove(caller->watch);
        ::close(caller->fd);
    }
    if (watch_) g_source_remove(watch_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstance::serve(Present present) {
    present_ = std::move(present);
    if (listen_fd_ < 0 || watch_) return;
    watch_ = g_unix_fd_add(
        listen_fd_, G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
            static_cast<SingleInstance*>(self)->accept_callers();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void SingleInstance::accept_callers() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (!same_user(fd)) {
            ::close(fd);
            continue;
        }
        auto caller = std::make_unique<Caller>(Caller{this, fd, 0, {}});
        caller->watch = g_unix_fd_add(
            fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
            [](gint, GIOCondition, gpointer data) -> gboolean {
                auto* caller = static_cast<Caller*>(data);
                if (read_caller(*caller)) return G_SOURCE_CONTINUE;
                caller->owner->finish(caller);
                return G_SOURCE_REMOVE;
            },
            caller.get());
        callers_.push_back(std::move(caller));
    }
}

bool SingleInstance::read_caller(Caller& caller) {
    char buffer[256];
    for (;;) {
        const ssize_t n = ::recv(caller.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        if (n <= 0) return false;  // the caller has said all it has to say
        caller.startup_id.append(buffer, static_cast<std::size_t>(n));
        if (caller.startup_id.size() > kMaxStartupId) {
            caller.startup_id.clear();  // not a startup id
            return false;
        }
    }
}

void SingleInstance::finish(Caller* caller) {
    std::string startup_id = std::move(caller->startup_id);
    if (!g_utf8_validate(startup_id.data(), static_cast<gssize>(startup_id.size()), nullptr)) {
        startup_id.clear();
    }
    ::close(caller->fd);
    std::erase_if(callers_, [caller](const auto& c) { return c.get() == caller; });
    if (present_) present_(startup_id);
}

}  // namespace qm::shell
