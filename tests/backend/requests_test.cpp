// The back-end client against a scripted back-end on loopback: what goes over the wire,
// how answers become results and errors, and the credentials cache.

#include "backend/requests.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>

#include "runtime/run_task.hpp"
#include "support/handler_gate.hpp"
#include "support/loopback_server.hpp"
#include "support/request_log.hpp"
#include "support/self_signed.hpp"

namespace qm::backend {
namespace {

using namespace std::chrono_literals;

struct Reply {
    int status = 200;
    std::string body;
    // Announce the body but drop the connection after its first bytes.
    bool cut = false;
    std::string location = {};
};

// A back-end that answers every POST with the reply set by the test and records what
// it was sent.
class ScriptedBackend {
  public:
    explicit ScriptedBackend(
        std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : server_(std::move(server)) {
        server_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            seen_.add(req);
            Reply reply;
            std::function<Reply()> script;
            {
                std::lock_guard lock(mutex_);
                reply = reply_;
                script = script_;
            }
            if (script) reply = script();
            res.status = reply.status;
            if (!reply.location.empty()) res.set_header("Location", reply.location);
            if (!reply.cut) {
                res.set_content(reply.body, "application/json");
                return;
            }
            res.set_content_provider(
                reply.body.size() + 100, "application/json",
                [body = reply.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset > 0) return false;
                    sink.write(body.data(), body.size());
                    return true;
                });
        });
        // One request per connection: stopping the server then never waits for an idle
        // kept-alive connection to time out.
        server_.server().set_keep_alive_max_count(1);
        server_.server().set_tcp_nodelay(true);
        server_.start();
    }

    void reply(Reply r) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(r);
    }
    // Replies computed per request (on the server's threads) instead of a fixed one.
    void reply_with(std::function<Reply()> script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    std::vector<test::RequestLog::Entry> seen() { return seen_.entries(); }
    std::string url() const { return server_.url(); }
    httplib::Server& server() { return server_.server(); }
    void stop() { server_.stop(); }

  private:
    std::mutex mutex_;
    Reply reply_;
    std::function<Reply()> script_;
    test::RequestLog seen_;
    // Last: it stops, and its threads end, before what they use goes.
    test::LoopbackServer server_;
};

struct RequestsTest : ::testing::Test {
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            unsetenv(name);
        }
    }

    ApiClient client(const std::string& base_url) {
        auto built = build_api_client(base_url,
                                      {.connect_timeout = 10s, .total_timeout = 20s, .ca_pem = {}});
        EXPECT_TRUE(built);
        return std::move(built).value();
    }

    app::AppResult<std::string> speech(const std::string& text = "merhaba", float s = 0.5f) {
        return test::run_task(rt, request_speech(api, text, s));
    }
    app::AppResult<TelegramConfig> credentials() { return credentials(cache); }
    app::AppResult<TelegramConfig> credentials(TelegramConfigCache& c) {
        return test::run_task(rt, get_telegram_config(api, c));
    }

    runtime::Runtime rt{{.workers = 2, .blocking_threads = 1, .sleeper = nullptr}};
    ScriptedBackend backend;
    ApiClient api = client(backend.url());
    TelegramConfigCache cache;
};

std::string code_of(const app::AppError& error) {
    return app::error_code(error);
}

TEST_F(RequestsTest, FailedStatusesMapToTheirCodes) {
    struct Row {
        int status;
        std::string body;
        const char* code;
    };
    const std::vector<Row> rows = {
        {400, R"({"detail":null})", "INVALID_INPUT"},
        {422, R"({"detail":[{"loc":["body","text"],"msg":"field required"}]})", "INVALID_INPUT"},
        {401, "", "UNAUTHORIZED"},
        {429, "", "RATE_LIMITED"},
        {429, R"({"detail":"yavaşla"})", "RATE_LIMITED"},
        {429, R"({"detail":{"reason":"GUNLUK-LIMIT","reset":"00:00"}})", "DAILY_LIMIT"},
        {429, R"(["gunluk-limit"])", "DAILY_LIMIT"},
        {502, R"({"detail":"telegram-ayar-yok"})", "SPEECH_UNAVAILABLE"},
        {503, R"({"detail":"TELEGRAM-AYAR-YOK: ayarlanmadı"})", "NO_CREDENTIALS"},
        // Unicode lower-casing: the Kelvin sign is a capital k.
        {503, "{\"detail\":\"telegram-ayar-yo\u212A\"}", "NO_CREDENTIALS"},
        {503, R"({"extra":1,"detail":"telegram-ayar-yok"})", "NO_CREDENTIALS"},
        {503, R"({"detail":"bakımda"})", "SPEECH_UNAVAILABLE"},
        {503, "telegram-ayar-yok", "SPEECH_UNAVAILABLE"},
        {503, R"({"note":"telegram-ayar-yok"})", "SPEECH_UNAVAILABLE"},
        {503, R"({"detail":"telegram-ayar-yok","detail":"x"})", "SPEECH_UNAVAILABLE"},
        {503, R"({"detail":"telegram-ayar-yok"} x)", "SPEECH_UNAVAILABLE"},
        {503, R"(["telegram-ayar-yok",1])", "SPEECH_UNAVAILABLE"},
        {503, "\xEF\xBB\xBF{\"detail\":\"telegram-ayar-yok\"}", "SPEECH_UNAVAILABLE"},
        {404, R"({"detail":"Not Found"})", "HTTP_404"},
        {500, "Internal Server Error", "HTTP_500"},
        {418, "", "HTTP_418"},
    };
    for (const auto& row : rows) {
        backend.reply({row.status, row.body});
        auto answer = speech();
        ASSERT_FALSE(answer) << row.status << " " << row.body;
        EXPECT_EQ(answer.error().kind(), app::AppError::Kind::Api);
        EXPECT_EQ(code_of(answer.error()), row.code) << row.status << " " << row.body;
    }
}

