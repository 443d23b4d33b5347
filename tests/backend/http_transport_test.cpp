#include "backend/http_transport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>

#include "runtime/run_task.hpp"
#include "support/held_route.hpp"
#include "support/loopback_server.hpp"
#include "support/self_signed.hpp"

namespace qm::backend {
namespace {

using namespace std::chrono_literals;

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

struct TransportTest : ::testing::Test {
    // Proxy settings of the machine running the tests must not reroute loopback requests.
    void SetUp() override {
        for (const char* name : kProxyVariables) unsetenv(name);
    }

    // A failing test must not wait for the long production bound.
    std::shared_ptr<HttpTransport> transport(TransportOptions options = {.connect_timeout = 10s,
                                                                         .total_timeout = 20s,
                                                                         .ca_pem = {}}) {
        auto created = HttpTransport::create(std::move(options));
        EXPECT_TRUE(created.ok());
        return created.value();
    }

    HttpResult post(HttpTransport& t, std::string url, std::string body = "",
                    HttpHeaders headers = {}) {
        return test::run_task(rt, t.post(std::move(url), std::move(body), std::move(headers)));
    }

    // One worker: a request that blocked it would stall every other task.
    runtime::Runtime rt{{.workers = 1, .blocking_threads = 1, .sleeper = nullptr}};
    test::LoopbackServer server;
};

TEST_F(TransportTest, SendsTheDefaultHeadersAndTheCallersOwn) {
    httplib::Headers seen;
    std::string seen_body;
    server.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        seen = req.headers;
        seen_body = req.body;
        res.status = 201;
        res.set_content("made", "text/plain");
    });
    server.start();
    auto t = transport();

    auto answer = post(*t, server.url("/echo"), R"({"text":"ş"})",
                       {{"Content-Type", "application/json"}, {"X-Extra", "1"}});
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(answer->body, "made");
    EXPECT_EQ(seen_body, R"({"text":"ş"})");
    EXPECT_EQ(seen.count("User-Agent"), 1u);
    EXPECT_EQ(seen.find("User-Agent")->second, "QuellmarPC");
    EXPECT_EQ(seen.count("Accept"), 1u);
    EXPECT_EQ(seen.find("Accept")->second, "*/*");
    EXPECT_EQ(seen.find("Content-Type")->second, "application/json");
    EXPECT_EQ(seen.find("X-Extra")->second, "1");
    EXPECT_EQ(seen.count("Expect"), 0u);

    // Without a content type of the caller's the request has none at all.
    ASSERT_TRUE(post(*t, server.url("/echo"), "x").ok());
    EXPECT_EQ(seen.count("Content-Type"), 0u);
}

TEST_F(TransportTest, AnyStatusIsAnAnswerWithItsBody) {
    server.server().Post("/fail", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_content(R"({"detail":"telegram-ayar-yok"})", "application/json");
    });
    server.server().Post("/empty",
                         [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    server.start();
    auto t = transport();
    auto failed = post(*t, server.url("/fail"));
    ASSERT_TRUE(failed.ok());
    EXPECT_EQ(failed->status, 503);
    EXPECT_EQ(failed->body, R"({"detail":"telegram-ayar-yok"})");
    auto empty = post(*t, server.url("/empty"));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->status, 200);
    EXPECT_EQ(empty->body, "");
}

TEST_F(TransportTest, FollowsAtMostTenRedirects) {
    // /hop/N redirects to /hop/N-1; /hop/0 answers with the method and body it got.
    auto hop = [](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        if (n == 0) {
            res.set_content(req.method + " " + req.body, "text/plain");
            return;
        }
        res.status = std::stoi(req.get_param_value("code"));
        res.set_header("Location",
                       "/hop/" + std::to_string(n - 1) + "?code=" + req.get_param_value("code"));
    };
    server.server().Post(R"(/hop/(\d+))", hop);
    server.server().Get(R"(/hop/(\d+))", hop);
    server.start();
    auto t = transport();

    auto ten = post(*t, server.url("/hop/10?code=307"), "payload");
    ASSERT_TRUE(ten.ok()) << ten.error().message;
    EXPECT_EQ(ten->body, "POST payload") << "307 keeps the method and the body";

    auto see_other = post(*t, server.url("/hop/1?code=303"), "payload");
    ASSERT_TRUE(see_other.ok());
    EXPECT_EQ(see_other->body, "GET ") << "303 turns the request into a GET";

    auto eleven = post(*t, server.url("/hop/11?code=307"), "payload");
    ASSERT_FALSE(eleven.ok());
    EXPECT_NE(eleven.error().message.find("redirect"), std::string::npos) << eleven.error().message;
}

TEST_F(TransportTest, RefusedConnectionIsAFailureWithCurlsDescription) {
    auto t = transport();
    auto answer = post(*t, "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x");
    ASSERT_FALSE(answer.ok());
    EXPECT_NE(answer.error().message.find("onnect"), std::string::npos) << answer.error().message;
    EXPECT_FALSE(answer.error().status);

    auto invalid = post(*t, "not a url");
    ASSERT_FALSE(invalid.ok());
    EXPECT_FALSE(invalid.error().message.empty());
}

