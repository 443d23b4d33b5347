// The memory tg_send_media_bytes holds at its peak: a 16 MiB file given as Base64 text,
// through the real dispatcher and command, uploaded to the Telegram stand-in on loopback.
// Every heap block the program allocates is counted, from the moment the page's argument
// text is built until the answer, except the stand-in's own (it keeps the uploaded file).
//
// Figures: peak_file_copies, the peak over the file's size, and peak_per_text_and_bytes,
// the peak over the Base64 text and the decoded bytes together; the goal is the file held
// twice at most, text and bytes (peak_per_text_and_bytes about 1).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "mtproto/tl/api/NearestDc.hpp"
#include "mtproto/tl/api/help/functions.hpp"
#include "runtime/sleeper.hpp"
#include "support/bench_folder.hpp"
#include "support/stand_in.hpp"
#include "telegram/ensure_client.hpp"
#include "telegram/session_store.hpp"
#include "util/base64.hpp"

// ---- heap accounting ----
namespace heap {

std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};
// Set on the stand-in's thread: its blocks are not the program's.
thread_local bool uncounted = false;

// Each block carries its size and whether it was counted, so that a block freed on another
// thread than its own is subtracted exactly when it was added.
constexpr std::size_t kHeader = 16;

void* allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) throw std::bad_alloc();
    const bool counted = !uncounted;
    *reinterpret_cast<std::size_t*>(block) = counted ? size : 0;
    if (counted) {
        const std::int64_t now = live += static_cast<std::int64_t>(size);
        std::int64_t seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    return block + kHeader;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    live -= static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace heap

void* operator new(std::size_t size) {
    return heap::allocate(size);
}
void* operator new[](std::size_t size) {
    return heap::allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return heap::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return heap::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    heap::release(p);
}
void operator delete[](void* p) noexcept {
    heap::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    heap::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    heap::release(p);
}

namespace {

namespace fs = std::filesystem;
namespace tg = qm::tg_testserver;
namespace tl = qm::mtproto::tl;
using nlohmann::json;

constexpr std::size_t kFile = 16 * 1024 * 1024;
const std::string kPhone = "+905550000001";

struct Responder final : qm::runtime::Responder {
    std::promise<std::pair<bool, nlohmann::ordered_json>> promise;
    void resolve(nlohmann::ordered_json value) override {
        promise.set_value({true, std::move(value)});
    }
    void reject(nlohmann::ordered_json value) override {
        promise.set_value({false, std::move(value)});
    }
};

// The application signed in to the stand-in, with a chat with Bob in its peer cache; the
// session file, the key and the temporary files in a private folder.
struct Setup {
    qm::bench::BenchFolder folder;
    qm::bench::StandIn stand_in;
    qm::runtime::Runtime runtime{qm::runtime::RuntimeOptions{2, 2, nullptr}};
    std::shared_ptr<qm::app::AppState> state;
    std::unique_ptr<qm::app::Dispatcher> dispatcher;
    std::string bob;

    Setup() {
        fs::create_directories(folder.path / "tmp");
        ::setenv("LOCALAPPDATA", (folder.path / "local").c_str(), 1);
        ::unsetenv("APPDATA");
        ::setenv("TMPDIR", (folder.path / "tmp").c_str(), 1);
        // Marks the stand-in's thread the first time the application asks for it.
        stand_in.server->handle<tl::help::getNearestDc>(
            [](const tl::help::getNearestDc&,
               tg::CallContext& call) -> tg::Answer<tl::help::getNearestDc> {
                heap::uncounted = true;
                return tl::NearestDc(tl::nearestDc{"TR", call.dc_id, call.dc_id});
            });
        tg::World& world = stand_in.world;
        const tg::UserId alice = world.add_account({.phone = kPhone, .first_name = "Alice"});
        const tg::UserId user = world.add_user({.first_name = "Bob"});
        world.add_message({.to = tg::Peer::user(alice), .from = user, .text = "merhaba"});
        bob = std::to_string(user);
        qm::telegram::save_snapshot(qm::telegram::session_file_path(), stand_in.session_state());

        state = std::make_shared<qm::app::AppState>(
            std::move(qm::backend::build_api_client("http://127.0.0.1:9").value()));
        state->telegram.client_settings.sleeper = std::make_shared<qm::runtime::ManualSleeper>();
        qm::bench::run(runtime, fill_credentials(state->telegram_config));
        dispatcher = std::make_unique<qm::app::Dispatcher>(runtime, state);

        call("tg_status", json::object());
        call("tg_start_login", {{"phone", kPhone}});
        call("tg_submit_code", {{"code", world.login_code(kPhone).value()}});
        call("tg_list_dialogs", {{"query", ""}});
        qm::bench::run(runtime, mark_stand_in(state->telegram));
    }
    ~Setup() {
        qm::bench::run(runtime, close_session(state->telegram));
        dispatcher.reset();
        runtime.shutdown();
    }

    nlohmann::ordered_json call(const char* name, json args) {
        auto responder = std::make_shared<Responder>();
        auto answer = responder->promise.get_future();
        dispatcher->dispatch_command({name, std::move(args), responder, nullptr});
        auto [ok, value] = answer.get();
        if (!ok) throw std::runtime_error(std::string(name) + ": " + value.dump());
        return value;
    }

    static qm::runtime::Task<void> fill_credentials(qm::backend::TelegramConfigCache& cache) {
        auto slot = co_await cache.write();
        *slot = qm::backend::TelegramConfig{12345, "0123456789abcdef0123456789abcdef"};
    }
    static qm::runtime::Task<void> close_session(qm::telegram::TelegramState& telegram) {
        auto slot = co_await telegram.session.lock();
        if (slot->has_value()) co_await qm::telegram::end_session_tasks(**slot);
        slot->reset();
    }
    static qm::runtime::Task<void> mark_stand_in(qm::telegram::TelegramState& telegram) {
        std::shared_ptr<qm::mtproto::client::Client> client;
        {
            auto slot = co_await telegram.session.lock();
            client = (*slot)->client;
        }
        (void)co_await client->invoke(tl::help::getNearestDc{});
    }
};

void BM_SendMediaBytesPeak(benchmark::State& bench) {
    static Setup setup;
    std::string bytes(kFile, '\0');
    for (std::size_t i = 0; i < kFile; ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    double peak_total = 0, text_size = 0;
    for (auto _ : bench) {
        const std::int64_t before = heap::live.load();
        heap::peak = before;
        std::string text = qm::util::base64_encode(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        text_size = static_cast<double>(text.size());
        setup.call("tg_send_media_bytes", {{"chatId", setup.bob},
                                           {"dataBase64", std::move(text)},
                                           {"fileName", "belge.bin"},
                                           {"asPhoto", false}});
        peak_total += static_cast<double>(heap::peak.load() - before);
    }
    const double peak = peak_total / static_cast<double>(bench.iterations());
    bench.counters["peak_MiB"] = peak / (1024 * 1024);
    bench.counters["peak_file_copies"] = peak / kFile;
    bench.counters["peak_per_text_and_bytes"] = peak / (text_size + kFile);
}
BENCHMARK(BM_SendMediaBytesPeak)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
