#pragma once
// What the benchmarks against the Telegram stand-in share: the stand-in on loopback with
// a world, and a client signed in to one of its accounts.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include "mtproto/client/client.hpp"
#include "mtproto/storage/session_state.hpp"
#include "runtime/runtime.hpp"
#include "tg-testserver/test_server.hpp"
#include "tg-testserver/world/world.hpp"

namespace qm::bench {

template <class T>
T run(runtime::Runtime& runtime, runtime::Task<T> task) {
    return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future)
        .get();
}

// The stand-in with its DC 2 on a loopback port, serving the world.
struct StandIn {
    tg_testserver::World world;
    std::unique_ptr<tg_testserver::TestServer> server;

    StandIn() {
        tg_testserver::TestServerOptions options;
        options.dcs = {{2, 0}};
        server = std::make_unique<tg_testserver::TestServer>(std::move(options));
        world.install(*server);
        if (!server->start().ok()) throw std::runtime_error("the stand-in did not start");
    }
    ~StandIn() { server->stop(); }

    // Home DC 2, the stand-in's, without a key.
    mtproto::storage::SessionState session_state() const {
        mtproto::storage::SessionState state;
        state.home_dc = 2;
        mtproto::storage::DcOption option;
        option.id = 2;
        option.ipv4 = mtproto::storage::Ipv4Socket{{127, 0, 0, 1}, server->port(2)};
        state.dc_options.emplace(2, option);
        return state;
    }
};

inline std::shared_ptr<mtproto::client::Client> start_client(
    runtime::Runtime& runtime, std::shared_ptr<mtproto::storage::SessionStorage> storage) {
    mtproto::client::ClientConfig config;
    config.connection.api_id = 12345;
    config.connection.device_model = "Linux 64-bit";
    return mtproto::client::Client::start(runtime.executor(), std::move(storage), config);
}

// Signs the client in to the world's account of that phone number, by its login code.
inline void sign_in(runtime::Runtime& runtime, mtproto::client::Client& client,
                    const tg_testserver::World& world, const std::string& phone) {
    auto token = run(runtime, client.request_login_code(phone, "api-hash"));
    if (!token) throw std::runtime_error("no login code: " + token.error().display());
    auto outcome = run(runtime, client.sign_in(*token, world.login_code(phone).value()));
    if (!std::holds_alternative<mtproto::client::SignedIn>(outcome)) {
        throw std::runtime_error("the sign-in failed");
    }
}

}  // namespace qm::bench