TEST_F(RequestsTest, AnUnreadableBodyIsANetworkFailureExceptForAFailedSpeechStatus) {
    backend.reply({503, R"({"detail":"telegram-ayar-yok"})", /*cut=*/true});
    auto spoken = speech();
    ASSERT_FALSE(spoken);
    EXPECT_EQ(code_of(spoken.error()), "SPEECH_UNAVAILABLE") << "mapped with an empty body";

    auto fetched = credentials();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), app::AppError::Kind::Network);

    backend.reply({200, "OggS....", /*cut=*/true});
    spoken = speech();
    ASSERT_FALSE(spoken);
    EXPECT_EQ(spoken.error().kind(), app::AppError::Kind::Network);
    EXPECT_FALSE(spoken.error().text().empty()) << "keeps the client's description";
}

TEST_F(RequestsTest, SpeechAnswersTheBytesAsReceivedEvenNone) {
    const std::string audio("OggS\0\xff\x01 binary", 14);
    backend.reply({200, audio});
    auto answer = speech();
    ASSERT_TRUE(answer) << app::debug(answer.error());
    EXPECT_EQ(*answer, audio);

    backend.reply({204, ""});
    answer = speech();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->empty());
}

TEST_F(RequestsTest, RequestsCarryExactBodiesAndHeaders) {
    backend.reply({200, "x"});
    const std::string text = "Merhaba \"dünya\"\\\n\x01/";
    const std::string quoted = R"("Merhaba \"dünya\"\\\n\u0001/")";
    for (const auto& [stability, written] :
         std::vector<std::pair<float, std::string>>{{1.0f, "1.0"}, {0.5f, "0.5"}, {0.0f, "0.0"}}) {
        ASSERT_TRUE(speech(text, stability));
        EXPECT_EQ(backend.seen().back().body,
                  R"({"text":)" + quoted + R"(,"stability":)" + written + "}");
    }
    backend.reply({200, R"({"api_id":1,"api_hash":"h"})"});
    ASSERT_TRUE(credentials());

    const auto seen = backend.seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].path, "/v1/ai/speech");
    EXPECT_EQ(seen[3].path, "/v1/app-config");
    EXPECT_EQ(seen[3].body, "{}");
    for (const auto& request : seen) {
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"User-Agent", "QuellmarPC"},
                 {"Accept", "*/*"},
                 {"Content-Type", "application/json"}}) {
            ASSERT_EQ(request.headers.count(name), 1u) << name;
            EXPECT_EQ(request.headers.find(name)->second, value);
        }
    }
}

TEST_F(RequestsTest, TheBaseAddressIsAPlainPrefix) {
    backend.reply({200, "x"});
    api = client(backend.url() + "/api/tr");
    ASSERT_TRUE(speech());
    EXPECT_EQ(backend.seen().back().path, "/api/tr/v1/ai/speech");
}

TEST_F(RequestsTest, ARedirectThatCannotBeFollowedIsANetworkFailure) {
    // The back-end redirects to itself for ever; the client gives up after ten hops.
    backend.reply({307, "moved", false, "/v1/ai/speech"});
    auto spoken = speech();
    ASSERT_FALSE(spoken);
    EXPECT_EQ(spoken.error().kind(), app::AppError::Kind::Network) << app::debug(spoken.error());
}

