#pragma once
// Uploading a stream of known length under a file name, in parts, to the account's home DC.
// The result names the uploaded parts in messages.sendMedia (inputMediaUploadedPhoto or
// inputMediaUploadedDocument).
//
//   BytesSource source(bytes);                       // or the caller's own UploadSource
//   auto file = co_await upload_file(*client, source, bytes.size(), "ses.ogg");
//   if (!file) ... file.error().display() ...        // a read error gives the stream's text
//
// Parts are 512 KiB (the last one shorter). Files up to 10 MiB go as upload.saveFilePart and
// give inputFile with the MD5 of the content; larger ones go as upload.saveBigFilePart with
// the part count and give inputFileBig. The file id is random. The stream is read in order,
// while a few parts travel at once. A stream that fails, or ends before its announced
// length, fails the upload with FailureKind::Io and the stream's text; a part that Telegram
// refuses fails it with Telegram's error. Every part request has ended when the upload
// returns.

#include <cstdint>
#include <span>
#include <string>

#include "mtproto/client/client.hpp"
#include "mtproto/tl/api/InputFile.hpp"

namespace qm::mtproto::client {

class UploadSource {
  public:
    virtual ~UploadSource() = default;
    // Reads the next bytes of the stream into `buffer` (at most its size); 0 only at the
    // end of the stream. A failure carries the text shown for it (e.g. the system's).
    virtual runtime::Task<qm::Result<std::size_t, std::string>> read(
        std::span<std::uint8_t> buffer) = 0;
};

// A stream over bytes in memory (which must outlive it).
class BytesSource final : public UploadSource {
  public:
    explicit BytesSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    runtime::Task<qm::Result<std::size_t, std::string>> read(
        std::span<std::uint8_t> buffer) override;

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

struct UploadOptions {
    // A divisor of 512 KiB in whole KiB, as Telegram requires.
    std::size_t part_size = 512 * 1024;
    // Parts on their way at the same time.
    std::size_t parallel_parts = 4;
    // Where the parts' pauses before a retry are slept out (see Client::invoke).
    runtime::Sleeper* pauses = nullptr;
};

inline constexpr std::uint64_t kBigFileThreshold = 10 * 1024 * 1024;

runtime::Task<InvokeResult<tl::InputFile>> upload_file(Client& client, UploadSource& source,
                                                       std::uint64_t length, std::string name,
                                                       UploadOptions options = {});

}  // namespace qm::mtproto::client
