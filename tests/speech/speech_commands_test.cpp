// generate_speech and fetch_audio_base64 through the dispatcher, against a back-end on
// loopback that answers clips of a chosen size.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "support/command_answer.hpp"
#include "support/loopback_server.hpp"
#include "util/base64.hpp"

namespace qm::speech {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

using qm::test::Answer;
using qm::test::PromiseResponder;

// Clips of the requested size; the bytes vary so that a mix-up of clips shows.
std::string clip_of(std::size_t size, char seed) {
    std::string clip(size, '\0');
    for (std::size_t i = 0; i < size; ++i) clip[i] = static_cast<char>(seed + i * 7);
    return clip;
}

struct SpeechCommandsTest : ::testing::Test {
    SpeechCommandsTest() {
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
            unsetenv(name);
        }
        server.server().set_keep_alive_max_count(1);
        server.server().set_tcp_nodelay(true);
        server.server().Post(
            "/v1/ai/speech", [this](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(mutex);
                sent.push_back(json::parse(req.body));
                res.status = status;
                res.set_content(clip_of(clip_size, static_cast<char>(sent.size())), "audio/ogg");
            });
        server.start();
        state = std::make_shared<app::AppState>(
            backend::build_api_client(server.url(), {.connect_timeout = test::kHangLimit,
                                                     .total_timeout = test::kHangLimit,
                                                     .ca_pem = {}})
                .value());
        dispatcher = std::make_unique<app::Dispatcher>(rt, state);
    }
    // The HTTP transport's thread ends first, then the workers, before anything the
    // commands use goes: what a command still holds then goes with the runtime.
    ~SpeechCommandsTest() override {
        if (state) state->api.transport->shutdown();
        rt.shutdown();
    }

    Answer call(const std::string& name, const json& args) {
        auto responder = std::make_shared<PromiseResponder>();
        auto answer = responder->answer();
        EXPECT_TRUE(dispatcher->dispatch_command({name, args, responder, nullptr}));
        return test::wait_for_answer(answer);
    }
    Answer generate(const std::string& text, const std::string& mode = "balanced") {
        return call("generate_speech", {{"text", text}, {"mode", mode}});
    }
    Answer fetch(const std::string& id) { return call("fetch_audio_base64", {{"id", id}}); }

    std::size_t requests() {
        std::lock_guard lock(mutex);
        return sent.size();
    }
    json last_sent() {
        std::lock_guard lock(mutex);
        return sent.empty() ? json() : sent.back();
    }
    std::size_t stored_clips() {
        std::promise<std::size_t> size;
        rt.spawn([](app::AppState& s, std::promise<std::size_t>& out) -> runtime::Task<void> {
            std::size_t count = 0;
            {
                auto clips = co_await s.clips.lock();
                count = clips->size();
            }
            // Only once the lock is released may the test go on and tear the state down.
            out.set_value(count);
        }(*state, size));
        return size.get_future().get();
    }

    std::mutex mutex;
    std::vector<json> sent;
    int status = 200;
    std::size_t clip_size = 4000;
    // After what its route uses: it stops, and its threads end, before that goes.
    test::LoopbackServer server;

    runtime::Runtime rt{{.workers = 2, .blocking_threads = 1, .sleeper = nullptr}};
    std::shared_ptr<app::AppState> state;
    std::unique_ptr<app::Dispatcher> dispatcher;
};

TEST_F(SpeechCommandsTest, TextIsTrimmedAndMeasuredInBytesBeforeTheModeIsLookedAt) {
    const std::string sh = "\xC5\x9F";  // "ş", two bytes
    auto repeat = [](const std::string& unit, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += unit;
        return out;
    };
    struct Case {
        std::string text;
        std::string mode;
        std::string error;  // empty: accepted
        std::string sent_text = {};
    };
    const std::vector<Case> cases = {
        {" \n\t\r ", "balanced", "TEXT_INVALID"},
        {"\u3000\u00A0\u2028", "balanced", "TEXT_INVALID"},
        {"", "Balanced", "TEXT_INVALID"},
        {"merhaba", "Balanced", "MODE_INVALID"},
        {"merhaba", "balanced ", "MODE_INVALID"},
        {"merhaba", "", "MODE_INVALID"},
        {"  " + std::string(5000, 'a') + "\n ", "balanced", "", std::string(5000, 'a')},
        {std::string(5001, 'a'), "balanced", "TEXT_INVALID"},
        {repeat(sh, 2500), "balanced", "", repeat(sh, 2500)},
        {repeat(sh, 2501), "balanced", "TEXT_INVALID"},
        {"\u3000[happy] merhaba\u00A0", "balanced", "", "[happy] merhaba"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20) + " / " + c.mode);
        const std::size_t before = requests();
        auto answer = generate(c.text, c.mode);
        if (!c.error.empty()) {
            EXPECT_EQ(answer.value.dump(),
                      ordered_json({{"code", c.error}, {"detail", c.error}}).dump());
            EXPECT_EQ(requests(), before) << "refused without asking the back-end";
            continue;
        }
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        EXPECT_EQ(last_sent().at("text"), c.sent_text);
    }
}

