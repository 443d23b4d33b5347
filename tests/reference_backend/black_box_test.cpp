// The road from text to a playable clip, with nothing but the shipped programs: a
// running quellmar-backend, and qm-invoke driving the application's dispatcher.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "ogg_probe.hpp"
#include "util/base64.hpp"

namespace qm::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// How long a step may take: only a hang takes this long, even for a sanitizer build on a
// small busy machine, where the whole road takes many seconds.
constexpr auto kHang = 60s;

TEST(BlackBox, GeneratedSpeechFetchesAsOggOpusAsLongAsAnnounced) {
    ChildProcess backend(QM_BACKEND_PATH, {"--port", "0"});
    ASSERT_TRUE(backend.started());
    // "quellmar-backend: listening on http://127.0.0.1:<port> …"
    const auto banner = backend.read_stderr_line(kHang);
    ASSERT_TRUE(banner);
    const auto at = banner->find("http://");
    ASSERT_NE(at, std::string::npos) << *banner;
    const std::string url = banner->substr(at, banner->find(' ', at) - at);

    const auto config =
        std::filesystem::temp_directory_path() / ("qm-black-box-" + std::to_string(::getpid()));
    ChildProcess invoke(QM_INVOKE_PATH, {},
                        {"QM_BACKEND_URL=" + url, "XDG_CONFIG_HOME=" + config.string(),
                         "http_proxy=", "HTTP_PROXY=", "all_proxy=", "ALL_PROXY="});
    ASSERT_TRUE(invoke.started());

    const json generate = {
        {"id", 1},
        {"cmd", "generate_speech"},
        {"args",
         {{"text", "  Merhaba, bugün hava çok güzel; birlikte parka gidelim mi?\n"},
          {"mode", "balanced"}}}};
    ASSERT_TRUE(invoke.write(generate.dump() + "\n"));
    const auto generated_line = invoke.read_stdout_line(kHang);
    ASSERT_TRUE(generated_line);
    const json generated = json::parse(*generated_line);
    ASSERT_TRUE(generated.contains("ok")) << *generated_line;
    const std::string id = generated["ok"].at("id");
    const std::int64_t announced = generated["ok"].at("durationSecs");

    const json fetch = {{"id", 2}, {"cmd", "fetch_audio_base64"}, {"args", {{"id", id}}}};
    ASSERT_TRUE(invoke.write(fetch.dump() + "\n"));
    invoke.close_stdin();
    const auto fetched_line = invoke.read_stdout_line(kHang);
    ASSERT_TRUE(fetched_line);
    const json fetched = json::parse(*fetched_line);
    ASSERT_TRUE(fetched.contains("ok")) << *fetched_line;
    EXPECT_EQ(invoke.wait(), 0);

    auto audio = util::base64_decode(fetched["ok"].get<std::string>());
    ASSERT_TRUE(audio) << audio.error();
    const std::string bytes(audio->begin(), audio->end());
    ASSERT_EQ(bytes.substr(0, 4), "OggS");
    auto info = probe_ogg_opus(bytes);
    ASSERT_TRUE(info) << info.error();
    EXPECT_GT(info->rms, 300) << "speech, not silence";
    EXPECT_NEAR(static_cast<double>(announced), info->seconds, 0.25 * info->seconds)
        << "announced " << announced << " s, the clip lasts " << info->seconds << " s";

    backend.signal(SIGTERM);
    const int status = backend.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "stops cleanly on SIGTERM";
    std::filesystem::remove_all(config);
}

}  // namespace
}  // namespace qm::test
