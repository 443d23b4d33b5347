#pragma once
// A command's one answer as a test receives it through the dispatcher (test helper).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "runtime/invocation.hpp"
#include "support/hang_limit.hpp"

namespace qm::test {

struct Answer {
    bool ok = false;
    nlohmann::ordered_json value;

    // The error record's code; "" for a success, the text itself for a plain rejection.
    std::string code() const {
        if (ok) return "";
        if (value.is_object()) return value.value("code", "<not a record>");
        return value.is_string() ? value.get<std::string>() : value.dump();
    }
    // The answer or the rejection as compact JSON.
    std::string text() const { return value.dump(); }
};

class PromiseResponder final : public runtime::Responder {
  public:
    std::future<Answer> answer() { return promise_.get_future(); }
    void resolve(nlohmann::ordered_json value) override {
        promise_.set_value({true, std::move(value)});
    }
    void reject(nlohmann::ordered_json value) override {
        promise_.set_value({false, std::move(value)});
    }

  private:
    std::promise<Answer> promise_;
};

// Waits for a command's answer. The limit is for a hang: a command that does not answer
// within it aborts the test program rather than hang it.
inline Answer wait_for_answer(std::future<Answer>& answer,
                              std::chrono::seconds limit = kHangLimit) {
    if (answer.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "a command did not answer within %lld s\n",
                     static_cast<long long>(limit.count()));
        std::abort();
    }
    return answer.get();
}

}  // namespace qm::test
