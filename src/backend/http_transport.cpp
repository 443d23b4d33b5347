#include "backend/http_transport.hpp"

#include <curl/curl.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "util/curl_roots.hpp"
#include "util/mozilla_roots.hpp"

namespace qm::backend {

namespace asio = boost::asio;

namespace {

using Handler = asio::any_completion_handler<void(HttpResult)>;

// One transfer: the easy handle with everything it points at while it runs.
struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string url;
    std::string body;
    HttpResponse response;
    char error[CURL_ERROR_SIZE] = {};
    // The awaiting task's executor, on which the completion runs.
    runtime::Executor executor;
    // Optional because any_completion_handler's move assignment recurses in Boost 1.81.
    std::optional<Handler> handler;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->response.body.append(data, size * count);
    return size * count;
}

void complete(std::unique_ptr<Transfer> transfer, HttpResult result) {
    Handler handler = std::move(*transfer->handler);
    runtime::Executor executor = std::move(transfer->executor);
    transfer.reset();
    asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
    });
}

TransportError error_of(const Transfer& transfer, CURLcode code) {
    TransportError error;
    error.message = transfer.error[0] ? transfer.error : curl_easy_strerror(code);
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    // A redirect that could not be followed (too many, its target unreachable, or a
    // target off https) left no answer whose body was being read: its status is not the
    // answer's.
    char* redirect = nullptr;
    curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_URL, &redirect);
    const bool unfollowed_redirect = status >= 300 && status <= 399 &&
                                     (redirect != nullptr || code == CURLE_UNSUPPORTED_PROTOCOL);
    if (status > 0 && status <= 0xFFFF && !unfollowed_redirect) {
        error.status = static_cast<std::uint16_t>(status);
    }
    return error;
}

bool is_https(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    return url.size() >= kScheme.size() &&
           curl_strnequal(url.data(), kScheme.data(), kScheme.size()) != 0;
}

}  // namespace

struct HttpTransport::Impl {
    TransportOptions options;
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::vector<std::unique_ptr<Transfer>> queued;       // guarded by mutex
    bool stopping = false;                               // guarded by mutex
    std::map<CURL*, std::unique_ptr<Transfer>> running;  // the transfer thread's own
    std::thread thread;

    ~Impl() {
        shutdown();
        if (multi) curl_multi_cleanup(multi);
    }

