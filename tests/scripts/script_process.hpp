#pragma once
// A script of the project run as a person runs it: a child process in a process group of
// its own, with the environment the test gives it, its output (standard output and error
// together) collected line by line on a thread of the helper (test helper).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qm::test {

inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The current environment with the changes applied (std::nullopt removes a variable).
inline std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!changes.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value) env.push_back(name + "=" + *value);
    }
    return env;
}

// The blank-separated words of text.
inline std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
        const std::size_t end = text.find(' ', at);
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

class ScriptProcess {
  public:
    ScriptProcess(const std::vector<std::string>& argv_text, const std::vector<std::string>& env) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);

        std::vector<std::string> argv_copy = argv_text, env_copy = env;
        std::vector<char*> argv, envp;
        for (auto& a : argv_copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_copy) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start " + argv_text[0]);
        }
        group_ = pid_;
        reader_ = std::thread([this, fd = out[0]] { read_output(fd); });
    }

    ~ScriptProcess() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        reader_.join();
    }
    ScriptProcess(const ScriptProcess&) = delete;
    ScriptProcess& operator=(const ScriptProcess&) = delete;

    // Its process group: the script and everything it started that stayed in it.
    pid_t group() const { return group_; }

    // The first line (without its line break) that holds text, once it has been
    // written; nullopt when the output ends or the time runs out first.
    std::optional<std::string> wait_for_line(const std::string& text,
                                             std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        std::optional<std::string> found;
        changed_.wait_for(lock, timeout, [&] {
            for (const std::string& line : lines_) {
                if (line.find(text) != std::string::npos) {
                    found = line;
                    return true;
                }
            }
            return ended_;
        });
        return found;
    }

    std::string output() {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const std::string& line : lines_) all += line + "\n";
        return all;
    }

    // Its exit status once it ended by itself within timeout (and its output, unless a
    // process it left behind still holds it open); nullopt otherwise.
    std::optional<int> wait_for_exit(std::chrono::seconds timeout) {
        if (pid_ <= 0) return status_;
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd < 0) throw std::runtime_error("pidfd_open failed");
        pollfd ready{pidfd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(timeout.count() * 1000));
        ::close(pidfd);
        if (polled <= 0) return std::nullopt;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return ended_; });
        return status_;
    }

  private:
    void read_output(int fd) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::lock_guard lock(mutex_);
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                lines_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
            changed_.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        if (!pending.empty()) lines_.push_back(pending);
        ended_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    pid_t group_ = -1;
    std::optional<int> status_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;  // guarded by mutex_, as ended_
    bool ended_ = false;
    std::thread reader_;
};

}  // namespace qm::test
