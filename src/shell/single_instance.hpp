#pragma once
// One running copy of the application per lock file. The lock is an flock() on the
// file, which the kernel drops with the process however it ends, so a crash cannot
// leave it behind. The holder listens on an abstract unix socket named after the lock
// file (it too dies with the process); a later start connects there, hands over its
// startup-notification id and exits, and the holder brings its window to the front.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qm::shell {

class SingleInstance {
  public:
    // Receives the startup-notification id of the later start ("" when it had none).
    using Present = std::function<void(const std::string& startup_id)>;

    // Takes the lock, creating the file (and its folder) when missing. Returns nothing
    // when another process holds it; that process has then been asked to present its
    // window. When the lock file cannot be opened at all, says so on standard error
    // and returns an instance that guards nothing.
    static std::unique_ptr<SingleInstance> claim(const std::filesystem::path& lock_file);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Starts answering later starts: present runs on the thread of the default GLib
    // main context, once for each. Those that came earlier wait in the socket's queue.
    void serve(Present present);

  private:
    struct Caller;
    SingleInstance(int lock_fd, int listen_fd);
    void accept_callers();
    // Whether the caller may still send more.
    static bool read_caller(Caller& caller);
    void finish(Caller* caller);

    int lock_fd_ = -1;
    int listen_fd_ = -1;
    unsigned watch_ = 0;
    Present present_;
    std::vector<std::unique_ptr<Caller>> callers_;
};

}  // namespace qm::shell
