#pragma once
// Clients signed in to accounts of the stand-in's world, over loopback TCP: the world
// serves every function, and a client signs in the way the application does (a code
// request, then the code the world sent).

#include <gtest/gtest.h>

#include <string>

#include "client_fixture.hpp"
#include "tg-testserver/world/world.hpp"

namespace qm::test {

using tg_testserver::Content;
using tg_testserver::Fault;
using tg_testserver::Peer;
using tg_testserver::UserId;
using tg_testserver::World;

class WorldClientTest : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        world_.install(*server_);
    }

    // A new client signed in to the account with this phone number (on the fixture's
    // storage unless another is given).
    std::shared_ptr<client::Client> signed_in(
        const std::string& phone, std::shared_ptr<storage::SessionStorage> storage = nullptr) {
        auto client = start_client(std::move(storage));
        auto token = run(client->request_login_code(phone, "api-hash"));
        EXPECT_TRUE(token.ok()) << token.error().display();
        if (!token) return client;
        auto outcome = run(client->sign_in(*token, world_.login_code(phone).value_or("")));
        EXPECT_TRUE(std::holds_alternative<client::SignedIn>(outcome));
        return client;
    }

    World world_;
};

}  // namespace qm::test