TEST_F(SpeechCommandsTest, EachModeSendsItsStability) {
    for (const auto& [mode, stability] : std::vector<std::pair<std::string, double>>{
             {"consistent", 1.0}, {"balanced", 0.5}, {"creative", 0.0}}) {
        ASSERT_TRUE(generate("merhaba", mode).ok);
        EXPECT_EQ(last_sent().at("stability"), stability) << mode;
    }
}

TEST_F(SpeechCommandsTest, DurationFollowsTheClipSize) {
    const std::vector<std::pair<std::size_t, std::int64_t>> table = {
        {1, 1}, {5999, 1}, {6000, 2}, {9999, 2}, {10000, 3}, {14000, 4}, {400000, 100}};
    for (const auto& [size, seconds] : table) {
        clip_size = size;
        auto answer = generate("merhaba");
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        EXPECT_EQ(answer.value.at("durationSecs"), seconds) << size << " bytes";
        EXPECT_EQ(answer.value.begin().key(), "id") << "id comes first";
    }
}

TEST_F(SpeechCommandsTest, FailuresStoreNothing) {
    clip_size = 0;
    EXPECT_EQ(generate("merhaba").code(), "AUDIO_EMPTY");
    clip_size = 100;
    status = 429;
    EXPECT_EQ(generate("merhaba").code(), "RATE_LIMITED");
    status = 200;
    server.stop();
    EXPECT_EQ(generate("merhaba").code(), "NETWORK");
    EXPECT_EQ(stored_clips(), 0u);
}

TEST_F(SpeechCommandsTest, EverySynthesisIsANewClipFetchableByItsExactId) {
    auto first = generate("aynı metin");
    auto second = generate("aynı metin");
    ASSERT_TRUE(first.ok && second.ok);
    const std::string id1 = first.value.at("id");
    const std::string id2 = second.value.at("id");
    EXPECT_NE(id1, id2);
    for (const auto& id : {id1, id2}) {
        EXPECT_EQ(id.size(), 26u);
        EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos);
    }

    auto audio1 = fetch(id1);
    ASSERT_TRUE(audio1.ok) << audio1.value.dump();
    EXPECT_EQ(audio1.value, util::base64_encode(clip_of(clip_size, 1)));
    EXPECT_EQ(fetch(id1).value, audio1.value) << "fetching keeps the clip";
    EXPECT_EQ(fetch(id2).value, util::base64_encode(clip_of(clip_size, 2)));

    std::string lower = id1;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const auto& unknown : {lower, std::string("01ARZ3NDEKTSV4RRFFQ69G5FAV"), std::string()}) {
        EXPECT_EQ(fetch(unknown).value.dump(),
                  R"({"code":"CLIP_NOT_FOUND","detail":"CLIP_NOT_FOUND"})");
    }
}

TEST_F(SpeechCommandsTest, SynthesesAtOnceEachGetTheirOwnClip) {
    std::vector<std::future<Answer>> answers;
    std::vector<std::shared_ptr<PromiseResponder>> responders;
    for (int i = 0; i < 8; ++i) {
        auto responder = std::make_shared<PromiseResponder>();
        answers.push_back(responder->answer());
        ASSERT_TRUE(dispatcher->dispatch_command(
            {"generate_speech",
             {{"text", "metin " + std::to_string(i)}, {"mode", "creative"}},
             responder,
             nullptr}));
    }
    std::set<std::string> ids;
    for (auto& answer : answers) {
        auto a = test::wait_for_answer(answer);
        ASSERT_TRUE(a.ok) << a.value.dump();
        ids.insert(a.value.at("id").get<std::string>());
    }
    EXPECT_EQ(ids.size(), 8u);
    EXPECT_EQ(stored_clips(), 8u);
}

}  // namespace
}  // namespace qm::speech
