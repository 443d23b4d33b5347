// The application's process as far as starting goes (the instance lock in the
// application's data folder, the shell, the event loop), with the test page in the
// window instead of the front-end, which would ask for updates and for Telegram.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "app/run.hpp"
#include "test_page.hpp"

int main() {
    // Goes with the test that started it, however that ends.
    const pid_t test = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != test) return 1;
    qm::app::run_shell_process(
        [] {
            qm::shell::ShellOptions options;
            options.ephemeral = true;
            return options;
        },
        [] { return qm::config::build_app_context(qm::config::test_page_assets()); });
}
