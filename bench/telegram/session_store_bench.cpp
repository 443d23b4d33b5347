// One save of a session with 10,000 known peers (serialise, protect, write the
// temporary sibling, flush it, rename it over), and one load of the same file.
// Goal: a save within 20 ms.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "support/bench_folder.hpp"
#include "telegram/session_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm::mtproto::storage;
using qm::telegram::SessionState;

constexpr int kPeers = 10'000;

qm::bench::BenchFolder& folder() {
    static qm::bench::BenchFolder instance;
    return instance;
}

fs::path session_path() {
    return folder().path / "app.quellmar.pc" / "tg-session.bin";
}

SessionState busy_state() {
    SessionState state = qm::telegram::fresh_session_state();
    for (auto& [id, option] : state.dc_options) {
        option.auth_key = AuthKey{};
        option.auth_key->fill(static_cast<std::uint8_t>(id * 37));
    }
    for (std::int64_t i = 0; i < kPeers; ++i) {
        if (i % 4 == 3) {
            merge_peer(state, PeerInfo::Channel{1'000'000'000 + i, -7'000'000'000'000'000'000 + i,
                                                ChannelKind::Megagroup});
        } else {
            merge_peer(state, PeerInfo::User{5'000'000'000 + i, 8'000'000'000'000'000'000 - i,
                                             false, false});
        }
    }
    for (std::int64_t i = 0; i < 200; ++i) state.updates_state.channels.push_back({i, 1000});
    return state;
}

void BM_SaveWith10000Peers(benchmark::State& bench) {
    qm::telegram::SessionStore store(session_path(), busy_state());
    std::int32_t home = 1;
    for (auto _ : bench) {
        auto saved = store.set_home_dc(home++ % 5 + 1);
        benchmark::DoNotOptimize(saved);
    }
    bench.counters["file_bytes"] = static_cast<double>(fs::file_size(session_path()));
}
BENCHMARK(BM_SaveWith10000Peers)->Unit(benchmark::kMillisecond);

void BM_SerialiseWith10000Peers(benchmark::State& bench) {
    SessionState state = busy_state();
    for (auto _ : bench) benchmark::DoNotOptimize(qm::telegram::write_session_json(state));
}
BENCHMARK(BM_SerialiseWith10000Peers)->Unit(benchmark::kMillisecond);

void BM_LoadWith10000Peers(benchmark::State& bench) {
    qm::telegram::save_snapshot(session_path(), busy_state());
    for (auto _ : bench) {
        auto loaded = qm::telegram::load_session(session_path());
        if (loaded.state.peer_infos.size() != kPeers) bench.SkipWithError("file did not load");
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_LoadWith10000Peers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
