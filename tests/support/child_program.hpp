#pragma once
// A program run as a child process, its standard output read line by line (test helper).
// The child inherits the environment, or gets the one given; SIGTERM ends it when the
// object goes.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace qm::test {

class ChildProgram {
  public:
    ChildProgram(const std::string& path, std::vector<std::string> args,
                 std::vector<std::string> env = {}) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        args.insert(args.begin(), path);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(),
                        env.empty() ? environ : envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    ~ChildProgram() {
        stop();
        if (out_ != nullptr) fclose(out_);
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // The next line of its output with its line break; "" once the output has ended.
    std::string line() {
        char buffer[256];
        if (out_ == nullptr || std::fgets(buffer, sizeof buffer, out_) == nullptr) return "";
        return buffer;
    }

    pid_t pid() const { return pid_; }

    // SIGTERM (when it still runs) and the exit status; -1 when it did not exit normally.
    int stop(int signal = SIGTERM) {
        if (pid_ <= 0) return status_;
        kill(pid_, signal);
        return wait();
    }
    // Whether it has exited, without waiting.
    bool exited() {
        if (pid_ <= 0) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    int status() const { return status_; }
    // Waits for it to exit by itself.
    int wait() {
        if (pid_ <= 0) return status_;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    FILE* out_ = nullptr;
};

}  // namespace qm::test
