// Start-up failures end the process with their own messages.

#include "shell/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "shell/plugins/process_plugin.hpp"
#include "test_page.hpp"

namespace qm::shell {
namespace {

class Startup : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Startup, ContextIsBuiltOnItsOwnThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    char name[32] = {};
    const pthread_t caller = pthread_self();
    bool other_thread = false;
    config::AppContext ctx = build_context_on_thread([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
        other_thread = !pthread_equal(caller, pthread_self());
        return config::build_app_context(config::test_page_assets());
    });
    EXPECT_TRUE(other_thread);
    EXPECT_EQ(stack, 8u * 1024 * 1024);
    EXPECT_STREQ(name, "qm-context");
    EXPECT_EQ(ctx.window.label, "main");
}

TEST_F(Startup, AFailedContextBuildExitsWith101) {
    EXPECT_EXIT(build_context_on_thread(
                    []() -> config::AppContext { throw std::runtime_error("out of memory"); }),
                ::testing::ExitedWithCode(101),
                "the generated application context failed during its creation: out of memory");
}

TEST_F(Startup, AFailedSetupEndsTheProcess) {
    const auto context = config::build_app_context(config::test_page_assets());
    ShellOptions options;
    options.ephemeral = true;
    options.setup = [](AppHandle&) -> Result<void, std::string> {
        return fail(std::string("unknown path"));
    };
    EXPECT_EXIT(run_event_loop(context, std::move(options)), ::testing::ExitedWithCode(101),
                "^Failed to setup app: unknown path");
}

TEST_F(Startup, RestartReplacesTheProcessWithTheProgramAtThePath) {
    EXPECT_EXIT(restart_by_exec("/bin/true"), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(restart_by_exec("/nonexistent/quellmar-pc"),
              "restart failed: No such file or directory");
    EXPECT_TRUE(running_executable_path().ends_with("/shell_startup_test"));
}

}  // namespace
}  // namespace qm::shell
