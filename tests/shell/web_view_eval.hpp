#pragma once
// Runs an async function body inside the page and returns its awaited result as
// JSON (as user-agent script, outside the page's policy). Throws when the script
// fails or the page does not answer in time.

#include <webkit2/webkit2.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "main_loop.hpp"

namespace qm::shell::test {

inline nlohmann::json eval_in_page(WebKitWebView* view, const std::string& body) {
    struct Outcome {
        bool done = false;
        nlohmann::json value;
        std::string error;
    };
    // The answer may come after the wait for it has given up: the call keeps a share.
    auto outcome = std::make_shared<Outcome>();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<std::shared_ptr<Outcome>> share(
                static_cast<std::shared_ptr<Outcome>*>(data));
            Outcome* out = share->get();
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (error) {
                out->error = error->message;
                g_error_free(error);
            } else {
                char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                out->value = text ? nlohmann::json::parse(text) : nlohmann::json();
                g_free(text);
                g_object_unref(value);
            }
            out->done = true;
        },
        new std::shared_ptr<Outcome>(outcome));
    if (!run_until([&] { return outcome->done; })) {
        throw std::runtime_error("page did not answer: " + body);
    }
    if (!outcome->error.empty()) throw std::runtime_error(outcome->error + " in: " + body);
    return outcome->value;
}

}  // namespace qm::shell::test
