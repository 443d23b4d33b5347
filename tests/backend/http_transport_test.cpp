#include "backend/http_transport.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <future>
#include <set>

#include "runtime/run_task.hpp"
#include "support/handler_gate.hpp"
#include "support/hang_limit.hpp"
#include "support/loopback_server.hpp"
#include "support/request_log.hpp"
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
    // Filled by the routes that record; it outlives the server's threads.
    test::RequestLog seen;
    test::LoopbackServer server;
};

TEST_F(TransportTest, SendsTheDefaultHeadersAndTheCallersOwn) {
    server.server().Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
        seen.add(req);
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
    ASSERT_EQ(seen.entries().size(), 1u);
    const auto sent = seen.entries().back();
    EXPECT_EQ(sent.body, R"({"text":"ş"})");
    EXPECT_EQ(sent.headers.count("User-Agent"), 1u);
    EXPECT_EQ(sent.headers.find("User-Agent")->second, "QuellmarPC");
    EXPECT_EQ(sent.headers.count("Accept"), 1u);
    EXPECT_EQ(sent.headers.find("Accept")->second, "*/*");
    EXPECT_EQ(sent.headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(sent.headers.find("X-Extra")->second, "1");
    EXPECT_EQ(sent.headers.count("Expect"), 0u);

    // Without a content type of the caller's the request has none at all.
    ASSERT_TRUE(post(*t, server.url("/echo"), "x").ok());
    ASSERT_EQ(seen.entries().size(), 2u);
    EXPECT_EQ(seen.entries().back().headers.count("Content-Type"), 0u);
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
    const test::ClosedPort closed;
    auto answer = post(*t, "http://127.0.0.1:" + std::to_string(closed.port()) + "/x");
    ASSERT_FALSE(answer.ok());
    EXPECT_NE(answer.error().message.find("onnect"), std::string::npos) << answer.error().message;
    EXPECT_FALSE(answer.error().status);

    auto invalid = post(*t, "not a url");
    ASSERT_FALSE(invalid.ok());
    EXPECT_FALSE(invalid.error().message.empty());
}

TEST_F(TransportTest, ABackEndThatNeverAnswersTimesOut) {
    // Its answer is held until the test is over.
    test::HandlerGate gate;
    server.server().Post("/hang",
                         [waiter = gate.waiter()](const httplib::Request&, httplib::Response& res) {
                             waiter.pass();
                             res.set_content("late", "text/plain");
                         });
    server.start();
    auto t = transport({.connect_timeout = 1s, .total_timeout = 200ms, .ca_pem = {}});
    auto answer = post(*t, server.url("/hang"));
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
    test::HandlerGate gate;
    server.server().Post("/gather", [this, waiter = gate.waiter()](const httplib::Request& req,
                                                                   httplib::Response& res) {
        seen.add(req);
        // Every request is answered only once all are in flight together.
        res.set_content(waiter.pass(kRequests) ? "together" : "alone", "text/plain");
    });
    server.server().Post(
        "/again", [this](const httplib::Request& req, httplib::Response&) { seen.add(req); });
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
    ASSERT_TRUE(post(*t, server.url("/again")).ok());
    const auto requests = seen.entries();
    ASSERT_EQ(requests.size(), kRequests + 1u);
    std::set<int> client_ports;
    for (int i = 0; i < kRequests; ++i) client_ports.insert(requests[i].remote_port);
    EXPECT_EQ(client_ports.count(requests.back().remote_port), 1u)
        << "a later request opened a new connection instead of reusing one";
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
    server.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
        seen.add(req);
        res.set_content("via proxy", "text/plain");
    });
    server.start();
    auto t = transport();
    setenv("http_proxy", server.url().c_str(), 1);
    auto answer = post(*t, "http://backend.quellmar.invalid/v1/app-config", "{}");
    unsetenv("http_proxy");
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->body, "via proxy");
    ASSERT_EQ(seen.entries().size(), 1u);
    const auto proxied = seen.entries().back();
    EXPECT_EQ(proxied.target, "http://backend.quellmar.invalid/v1/app-config");
    ASSERT_EQ(proxied.headers.count("Host"), 1u);
    EXPECT_EQ(proxied.headers.find("Host")->second, "backend.quellmar.invalid");
}

// Starts the server with a route that holds its requests until the gate opens (at the
// latest when the test is over), and posts one request there: in flight on return.
std::future<HttpResult> post_held(TransportTest& test, HttpTransport& t,
                                  const test::HandlerGate& gate) {
    test.server.server().Post(
        "/hang",
        [waiter = gate.waiter()](const httplib::Request&, httplib::Response&) { waiter.pass(); });
    test.server.start();
    auto pending = boost::asio::co_spawn(test.rt.executor(), t.post(test.server.url("/hang"), ""),
                                         boost::asio::use_future);
    EXPECT_TRUE(gate.wait_for_arrivals(1)) << "the request never reached the server";
    return pending;
}

TEST_F(TransportTest, DestroyingTheTransportCompletesRequestsInFlight) {
    test::HandlerGate gate;
    auto t = transport();
    auto pending = post_held(*this, *t, gate);
    t.reset();
    ASSERT_EQ(pending.wait_for(test::kHangLimit), std::future_status::ready)
        << "destroying the transport left the request waiting";
    auto result = pending.get();
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().message.empty());
}

TEST_F(TransportTest, AfterShutdownRequestsInFlightAndLaterOnesFailAtOnce) {
    test::HandlerGate gate;
    auto t = transport();
    auto pending = post_held(*this, *t, gate);
    t->shutdown();
    auto result = pending.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "the HTTP client was shut down");

    auto later = post(*t, server.url("/hang"));
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().message, "the HTTP client was shut down");
    EXPECT_EQ(gate.arrivals(), 1);
    t->shutdown();
}

}  // namespace
}  // namespace qm::backend
