// Costs of a command call on the native side before its body runs: the name lookup on
// the main thread, the argument decoding, and a whole call through its task.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/command_runner.hpp"
#include "app/dispatcher.hpp"

namespace {

using namespace qm;
using namespace qm::app::args;

void BM_NameLookup(benchmark::State& state) {
    const char* names[] = {"tg_history", "generate_speech", "tg_send_media_bytes",
                           "tg_status",  "TG_STATUS",       "tg_unknown_cmd",
                           "x"};
    for (auto _ : state) {
        for (const char* name : names) benchmark::DoNotOptimize(app::is_command(name));
    }
    state.SetItemsProcessed(state.iterations() * std::size(names));
}
BENCHMARK(BM_NameLookup);

runtime::Invocation send_media_bytes_call() {
    runtime::Invocation call;
    call.name = "tg_send_media_bytes";
    call.args = {{"chatId", "-1001234567890"},
                 {"dataBase64", std::string(4096, 'A')},
                 {"fileName", "foto.jpg"},
                 {"caption", nullptr},
                 {"asPhoto", true}};
    return call;
}

void BM_DecodeArguments(benchmark::State& state) {
    const auto call = send_media_bytes_call();
    for (auto _ : state) {
        auto decoded = decode_args<Text<"chatId">, Text<"dataBase64">, Text<"fileName">,
                                   OptText<"caption">, Flag<"asPhoto">>(call);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_DecodeArguments);

struct Discard final : runtime::Responder {
    void resolve(nlohmann::ordered_json value) override { benchmark::DoNotOptimize(value); }
    void reject(nlohmann::ordered_json value) override { benchmark::DoNotOptimize(value); }
};

runtime::Task<app::CommandResult> history_body(app::AppState&, std::string chat_id,
                                               std::optional<std::uint32_t> limit) {
    co_return nlohmann::ordered_json{{"chatId", chat_id}, {"limit", limit.value_or(30)}};
}

// A whole call of a typical command through its task, on one thread.
void BM_WholeCall(benchmark::State& state) {
    auto app_state = std::make_shared<app::AppState>(
        std::move(backend::build_api_client("http://127.0.0.1:9").value()));
    // Lent to the body; the call itself runs on `io`.
    runtime::Runtime runtime({.workers = 1, .blocking_threads = 1, .sleeper = nullptr});
    boost::asio::io_context io;
    auto responder = std::make_shared<Discard>();
    for (auto _ : state) {
        runtime::Invocation call;
        call.name = "tg_history";
        call.args = {{"chatId", "12345"}, {"limit", 50}};
        call.responder = responder;
        boost::asio::co_spawn(io,
                              app::run_command<&history_body, Text<"chatId">, OptU32<"limit">>(
                                  runtime, app_state, std::move(call)),
                              boost::asio::detached);
        io.run();
        io.restart();
    }
}
BENCHMARK(BM_WholeCall);

}  // namespace

BENCHMARK_MAIN();