TEST_F(RequestsTest, ARedirectOffHttpsIsNeverFollowed) {
    // The back-end on https sends the client to a plain-http server, which records
    // whether anything reached it; a redirect to another https server is followed.
    const auto certificate = test::make_self_signed("IP:127.0.0.1");
    auto tls = [&] {
        return std::make_unique<httplib::SSLServer>(certificate.cert.get(), certificate.key.get());
    };
    ScriptedBackend secure(tls());
    ScriptedBackend moved(tls());
    auto built = build_api_client(
        secure.url(),
        {.connect_timeout = 10s, .total_timeout = 20s, .ca_pem = certificate.cert_pem});
    ASSERT_TRUE(built);
    api = std::move(built).value();
    backend.reply({200, R"({"api_id":1,"api_hash":"in clear text"})"});
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        secure.reply({status, "", false, backend.url() + "/v1/ai/speech"});
        auto spoken = speech("gizli metin");
        ASSERT_FALSE(spoken);
        EXPECT_EQ(spoken.error().kind(), app::AppError::Kind::Network);
        auto fetched = credentials();
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error().kind(), app::AppError::Kind::Network);
    }
    EXPECT_TRUE(backend.seen().empty()) << "a request went out in clear text";
    EXPECT_EQ(secure.seen().size(), 10u);

    moved.reply({200, "OggS"});
    secure.reply({307, "", false, moved.url() + "/v1/ai/speech"});
    auto spoken = speech();
    ASSERT_TRUE(spoken) << app::debug(spoken.error());
    EXPECT_EQ(*spoken, "OggS");
    ASSERT_EQ(moved.seen().size(), 1u);
    EXPECT_EQ(moved.seen()[0].body, R"({"text":"merhaba","stability":0.5})");
}

TEST_F(RequestsTest, AnUnreachableBackEndIsANetworkFailure) {
    const test::ClosedPort closed;
    api = client("http://127.0.0.1:" + std::to_string(closed.port()));
    auto spoken = speech();
    ASSERT_FALSE(spoken);
    EXPECT_EQ(to_error_record(spoken.error()).dump(), R"({"code":"NETWORK","detail":"NETWORK"})");
    auto fetched = credentials();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), app::AppError::Kind::Network);
}

TEST_F(RequestsTest, CredentialsAreReadInBothFormsOrNamedAsUndecodable) {
    struct Case {
        std::string body;
        std::optional<TelegramConfig> config;
        std::string decode_error;
    };
    const std::vector<Case> cases = {
        {R"({"api_hash":"abc","api_id":42})", TelegramConfig{42, "abc"}, ""},
        {R"( [42, "abc"] )", TelegramConfig{42, "abc"}, ""},
        {R"({"api_id":"42","api_hash":"abc"})", std::nullopt,
         R"(DECODE:invalid type: string "42", expected i32 at line 1 column 14)"},
        {R"({"api_id":123456789})", std::nullopt,
         "DECODE:missing field `api_hash` at line 1 column 20"},
        {"5", std::nullopt,
         "DECODE:invalid type: integer `5`, expected struct TelegramConfig at line 1 column 1"},
    };
    for (const auto& c : cases) {
        backend.reply({200, c.body});
        TelegramConfigCache empty;
        auto fetched = credentials(empty);
        if (c.config) {
            ASSERT_TRUE(fetched) << c.body << ": " << app::debug(fetched.error());
            EXPECT_EQ(*fetched, *c.config);
            continue;
        }
        ASSERT_FALSE(fetched) << c.body;
        EXPECT_EQ(to_error_record(fetched.error()).dump(),
                  nlohmann::ordered_json({{"code", "UNKNOWN"}, {"detail", c.decode_error}}).dump());
    }
    backend.reply({503, R"({"detail":"Telegram-Ayar-Yok"})"});
    auto missing = credentials();
    ASSERT_FALSE(missing);
    EXPECT_EQ(code_of(missing.error()), "NO_CREDENTIALS");
}

TEST_F(RequestsTest, CredentialsAreFetchedUntilOneFetchSucceedsThenNeverAgain) {
    backend.reply({503, R"({"detail":"telegram-ayar-yok"})"});
    ASSERT_FALSE(credentials());
    backend.reply({200, R"({"api_id":7,"api_hash":"h"})"});
    ASSERT_TRUE(credentials());
    EXPECT_EQ(backend.seen().size(), 2u) << "a failed fetch leaves the cache empty";

    backend.stop();
    for (int i = 0; i < 2; ++i) {
        auto cached = credentials();
        ASSERT_TRUE(cached) << app::debug(cached.error());
        EXPECT_EQ(*cached, (TelegramConfig{7, "h"}));
    }
    EXPECT_EQ(backend.seen().size(), 2u);
}

TEST_F(RequestsTest, TwoFirstCallsAtOnceBothFetchAndEachAnswersItsOwn) {
    // Each request is held until both have arrived, which can only happen when neither
    // call holds the cache's lock across its request.
    test::HandlerGate gate;
    backend.reply_with([waiter = gate.waiter()]() -> Reply {
        const auto mine = waiter.pass(2);
        return {200, R"({"api_id":)" + std::to_string(mine.value_or(0)) + R"(,"api_hash":"h"})"};
    });
    auto first = boost::asio::co_spawn(rt.executor(), get_telegram_config(api, cache),
                                       boost::asio::use_future);
    auto second = boost::asio::co_spawn(rt.executor(), get_telegram_config(api, cache),
                                        boost::asio::use_future);
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(gate.arrivals(), 2);
    EXPECT_EQ((std::set<int>{a->api_id, b->api_id}), (std::set<int>{1, 2}));

    auto later = credentials();
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->api_id == 1 || later->api_id == 2);
    EXPECT_EQ(backend.seen().size(), 2u) << "the cache is filled";
}

}  // namespace
}  // namespace qm::backend
