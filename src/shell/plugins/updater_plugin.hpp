#pragma once
// "updater": the self-updater.
//   check                  fetches the update server's manifest and answers null, or the
//                          update record {rid, currentVersion, version, date, body,
//                          rawJson} when it offers a newer version; rid names the update
//                          for the commands below.
//   download {onEvent, rid}
//                          downloads the update's package, reporting "Started",
//                          "Progress" and "Finished" over the channel, and checks its
//                          minisign signature against the program's built-in key, and
//                          that the version it signs is the announced one.
//   install {rid}          installs a package that download has checked.
//   download_and_install {onEvent, rid}
//                          both in one go.
// Network and file work runs on worker threads; answers and channel messages reach the
// page on the main thread through the bridge. A package whose signature fails is never
// installed, and every failure leaves the installed program as it was.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/plugin.hpp"

namespace qm::shell {

struct UpdaterOptions {
    // The installed program that an update replaces.
    std::filesystem::path installed_program;
    // Root certificates (PEM) trusted besides the built-in ones, for the tests' own
    // loopback server. The application never sets it.
    std::string extra_roots_pem;
};

class UpdaterPlugin final : public Plugin {
  public:
    // Updates the executable this process was started from.
    UpdaterPlugin();
    explicit UpdaterPlugin(UpdaterOptions options);
    // Cancels running transfers and waits for the worker threads.
    ~UpdaterPlugin() override;

    std::string_view name() const override { return "updater"; }
    bool handle(PluginCall& call) override;

  private:
    struct State;
    void start_worker(PluginCall& call, std::function<void()> work);

    std::shared_ptr<State> state_;
    std::vector<std::thread> workers_;
};

}  // namespace qm::shell
