// tg-testserver: the Telegram stand-in as a program. Serves until SIGINT or SIGTERM and
// prints one line per DC ("dc <id> <host>:<port>") once it listens, then one line per login
// code it sends ("code <phone> <code>"). The scenario file also seeds its world. With
// --write-session it first points the application at itself: it writes the current user's
// session file listing its DCs and prints "session <path>". --public-key prints the PEM
// text of the RSA key it proves itself with, for clients that must be told to trust it.
//
//   tg-testserver [--scenario FILE] [--dc ID[:PORT]]... [--write-session]
//   tg-testserver --public-key

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "mtproto/crypto/server_keys.hpp"
#include "tg-testserver/scenario.hpp"
#include "tg-testserver/session_file.hpp"
#include "tg-testserver/test_server.hpp"
#include "tg-testserver/world/scenario_world.hpp"

namespace {

int usage() {
    std::cerr << "usage: tg-testserver [--scenario FILE] [--dc ID[:PORT]]... [--write-session]\n"
                 "       tg-testserver --public-key\n";
    return 2;
}

bool parse_dc(const std::string& text, qm::tg_testserver::DcSpec& spec) {
    try {
        const std::size_t colon = text.find(':');
        std::size_t used = 0;
        const int id = std::stoi(text.substr(0, colon), &used);
        if (used != text.substr(0, colon).size() || id < 1) return false;
        spec.id = id;
        spec.port = 0;
        if (colon != std::string::npos) {
            const std::string port_text = text.substr(colon + 1);
            const int port = std::stoi(port_text, &used);
            if (used != port_text.size() || port < 0 || port > 65535) return false;
            spec.port = static_cast<std::uint16_t>(port);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qm::tg_testserver;
    TestServerOptions options;
    std::vector<DcSpec> dcs;
    nlohmann::json scenario = nlohmann::json::object();
    std::filesystem::path scenario_dir = ".";
    bool write_session = false;
    if (argc == 2 && std::string(argv[1]) == "--public-key") {
        std::cout << qm::mtproto::crypto::test_server_public_key_pem();
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--scenario" && i + 1 < argc) {
            const std::string path = argv[++i];
            auto loaded = load_scenario(path);
            if (!loaded) {
                std::cerr << "tg-testserver: " << loaded.error() << "\n";
                return 1;
            }
            options = std::move(*loaded);
            std::ifstream file(path, std::ios::binary);
            scenario = nlohmann::json::parse(file, nullptr, false);
            scenario_dir = std::filesystem::path(path).parent_path();
        } else if (arg == "--write-session") {
            write_session = true;
        } else if (arg == "--dc" && i + 1 < argc) {
            DcSpec spec;
            if (!parse_dc(argv[++i], spec)) return usage();
            dcs.push_back(spec);
        } else {
            return usage();
        }
    }
    if (!dcs.empty()) options.dcs = dcs;

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's thread inherits the mask

    auto world_options = scenario_world_options(scenario);
    if (!world_options) {
        std::cerr << "tg-testserver: " << world_options.error() << "\n";
        return 1;
    }
    World world(*world_options);
    if (auto seeded = seed_world(world, scenario, scenario_dir); !seeded) {
        std::cerr << "tg-testserver: " << seeded.error() << "\n";
        return 1;
    }
    world.on_login_code([](const std::string& phone, const std::string& code) {
        std::cout << "code " << phone << " " << code << std::endl;
    });

    TestServer server(std::move(options));
    world.install(server);
    if (auto started = server.start(); !started) {
        std::cerr << "tg-testserver: " << started.error() << "\n";
        return 1;
    }
    for (const DcSpec& dc : server.dcs()) {
        std::cout << "dc " << dc.id << " " << server.host() << ":" << dc.port << "\n";
    }
    if (write_session) {
        auto written = write_session_file(server.host(), server.dcs(), world_options->default_dc);
        if (!written) {
            std::cerr << "tg-testserver: " << written.error() << "\n";
            server.stop();
            return 1;
        }
        std::cout << "session " << written->string() << "\n";
    }
    std::cout.flush();
    // Wake now and then so that delayed answers go out when their time has come.
    const timespec tick{0, 200 * 1000 * 1000};
    while (sigtimedwait(&signals, nullptr, &tick) < 0) world.advance(0);
    server.stop();
    return 0;
}
