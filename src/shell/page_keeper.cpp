#include "shell/page_keeper.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>

#include "shell/asset_scheme.hpp"

namespace qm::shell {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_local_page(uri)) return FALSE;  // WebKit's own decision goes on
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

const char* describe(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        default:
            return "ended";
    }
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    // Ended on purpose through the API: nothing to recover.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const auto* start_uri = static_cast<const std::string*>(data);
    std::fprintf(stderr, "quellmar-pc: the page's web process %s; loading the page again\n",
                 describe(reason));
    std::fflush(stderr);
    webkit_web_view_load_uri(view, start_uri->c_str());
}

}  // namespace

void keep_to_application_pages(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

void reload_when_web_process_ends(WebKitWebView* view, std::string start_uri) {
    g_signal_connect_data(
        view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
        new std::string(std::move(start_uri)),
        [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags{});
}

}  // namespace qm::shell
