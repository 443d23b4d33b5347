#pragma once
// HttpTransport: the application's HTTPS client (libcurl). One instance is shared by
// every request to the back-end: it owns one connection cache and one thread that
// drives all transfers, so a request never blocks a runtime worker. A request's
// completion resumes the awaiting task on that task's own executor.
//
// Every request carries the user agent "QuellmarPC" and "Accept: */*", follows at most
// 10 redirects (from an https address only to https ones), takes proxies from the usual environment
// variables (libcurl's own reading of http_proxy, https_proxy, all_proxy, no_proxy), verifies
// certificates and host names, and trusts only the Mozilla root list built into the executable (or
// the roots given in the options), never the system's certificate store.
//
// The transport must be shut down (or destroyed) before the runtime whose tasks await it:
// requests still in flight then complete with a failure.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/task.hpp"
#include "util/result.hpp"

namespace qm::backend {

struct HttpHeader {
    std::string name;
    std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;
};

// A request that got no complete answer: not sent, no answer, or an answer whose body
// could not be read to its end.
struct TransportError {
    // libcurl's description of the failure.
    std::string message;
    // The answer's status when the failure came while its body was being read.
    std::optional<std::uint16_t> status;
};

using HttpResult = Result<HttpResponse, TransportError>;

struct TransportOptions {
    // A back-end that does not accept the connection within this time is unreachable.
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
    // Bound of a whole request, so a back-end that never answers cannot keep a command
    // waiting for ever; long enough for the synthesis of the longest text.
    std::chrono::milliseconds total_timeout = std::chrono::seconds(120);
    // Trusted root certificates (PEM); empty means the built-in Mozilla list.
    std::string ca_pem;
};

class HttpTransport {
  public:
    // Fails only when libcurl cannot be set up.
    static Result<std::shared_ptr<HttpTransport>, TransportError> create(
        TransportOptions options = {});

    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // POSTs body to url with the given headers besides the defaults. Without a
    // Content-Type among the headers the request carries none. Any status is a
    // response; only transport failures are errors.
    runtime::Task<HttpResult> post(std::string url, std::string body, HttpHeaders headers = {});

    const TransportOptions& options() const;

    // Completes every request in flight or queued with a failure, and every later one at
    // once, and ends the transfer thread. Idempotent; the destructor calls it. One caller
    // at a time.
    void shutdown();

  private:
    struct Impl;
    explicit HttpTransport(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm::backend