    void shutdown() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        if (multi) curl_multi_wakeup(multi);
        if (thread.joinable()) thread.join();
        // Once the thread has ended, only the caller reaches what it left, and enqueue()
        // completes every later transfer itself.
        for (auto& [easy, transfer] : running) {
            curl_multi_remove_handle(multi, easy);
            complete(std::move(transfer),
                     fail(TransportError{"the HTTP client was shut down", {}}));
        }
        running.clear();
        std::vector<std::unique_ptr<Transfer>> left;
        {
            std::lock_guard lock(mutex);
            left.swap(queued);
        }
        for (auto& transfer : left) {
            complete(std::move(transfer),
                     fail(TransportError{"the HTTP client was shut down", {}}));
        }
    }

    void enqueue(std::unique_ptr<Transfer> transfer) {
        {
            std::lock_guard lock(mutex);
            if (!stopping) {
                queued.push_back(std::move(transfer));
                transfer = nullptr;
            }
        }
        if (transfer) {
            complete(std::move(transfer),
                     fail(TransportError{"the HTTP client was shut down", {}}));
            return;
        }
        curl_multi_wakeup(multi);
    }

    // The transfer thread: starts queued transfers, drives all of them, completes the
    // finished ones, and sleeps in curl_multi_poll until a socket or enqueue() wakes it.
    void run() {
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> starting;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                starting.swap(queued);
            }
            for (auto& transfer : starting) {
                CURL* easy = transfer->easy;
                if (CURLMcode code = curl_multi_add_handle(multi, easy); code != CURLM_OK) {
                    complete(std::move(transfer),
                             fail(TransportError{curl_multi_strerror(code), {}}));
                    continue;
                }
                running.emplace(easy, std::move(transfer));
            }
            int still_running = 0;
            curl_multi_perform(multi, &still_running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                auto found = running.find(message->easy_handle);
                if (found == running.end()) continue;
                std::unique_ptr<Transfer> transfer = std::move(found->second);
                running.erase(found);
                curl_multi_remove_handle(multi, transfer->easy);
                finish(std::move(transfer), message->data.result);
            }
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }

    static void finish(std::unique_ptr<Transfer> transfer, CURLcode code) {
        if (code != CURLE_OK) {
            TransportError error = error_of(*transfer, code);
            complete(std::move(transfer), fail(std::move(error)));
            return;
        }
        long status = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        transfer->response.status = static_cast<std::uint16_t>(status);
        HttpResponse response = std::move(transfer->response);
        complete(std::move(transfer), std::move(response));
    }

    Result<std::unique_ptr<Transfer>, TransportError> prepare(std::string url, std::string body,
                                                              const HttpHeaders& headers) {
        auto transfer = std::make_unique<Transfer>();
        transfer->url = std::move(url);
        transfer->body = std::move(body);
        transfer->easy = curl_easy_init();
        if (!transfer->easy) return fail(TransportError{"cannot create an HTTP request", {}});

        bool has_content_type = false;
        auto add_header = [&](const std::string& line) {
            curl_slist* next = curl_slist_append(transfer->headers, line.c_str());
            if (next) transfer->headers = next;
            return next != nullptr;
        };
        bool ok = true;
        for (const auto& header : headers) {
            if (curl_strequal(header.name.c_str(), "Content-Type")) has_content_type = true;
            ok = ok && add_header(header.name + ": " + header.value);
        }
        // Without these two lines libcurl would add a form content type of its own and
        // hold large bodies back for a "100 Continue".
        if (!has_content_type) ok = ok && add_header("Content-Type:");
        ok = ok && add_header("Expect:");
        if (!ok) return fail(TransportError{"out of memory", {}});

        // The roots outlive every transfer (built in, or owned by the transport).
        const std::string_view roots =
            options.ca_pem.empty() ? util::mozilla_roots_pem() : std::string_view(options.ca_pem);

        CURL* easy = transfer->easy;
        CURLcode code = CURLE_OK;
        auto set = [&](CURLoption option, auto value) {
            if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
        };
        set(CURLOPT_URL, transfer->url.c_str());
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDS, transfer->body.data());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body.size()));
        set(CURLOPT_HTTPHEADER, transfer->headers);
        set(CURLOPT_USERAGENT, "QuellmarPC");
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, 10L);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        // A request made over https never follows a redirect off it: the body and the
        // answer (the Telegram credentials among them) would travel in clear text.
        set(CURLOPT_REDIR_PROTOCOLS_STR, is_https(transfer->url) ? "https" : "http,https");
        if (code == CURLE_OK) code = util::trust_only(easy, roots);
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_WRITEFUNCTION, &collect_body);
        set(CURLOPT_WRITEDATA, static_cast<void*>(transfer.get()));
        set(CURLOPT_ERRORBUFFER, transfer->error);
        if (code != CURLE_OK) return fail(TransportError{curl_easy_strerror(code), {}});
        return transfer;
    }
};

Result<std::shared_ptr<HttpTransport>, TransportError> HttpTransport::create(
    TransportOptions options) {
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) return fail(TransportError{curl_easy_strerror(global), {}});
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->multi = curl_multi_init();
    if (!impl->multi) return fail(TransportError{"cannot create the HTTP client", {}});
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    return std::shared_ptr<HttpTransport>(new HttpTransport(std::move(impl)));
}

HttpTransport::HttpTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpTransport::~HttpTransport() = default;

void HttpTransport::shutdown() {
    impl_->shutdown();
}

const TransportOptions& HttpTransport::options() const {
    return impl_->options;
}

runtime::Task<HttpResult> HttpTransport::post(std::string url, std::string body,
                                              HttpHeaders headers) {
    auto prepared = impl_->prepare(std::move(url), std::move(body), headers);
    if (!prepared) co_return fail(std::move(prepared).error());
    std::unique_ptr<Transfer> transfer = std::move(prepared).value();
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(HttpResult)>(
        [](auto handler, Impl* impl, std::unique_ptr<Transfer>& transfer) {
            transfer->executor = asio::get_associated_executor(handler);
            transfer->handler.emplace(std::move(handler));
            impl->enqueue(std::move(transfer));
        },
        asio::use_awaitable, impl_.get(), std::ref(transfer));
}

}  // namespace qm::backend
