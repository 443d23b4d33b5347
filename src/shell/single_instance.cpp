#include "shell/single_instance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

namespace qm::shell {
namespace {

// A startup id is a short text; a caller that sends more is not listened to further.
constexpr std::size_t kMaxStartupId = 1024;

// The socket's name in the abstract namespace: per user and per lock file, so copies
// that keep their data in different folders do not meet.
std::optional<sockaddr_un> socket_address(int lock_fd, socklen_t& length) {
    struct stat st {};
    if (::fstat(lock_fd, &st) != 0) return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int written = std::snprintf(
        address.sun_path + 1, sizeof address.sun_path - 1, "quellmar-pc/instance/%lu/%llu/%llu",
        static_cast<unsigned long>(::getuid()), static_cast<unsigned long long>(st.st_dev),
        static_cast<unsigned long long>(st.st_ino));
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + written);
    return address;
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

// Asks the holder of the lock to present its window.
void ask_to_present(int lock_fd) {
    socklen_t length = 0;
    auto address = socket_address(lock_fd, length);
    if (!address) return;
    // Without waiting: a holder that no longer accepts (its queue full) is not asked.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), length) == 0 && same_user(fd)) {
        const std::string id = own_startup_id();
        std::size_t sent = 0;
        while (sent < id.size()) {
            const ssize_t n = ::send(fd, id.data() + sent, id.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
}

int listen_for_later_starts(int lock_fd) {
    socklen_t length = 0;
    auto address = socket_address(lock_fd, length);
    if (!address) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), length) != 0 ||
        ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// A later start that connected: what it has sent so far.
struct SingleInstance::Caller {
    SingleInstance* owner;
    int fd;
    unsigned watch = 0;
    std::string startup_id;
};

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::filesystem::path& lock_file) {
    std::error_code ignored;
    std::filesystem::create_directories(lock_file.parent_path(), ignored);
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "quellmar-pc: cannot open the instance lock %s: %s\n",
                     lock_file.c_str(), std::strerror(errno));
        return std::unique_ptr<SingleInstance>(new SingleInstance(-1, -1));
    }
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno == EWOULDBLOCK) {
            ask_to_present(fd);
            ::close(fd);
            return nullptr;
        }
        std::fprintf(stderr, "quellmar-pc: cannot take the instance lock %s: %s\n",
                     lock_file.c_str(), std::strerror(errno));
        ::close(fd);
        return std::unique_ptr<SingleInstance>(new SingleInstance(-1, -1));
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(fd, listen_for_later_starts(fd)));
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