TEST_F(TransportTest, ABackEndThatNeverAnswersTimesOut) {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    server.server().Post("/hang", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return released; });
        res.set_content("late", "text/plain");
    });
    server.start();
    auto t = transport({.connect_timeout = 1s, .total_timeout = 200ms, .ca_pem = {}});
    auto answer = post(*t, server.url("/hang"));
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();
    ASSERT_FALSE(answer.ok());
    EXPECT_NE(answer.error().message.find("timed out"), std::string::npos)
        << answer.error().message;
}

TEST_F(TransportTest, BodyCutShortIsAFailureThatKeepsTheStatus) {
    server.server().Post("/cut", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content_provider(100, "text/plain",
                                 [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;  // drops the connection
                                     sink.write("0123456789", 10);
                                     return true;
                                 });
    });
    server.start();
    auto t = transport();
    auto answer = post(*t, server.url("/cut"));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().status, std::optional<std::uint16_t>(500));
}

TEST_F(TransportTest, RequestsRunSideBySideOverOneConnectionCache) {
    constexpr int kRequests = 8;
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    std::set<int> client_ports;
    server.server().Post("/gather", [&](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex);
        ++arrived;
        cv.notify_all();
        // Every request is answered only once all are in flight together.
        const bool all = cv.wait_for(lock, 10s, [&] { return arrived >= kRequests; });
        res.set_content(all ? "together" : "alone", "text/plain");
        client_ports.insert(req.remote_port);
    });
    server.server().Post("/again", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        res.set_content(client_ports.count(req.remote_port) ? "reused" : "new", "text/plain");
    });
    server.start();
    auto t = transport();

    std::vector<std::future<HttpResult>> answers;
    for (int i = 0; i < kRequests; ++i) {
        answers.push_back(boost::asio::co_spawn(rt.executor(), t->post(server.url("/gather"), "x"),
                                                boost::asio::use_future));
    }
    for (auto& answer : answers) {
        auto result = answer.get();
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(result->body, "together");
    }
    auto again = post(*t, server.url("/again"));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->body, "reused");
}

TEST_F(TransportTest, TrustsOnlyTheConfiguredRootsAndChecksTheHostName) {
    struct Case {
        const char* name;
        const char* subject_alt_name;
        bool trust_it;
        bool succeeds;
    };
    const Case cases[] = {
        {"self-signed, built-in roots", "IP:127.0.0.1", false, false},
        {"self-signed, given as root", "IP:127.0.0.1", true, true},
        {"trusted, other host name", "DNS:elsewhere.example", true, false},
    };
    for (const auto& c : cases) {
        auto cert = test::make_self_signed(c.subject_alt_name);
        test::LoopbackServer tls(
            std::make_unique<httplib::SSLServer>(cert.cert.get(), cert.key.get()));
        tls.server().Post("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("secure", "text/plain");
        });
        tls.start();
        auto t = transport({.connect_timeout = 15s,
                            .total_timeout = 30s,
                            .ca_pem = c.trust_it ? cert.cert_pem : std::string()});
        auto answer = post(*t, tls.url("/hello"));
        EXPECT_EQ(answer.ok(), c.succeeds) << c.name;
        if (answer.ok()) {
            EXPECT_EQ(answer->body, "secure");
        }
    }
}

TEST_F(TransportTest, TakesTheProxyFromTheEnvironment) {
    std::string proxied_target;
    std::string proxied_host;
    server.server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
        proxied_target = req.target;
        proxied_host = req.get_header_value("Host");
        res.set_content("via proxy", "text/plain");
    });
    server.start();
    auto t = transport();
    setenv("http_proxy", server.url().c_str(), 1);
    auto answer = post(*t, "http://backend.quellmar.invalid/v1/app-config", "{}");
    unsetenv("http_proxy");
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->body, "via proxy");
    EXPECT_EQ(proxied_host, "backend.quellmar.invalid");
}

// Posts the one request of a route that holds it: in flight once this returns.
std::future<HttpResult> post_held(runtime::Runtime& rt, HttpTransport& t,
                                  test::LoopbackServer& server, test::HeldRoute& route) {
    auto pending = boost::asio::co_spawn(rt.executor(), t.post(server.url("/hang"), ""),
                                         boost::asio::use_future);
    EXPECT_TRUE(route.wait_for_requests(1));
    return pending;
}

TEST_F(TransportTest, DestroyingTheTransportCompletesRequestsInFlight) {
    test::HeldRoute route(server, "/hang");
    server.start();
    auto t = transport();
    auto pending = post_held(rt, *t, server, route);
    t.reset();
    auto result = pending.get();
    route.release();
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().message.empty());
}

TEST_F(TransportTest, AfterShutdownRequestsInFlightAndLaterOnesFailAtOnce) {
    test::HeldRoute route(server, "/hang");
    server.start();
    auto t = transport();
    auto pending = post_held(rt, *t, server, route);
    t->shutdown();
    auto result = pending.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "the HTTP client was shut down");

    auto later = post(*t, server.url("/hang"));
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().message, "the HTTP client was shut down");
    EXPECT_EQ(route.requests(), 1);
    t->shutdown();
    route.release();
}

}  // namespace
}  // namespace qm::backend
