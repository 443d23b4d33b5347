// Upload throughput: a 10 MiB stream uploaded in 512 KiB parts to the Telegram stand-in on
// loopback by a signed-in client (the encryption on both sides included), with one part on
// its way at a time and with several; bytes per second is the figure that matters.

#include <benchmark/benchmark.h>

#include <memory>

#include "mtproto/client/upload.hpp"
#include "mtproto/storage/memory_storage.hpp"
#include "support/stand_in.hpp"

namespace {

namespace client = qm::mtproto::client;
namespace storage = qm::mtproto::storage;
namespace tg = qm::tg_testserver;

constexpr std::size_t kSize = 10 * 1024 * 1024;
const std::string kPhone = "+905550000001";

// The stand-in with one account, and a client signed in to it.
struct Setup {
    qm::runtime::Runtime runtime{qm::runtime::RuntimeOptions{2, 1, nullptr}};
    qm::bench::StandIn stand_in;
    std::shared_ptr<client::Client> client;

    Setup() {
        stand_in.world.add_account({.phone = kPhone, .first_name = "Alice"});
        client = qm::bench::start_client(
            runtime, std::make_shared<storage::MemorySessionStorage>(stand_in.session_state()));
        qm::bench::sign_in(runtime, *client, stand_in.world, kPhone);
    }
    ~Setup() { qm::bench::run(runtime, client->shutdown()); }
};

void BM_Upload10MiB(benchmark::State& state) {
    static Setup setup;
    const std::vector<std::uint8_t> data = tg::Content::generated(kSize, 7).all();
    client::UploadOptions options;
    options.parallel_parts = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        client::BytesSource source(data);
        auto file = qm::bench::run(
            setup.runtime, client::upload_file(*setup.client, source, kSize, "ses.ogg", options));
        if (!file) {
            state.SkipWithError(file.error().display().c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Upload10MiB)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
