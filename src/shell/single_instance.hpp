#pragma once
// One running copy of the application per lock file. Two things keep to it: an flock()
// on the file, which the kernel drops with the process however it ends, so a crash cannot
// leave it behind; and an abstract unix socket named after where the lock file lives
// (it too dies with the process), which only one process can bind. When nothing usable
// lies at the lock file's path (a folder, a dangling link, a file that may not be
// opened), the socket alone decides. A later start connects there, hands over its
// startup-notification id and exits, and the holder brings its window to the front.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace qm::shell {

class SingleInstance {
  public:
    // Receives the startup-notification id of the later start ("" when it had none).
    using Present = std::function<void(const std::string& startup_id)>;

    // Takes the lock, creating the file (and its folder) when missing, and the socket.
    // Gives nothing (a null instance) when another copy holds either; that copy has then
    // been asked to present its window. Fails, saying why, only when neither the file nor
    // the socket can be used: nothing would then keep a second copy out.
    static Result<std::unique_ptr<SingleInstance>, std::string> claim(
        const std::filesystem::path& lock_file);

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
