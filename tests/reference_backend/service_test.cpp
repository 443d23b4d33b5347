#include "service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ogg_probe.hpp"
#include "support/loopback_server.hpp"

namespace qm::test {
namespace {

using nlohmann::json;

constexpr const char* kSentence = "Merhaba, bugün hava çok güzel; birlikte parka gidelim mi?";

std::string speech_body(const std::string& text, double stability) {
    return json{{"text", text}, {"stability", stability}}.dump();
}

// The reference back-end served in-process on a loopback port.
struct Service {
    explicit Service(backend_service::ServiceOptions options = {}) {
        backend_service::install_routes(server.server(), std::move(options));
        server.start();
    }
    int port() const { return server.port(); }
    // A client of its own; it waits for an answer as long as only a hang takes, however
    // slowly a busy machine synthesises.
    std::unique_ptr<httplib::Client> client() const {
        auto own = std::make_unique<httplib::Client>("127.0.0.1", port());
        own->set_read_timeout(60, 0);
        own->set_write_timeout(60, 0);
        return own;
    }
    LoopbackServer server;
};

struct ServiceTest : ::testing::Test {
    Service service;
    std::unique_ptr<httplib::Client> client = service.client();

    httplib::Result post(const std::string& path, const std::string& body) {
        return client->Post(path.c_str(), body, "application/json");
    }

    OggOpusInfo speak(const std::string& text, double stability) {
        auto res = post("/v1/ai/speech", speech_body(text, stability));
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, 200) << res->body;
        auto info = probe_ogg_opus(res->body);
        EXPECT_TRUE(info) << (info ? "" : info.error());
        return info ? *info : OggOpusInfo{};
    }
};

TEST_F(ServiceTest, SpeechIsOggOpusWhoseSizeTracksItsLength) {
    auto res = post("/v1/ai/speech", speech_body(kSentence, 0.5));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "audio/ogg");
    ASSERT_EQ(res->body.compare(0, 4, "OggS"), 0);
    EXPECT_NE(res->body.find("OpusHead"), std::string::npos);

    auto info = probe_ogg_opus(res->body);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->channels, 1);
    EXPECT_GT(info->seconds, 2.0) << "a whole sentence lasts seconds";
    EXPECT_GT(info->rms, 300) << "the clip is audible speech, not silence";
    // The application estimates bytes × 8 / 32000; at a constant 32 kbit/s only the
    // container's overhead separates the two.
    const double estimate = static_cast<double>(res->body.size()) * 8 / 32000;
    EXPECT_NEAR(estimate, info->seconds, 0.1 * info->seconds);
}

TEST_F(ServiceTest, EmotionTagsAreNotSpoken) {
    const double plain = speak("Merhaba dünya", 0.5).seconds;
    const double tagged = speak("[happy] Merhaba [gülerek] dünya [sad]", 0.5).seconds;
    const double read_out = speak("happy Merhaba gülerek dünya sad", 0.5).seconds;
    EXPECT_NEAR(tagged, plain, 0.1 * plain);
    EXPECT_GT(read_out, 1.5 * plain) << "guards the comparison: spoken tag words take time";
}

TEST_F(ServiceTest, StabilityChangesTheDelivery) {
    // A lively delivery is quicker than a calm one.
    const double calm = speak(kSentence, 1.0).seconds;
    const double lively = speak(kSentence, 0.0).seconds;
    EXPECT_LT(lively, 0.95 * calm);
}

TEST_F(ServiceTest, BadRequestsAreRefusedWithADetail) {
    struct Case {
        const char* name;
        std::string body;
        int status;
        const char* detail_part;
    };
    const std::vector<Case> cases = {
        {"not JSON", "{\"text\":", 400, "not valid JSON"},
        {"empty body", "", 400, "not valid JSON"},
        {"array", "[\"metin\", 0.5]", 422, "JSON object"},
        {"no text", R"({"stability":0.5})", 422, "text"},
        {"text not a string", R"({"text":5,"stability":0.5})", 422, "text"},
        {"no stability", R"({"text":"merhaba"})", 422, "stability"},
        {"stability a string", R"({"text":"merhaba","stability":"0.5"})", 422, "stability"},
        {"stability above 1", R"({"text":"merhaba","stability":1.5})", 422, "stability"},
        {"stability below 0", R"({"text":"merhaba","stability":-0.1})", 422, "stability"},
        {"only blanks", R"({"text":"  \n ","stability":0.5})", 422, "nothing to speak"},
        {"only tags", R"({"text":"[happy] [sad]","stability":0.5})", 422, "nothing to speak"},
        {"text over 5000 bytes", speech_body(std::string(5001, 'a'), 0.5), 422, "5000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = post("/v1/ai/speech", c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        auto body = json::parse(res->body, nullptr, false);
        ASSERT_TRUE(body.is_object() && body.contains("detail")) << res->body;
        EXPECT_NE(body["detail"].get<std::string>().find(c.detail_part), std::string::npos)
            << res->body;
    }
}

TEST_F(ServiceTest, LibraryMadeFailuresCarryADetailToo) {
    auto oversized = post("/v1/ai/speech", speech_body(std::string(70 * 1024, 'a'), 0.5));
    ASSERT_TRUE(oversized);
    EXPECT_EQ(oversized->status, 413);
    EXPECT_TRUE(json::parse(oversized->body, nullptr, false).contains("detail")) << oversized->body;

    auto unknown = post("/v1/ai/voice", "{}");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_TRUE(json::parse(unknown->body, nullptr, false).contains("detail")) << unknown->body;
}

TEST_F(ServiceTest, WithoutCredentialsAppConfigNamesTheMissingSetting) {
    auto res = post("/v1/app-config", "{}");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_NE(json::parse(res->body).at("detail").get<std::string>().find("telegram-ayar-yok"),
              std::string::npos);
}

TEST(ServiceCredentials, AppConfigHandsOutTheConfiguredCredentials) {
    backend_service::ServiceOptions options;
    options.telegram = backend_service::TelegramCredentials{2147483647, "0123456789abcdef"};
    Service service(options);
    auto res = service.client()->Post("/v1/app-config", "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"api_id":2147483647,"api_hash":"0123456789abcdef"})");
}

TEST_F(ServiceTest, ConcurrentRequestsAreAllAnswered) {
    constexpr int kCallers = 8;
    std::vector<std::string> bodies(kCallers);
    std::vector<int> statuses(kCallers, 0);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            auto res = service.client()->Post(
                "/v1/ai/speech",
                speech_body("Sıra numarası " + std::to_string(i), i % 2 ? 0.0 : 1.0),
                "application/json");
            if (!res) return;
            statuses[i] = res->status;
            bodies[i] = res->body;
        });
    }
    for (auto& t : callers) t.join();
    for (int i = 0; i < kCallers; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(statuses[i], 200);
        auto info = probe_ogg_opus(bodies[i]);
        EXPECT_TRUE(info && info->seconds > 0.5) << (info ? "" : info.error());
    }
}

}  // namespace
}  // namespace qm::test
