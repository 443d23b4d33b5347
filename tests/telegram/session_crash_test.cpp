// A process killed at any moment while it saves never leaves a torn session file:
// what is there afterwards loads as one whole state the store once held.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>

#include "session_fixture.hpp"

namespace qm::telegram::test {
namespace {

using namespace mtproto::storage;

constexpr int kPeerCount = 500;
constexpr std::int32_t kFirstHome = 100;

// The child: continues from whatever the file holds and saves in a loop, two changes
// per step (home data centre, then pts to match), telling the parent after each whole
// step how long it took (in microseconds). Never returns.
[[noreturn]] void save_until_killed(const std::filesystem::path& path, int progress_fd) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    LoadedSession loaded = load_session(path);
    if (loaded.state.peer_infos.empty()) {
        loaded.state.home_dc = kFirstHome;
        for (std::int64_t id = 1; id <= kPeerCount; ++id)
            merge_peer(loaded.state, PeerInfo::User{id, id * 31, false});
    }
    SessionStore store(std::move(loaded));
    std::int32_t step = *store.get_home_dc();
    for (int i = 0; i < 1'000'000; ++i) {
        const auto began = std::chrono::steady_clock::now();
        ++step;
        (void)store.set_home_dc(step);
        (void)store.apply_update_state(UpdateStateChange::Main{step, 0, 0});
        const std::int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - began)
                                      .count();
        (void)!::write(progress_fd, &took, sizeof took);
    }
    ::_exit(0);
}

// Waits for the child's next whole step; how long it took in microseconds, or -1 when the
// child is gone.
std::int64_t next_step(int progress_fd) {
    std::int64_t took = 0;
    return ::read(progress_fd, &took, sizeof took) == sizeof took ? took : -1;
}

class SessionCrashTest : public SessionFileTest {};

TEST_F(SessionCrashTest, KilledWhileSavingLeavesAWholeState) {
    std::mt19937 random(20240611);
    // The kill comes within the two steps after the child's second: at any point of a save,
    // however long a save takes on the machine.
    std::uniform_real_distribution<double> steps_until_kill(0, 2);
    std::int32_t last_home = kFirstHome;
    for (int round = 0; round < 30; ++round) {
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            save_until_killed(session_path(), progress[1]);
        }
        ::close(progress[1]);
        ASSERT_GE(next_step(progress[0]), 0) << "the child did not save";
        const std::int64_t step_us = next_step(progress[0]);
        ASSERT_GE(step_us, 0) << "the child did not save twice";
        ::usleep(static_cast<useconds_t>(steps_until_kill(random) * static_cast<double>(step_us)));
        ::kill(child, SIGKILL);
        ::close(progress[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

        SessionState state = load_session(session_path()).state;
        ASSERT_EQ(state.peer_infos.size(), static_cast<std::size_t>(kPeerCount))
            << "round " << round << ": the file did not load whole";
        EXPECT_GE(state.home_dc, last_home) << "round " << round;
        EXPECT_TRUE(state.updates_state.pts == state.home_dc ||
                    state.updates_state.pts == state.home_dc - 1)
            << "round " << round << ": home " << state.home_dc << ", pts "
            << state.updates_state.pts;
        last_home = state.home_dc;
    }
    EXPECT_GT(last_home, kFirstHome + 30);
}

}  // namespace
}  // namespace qm::telegram::test
