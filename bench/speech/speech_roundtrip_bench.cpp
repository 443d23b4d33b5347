// Speech round trips (generate_speech, then fetch_audio_base64 of the new clip) through
// the dispatcher against the reference back-end on loopback, with 8 callers at once;
// and, for scale, the back-end's own synthesis and encoding of the same sentence.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "app/dispatcher.hpp"
#include "ogg_opus.hpp"
#include "service.hpp"
#include "speech_text.hpp"
#include "synthesizer.hpp"

namespace {

using nlohmann::ordered_json;

constexpr const char* kSentence = "Merhaba, bugün hava çok güzel; birlikte parka gidelim mi?";
constexpr int kCallers = 8;

// Counts the round trips of one batch down to zero.
class Batch {
  public:
    explicit Batch(int size) : left_(size) {}
    void done(bool ok) {
        std::lock_guard lock(mutex_);
        if (!ok) failed_ = true;
        if (--left_ == 0) finished_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return left_ == 0; });
        return !failed_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable finished_;
    int left_;
    bool failed_ = false;
};

// One caller's round trip: the answer to generate_speech dispatches the fetch of its clip.
class RoundTrip final : public qm::runtime::Responder,
                        public std::enable_shared_from_this<RoundTrip> {
  public:
    RoundTrip(qm::app::Dispatcher& dispatcher, Batch& batch)
        : dispatcher_(dispatcher), batch_(batch) {}

    void start() {
        dispatcher_.dispatch_command({"generate_speech",
                                      {{"text", kSentence}, {"mode", "balanced"}},
                                      shared_from_this(),
                                      nullptr});
    }
    void resolve(ordered_json value) override {
        if (fetched_) {
            batch_.done(value.is_string() && !value.get_ref<const std::string&>().empty());
            return;
        }
        fetched_ = true;
        dispatcher_.dispatch_command(
            {"fetch_audio_base64", {{"id", value.at("id")}}, shared_from_this(), nullptr});
    }
    void reject(ordered_json) override { batch_.done(false); }

  private:
    qm::app::Dispatcher& dispatcher_;
    Batch& batch_;
    bool fetched_ = false;
};

void BM_SpeechRoundTripThroughDispatcher(benchmark::State& state) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    httplib::Server server;
    qm::backend_service::install_routes(server, {});
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();

    {
        qm::runtime::Runtime rt;
        qm::app::Dispatcher dispatcher(
            rt,
            std::make_shared<qm::app::AppState>(
                qm::backend::build_api_client("http://127.0.0.1:" + std::to_string(port)).value()));

        for (auto _ : state) {
            Batch batch(kCallers);
            for (int i = 0; i < kCallers; ++i) {
                std::make_shared<RoundTrip>(dispatcher, batch)->start();
            }
            if (!batch.wait()) {
                state.SkipWithError("a round trip failed");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * kCallers);
        state.counters["round_trips_per_s"] = benchmark::Counter(
            static_cast<double>(state.iterations() * kCallers), benchmark::Counter::kIsRate);
    }
    server.stop();
    serving.join();
}
BENCHMARK(BM_SpeechRoundTripThroughDispatcher)
    ->UseRealTime()
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

// What one clip costs the back-end, on one thread: synthesis, then encoding.
void BM_BackEndSynthesisAndEncoding(benchmark::State& state) {
    auto synthesizer = qm::backend_service::Synthesizer::instance();
    if (!synthesizer) {
        state.SkipWithError(synthesizer.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto pcm = (*synthesizer)->speak(kSentence, qm::backend_service::delivery_for(0.5));
        auto ogg = qm::backend_service::encode_ogg_opus(pcm->samples, pcm->sample_rate);
        benchmark::DoNotOptimize(ogg);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BackEndSynthesisAndEncoding)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
