#include "shell/plugins/updater_plugin.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>

#include "config/app_context.hpp"
#include "shell/bridge.hpp"
#include "shell/plugins/process_plugin.hpp"
#include "shell/plugins/updater_download.hpp"
#include "shell/plugins/updater_install.hpp"
#include "shell/plugins/updater_manifest.hpp"
#include "shell/plugins/updater_signature.hpp"

namespace qm::shell {

using nlohmann::ordered_json;

namespace {

// An update that check has offered to the page.
struct Update {
    UpdateManifest manifest;
    UpdatePackage package;
    std::shared_ptr<const std::string> checked_package;  // guarded by State::mutex
};

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

struct UpdaterPlugin::State {
    UpdaterOptions options;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::map<std::uint32_t, std::shared_ptr<Update>> updates;
    std::uint32_t next_rid = 1;

    DownloadOptions download_options(std::string accept) const {
        DownloadOptions d;
        d.accept = std::move(accept);
        d.extra_roots_pem = options.extra_roots_pem;
        d.cancelled = &cancelled;
        return d;
    }

    std::uint32_t add(std::shared_ptr<Update> update) {
        std::lock_guard lock(mutex);
        const std::uint32_t rid = next_rid++;
        updates.emplace(rid, std::move(update));
        return rid;
    }

    std::shared_ptr<Update> find(std::uint32_t rid) {
        std::lock_guard lock(mutex);
        auto it = updates.find(rid);
        return it == updates.end() ? nullptr : it->second;
    }

    // Answers null when the server offers nothing newer than current_version.
    void check(const std::string& endpoint, const std::string& current_version,
               runtime::Responder& responder) {
        auto body = download(endpoint, download_options("application/json"));
        if (!body) return responder.reject("cannot check for updates: " + body.error());
        auto manifest = parse_update_manifest(*body);
        if (!manifest) return responder.reject(manifest.error());
        auto current = parse_semver(current_version);
        if (!current) return responder.reject(current.error());
        if (precedence(manifest->semver, *current) <= 0) return responder.resolve(nullptr);
        auto package = package_for(*manifest, update_platform());
        if (!package) return responder.reject(package.error());

        auto update = std::make_shared<Update>();
        update->manifest = std::move(manifest).value();
        update->package = std::move(package).value();
        const UpdateManifest& m = update->manifest;
        ordered_json record = {
            {"rid", 0},
            {"currentVersion", current_version},
            {"version", m.version},
            {"date", m.pub_date ? ordered_json(*m.pub_date) : ordered_json(nullptr)},
            {"body", m.notes ? ordered_json(*m.notes) : ordered_json(nullptr)},
            {"rawJson", m.raw},
        };
        record["rid"] = add(std::move(update));
        responder.resolve(std::move(record));
    }

    // Downloads and checks the package; installs it, or keeps it for install.
    void download_package(Update& update, const std::string& pubkey,
                          const std::string& current_version, const Channel& channel,
                          bool then_install, runtime::Responder& responder) {
        auto key = parse_stored_public_key(pubkey);
        if (!key) return responder.reject(key.error());
        auto signature = parse_signature(update.package.signature);
        if (!signature) return responder.reject(signature.error());
        auto current = parse_semver(current_version);
        if (!current) return responder.reject(current.error());

        DownloadOptions d = download_options("application/octet-stream");
        d.on_start = [&channel](std::optional<std::uint64_t> length) {
            channel.send(
                {{"event", "Started"},
                 {"data",
                  {{"contentLength", length ? ordered_json(*length) : ordered_json(nullptr)}}}});
        };
        d.on_chunk = [&channel](std::size_t length) {
            channel.send({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
        };
        auto package = download(update.package.url, d);
        if (!package) return responder.reject("cannot download the update: " + package.error());
        channel.send({{"event", "Finished"}});

        if (auto verified = verify_signature(*key, *signature, bytes_of(*package)); !verified) {
            return responder.reject(verified.error());
        }
        if (auto vouched =
                check_signed_version(signature->trusted_comment, update.manifest.version, *current);
            !vouched) {
            return responder.reject(vouched.error());
        }
        if (then_install) return install(*package, responder);
        {
            std::lock_guard lock(mutex);
            update.checked_package =
                std::make_shared<const std::string>(std::move(package).value());
        }
        responder.resolve(nullptr);
    }

    void install(const std::string& package, runtime::Responder& responder) {
        auto installed = install_program(options.installed_program, bytes_of(package));
        if (!installed) return responder.reject("cannot install the update: " + installed.error());
        responder.resolve(nullptr);
    }
};

UpdaterPlugin::UpdaterPlugin() : UpdaterPlugin(UpdaterOptions{running_executable_path(), {}}) {}

UpdaterPlugin::UpdaterPlugin(UpdaterOptions options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
}

UpdaterPlugin::~UpdaterPlugin() {
    state_->cancelled = true;
    for (std::thread& worker : workers_) worker.join();
}

void UpdaterPlugin::start_worker(PluginCall& call, std::function<void()> work) {
    try {
        workers_.emplace_back(std::move(work));
    } catch (const std::system_error& e) {
        call.responder->reject(std::string("cannot start the updater: ") + e.what());
    }
}

bool UpdaterPlugin::handle(PluginCall& call) {
    const config::AppContext& context = *call.host->context;
    const std::string& command = call.command;
    auto responder = call.responder;

    if (command == "check") {
        if (context.updater.endpoints.empty()) {
            responder->reject(std::string("no update server is set in this build"));
            return true;
        }
        start_worker(call, [state = state_, endpoint = context.updater.endpoints.front(),
                            version = context.identity.version,
                            responder] { state->check(endpoint, version, *responder); });
        return true;
    }
    if (command != "download" && command != "download_and_install" && command != "install") {
        return false;
    }

    std::optional<Channel> channel;
    if (command != "install") {
        auto on_event = call.args.find("onEvent");
        if (on_event != call.args.end()) channel = call.host->bridge->channel(*on_event);
        if (!channel) {
            responder->reject("invalid args `onEvent` for command `" + command +
                              "`: expected a channel");
            return true;
        }
    }
    auto rid = u32_arg(call, "rid");
    if (!rid) {
        responder->reject(rid.error());
        return true;
    }
    std::shared_ptr<Update> update = state_->find(*rid);
    if (!update) {
        responder->reject("no update has the resource id " + std::to_string(*rid));
        return true;
    }

    if (command == "install") {
        std::shared_ptr<const std::string> package;
        {
            std::lock_guard lock(state_->mutex);
            package = update->checked_package;
        }
        if (!package) {
            responder->reject(std::string("the update has not been downloaded"));
            return true;
        }
        start_worker(
            call, [state = state_, package, responder] { state->install(*package, *responder); });
        return true;
    }
    start_worker(call, [state = state_, update, pubkey = context.updater.pubkey,
                        version = context.identity.version, channel = std::move(*channel),
                        install = command != "download", responder] {
        state->download_package(*update, pubkey, version, channel, install, *responder);
    });
    return true;
}

}  // namespace qm::shell
