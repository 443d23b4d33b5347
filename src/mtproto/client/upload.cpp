#include "mtproto/client/upload.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstring>
#include <memory>
#include <mutex>

#include "mtproto/crypto/random.hpp"
#include "mtproto/net/latch.hpp"
#include "mtproto/tl/api/upload/functions.hpp"
#include "runtime/async_rwlock.hpp"

namespace qm::mtproto::client {
namespace {

constexpr std::size_t kMaxPartSize = 512 * 1024;
// Telegram takes at most this many parts of one file from an ordinary account.
constexpr std::uint64_t kMaxParts = 4000;

InvocationError refused(std::string text) {
    return Failure{FailureKind::Unsupported, std::move(text)};
}

struct Md5Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// What the part senders share. The stream is read under `reading`, part after part.
struct Job {
    Job(Client& client, UploadSource& source) : client(client), source(source) {}

    Client& client;
    UploadSource& source;
    std::uint64_t length = 0;
    std::size_t part_size = 0;
    std::int32_t total_parts = 0;
    bool big = false;
    std::int64_t file_id = 0;
    runtime::Sleeper* pauses = nullptr;

    runtime::AsyncMutex reading;
    std::int32_t next_part = 0;  // guarded by reading
    std::unique_ptr<EVP_MD_CTX, Md5Free> md5;

    std::atomic<bool> failed{false};
    std::mutex failure_mutex;
    std::optional<InvocationError> failure;

    void fail(InvocationError error) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::move(error);
        failed = true;
    }
};

// Part `index` from the stream: exactly its size, or the stream's failure.
runtime::Task<qm::Result<tl::Bytes, std::string>> read_part(Job& job, std::int32_t index) {
    const std::uint64_t start = static_cast<std::uint64_t>(index) * job.part_size;
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(job.part_size, job.length - start));
    tl::Bytes bytes(size);
    std::size_t filled = 0;
    while (filled < size) {
        auto read = co_await job.source.read(std::span(bytes).subspan(filled));
        if (!read) co_return fail(std::move(read).error());
        if (*read == 0) {
            co_return fail("the stream ended after " + std::to_string(start + filled) + " of " +
                           std::to_string(job.length) + " bytes");
        }
        filled += std::min(*read, size - filled);
    }
    co_return bytes;
}

runtime::Task<InvokeResult<bool>> save_part(Job& job, std::int32_t index, tl::Bytes bytes) {
    // Requests are built as named values: GCC 12 mishandles temporaries in co_await.
    if (job.big) {
        tl::upload::saveBigFilePart request{job.file_id, index, job.total_parts, std::move(bytes)};
        co_return co_await job.client.invoke(std::move(request), job.pauses);
    }
    tl::upload::saveFilePart request{job.file_id, index, std::move(bytes)};
    co_return co_await job.client.invoke(std::move(request), job.pauses);
}

// Takes the next part from the stream and sends it, until no part is left or the upload
// has failed.
runtime::Task<void> send_parts(Job& job) {
    for (;;) {
        std::int32_t index = 0;
        tl::Bytes bytes;
        {
            auto guard = co_await job.reading.lock();
            if (job.failed || job.next_part == job.total_parts) co_return;
            index = job.next_part++;
            auto part = co_await read_part(job, index);
            if (!part) {
                job.fail(Failure{FailureKind::Io, std::move(part).error()});
                co_return;
            }
            bytes = std::move(*part);
            if (job.md5) EVP_DigestUpdate(job.md5.get(), bytes.data(), bytes.size());
        }
        auto saved = co_await save_part(job, index, std::move(bytes));
        if (!saved) {
            job.fail(std::move(saved).error());
            co_return;
        }
        if (!*saved) {
            job.fail(refused("Telegram did not keep part " + std::to_string(index)));
            co_return;
        }
    }
}

std::string hex_md5(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx, digest, &size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 15]);
    }
    return text;
}

}  // namespace

runtime::Task<qm::Result<std::size_t, std::string>> BytesSource::read(
    std::span<std::uint8_t> buffer) {
    const std::size_t count = std::min(buffer.size(), bytes_.size() - position_);
    std::memcpy(buffer.data(), bytes_.data() + position_, count);
    position_ += count;
    co_return count;
}

runtime::Task<InvokeResult<tl::InputFile>> upload_file(Client& client, UploadSource& source,
                                                       std::uint64_t length, std::string name,
                                                       UploadOptions options) {
    const std::size_t part_size = options.part_size;
    if (part_size == 0 || part_size % 1024 != 0 || kMaxPartSize % part_size != 0) {
        co_return fail(refused("the part size must divide 512 KiB in whole KiB"));
    }
    if (length == 0) co_return fail(refused("an empty file cannot be uploaded"));
    const std::uint64_t parts = (length + part_size - 1) / part_size;
    if (parts > kMaxParts) co_return fail(refused("the file is too large to upload"));

    Job job(client, source);
    job.length = length;
    job.part_size = part_size;
    job.total_parts = static_cast<std::int32_t>(parts);
    job.big = length > kBigFileThreshold;
    job.pauses = options.pauses;
    std::uint8_t id[8];
    if (!crypto::system_random().fill(id)) co_return fail(refused("no random file id"));
    std::memcpy(&job.file_id, id, sizeof id);
    if (!job.big) {
        job.md5.reset(EVP_MD_CTX_new());
        if (!job.md5 || EVP_DigestInit_ex(job.md5.get(), EVP_md5(), nullptr) != 1) {
            co_return fail(refused("MD5 is not available"));
        }
    }

    const std::size_t senders =
        std::clamp<std::size_t>(options.parallel_parts, 1, static_cast<std::size_t>(parts));
    auto executor = co_await boost::asio::this_coro::executor;
    net::Latch all_ended;
    std::atomic<std::size_t> running{senders};
    for (std::size_t i = 0; i < senders; ++i) {
        boost::asio::co_spawn(executor, send_parts(job),
                              [&job, &running, &all_ended](std::exception_ptr error) {
                                  if (error) job.fail(refused("a part sender failed"));
                                  if (--running == 0) all_ended.set();
                              });
    }
    co_await all_ended.wait();
    if (job.failure) co_return fail(std::move(*job.failure));

    if (job.big) {
        co_return tl::InputFile(tl::inputFileBig{job.file_id, job.total_parts, std::move(name)});
    }
    co_return tl::InputFile(
        tl::inputFile{job.file_id, job.total_parts, std::move(name), hex_md5(job.md5.get())});
}

}  // namespace qm::mtproto::client
