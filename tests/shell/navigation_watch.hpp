#pragma once
// Watches the navigation decisions of a web view (test helper): every address the view
// was asked to navigate to, and those that reached a handler connected after the
// shell's own, i.e. that the shell let through. Those are refused here, so a test that
// fails leaves the page in place for the next one.

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qm::shell::test {

class NavigationWatch {
  public:
    explicit NavigationWatch(WebKitWebView* view) : view_(view) {
        const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
        hook_ = g_signal_add_emission_hook(signal, 0, on_emission, this, nullptr);
        handler_ = g_signal_connect(view, "decide-policy", G_CALLBACK(on_let_through), this);
    }
    ~NavigationWatch() {
        g_signal_remove_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW),
                                      hook_);
        g_signal_handler_disconnect(view_, handler_);
    }
    NavigationWatch(const NavigationWatch&) = delete;
    NavigationWatch& operator=(const NavigationWatch&) = delete;

    bool asked(const std::string& uri) const { return contains(asked_, uri); }
    bool let_through(const std::string& uri) const { return contains(let_through_, uri); }
    const std::vector<std::string>& all_asked() const { return asked_; }

  private:
    static bool contains(const std::vector<std::string>& list, const std::string& uri) {
        return std::find(list.begin(), list.end(), uri) != list.end();
    }

    static const char* navigation_uri(WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return nullptr;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    }

    static gboolean on_emission(GSignalInvocationHint*, guint, const GValue* values,
                                gpointer data) {
        auto* self = static_cast<NavigationWatch*>(data);
        if (g_value_get_object(&values[0]) != self->view_) return TRUE;
        const char* uri =
            navigation_uri(WEBKIT_POLICY_DECISION(g_value_get_object(&values[1])),
                           static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2])));
        if (uri) self->asked_.emplace_back(uri);
        return TRUE;  // stays installed
    }

    static gboolean on_let_through(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<NavigationWatch*>(data);
        const char* uri = navigation_uri(decision, type);
        if (!uri || std::string(uri).starts_with("qm:")) return FALSE;
        self->let_through_.emplace_back(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    WebKitWebView* view_;
    gulong hook_ = 0;
    gulong handler_ = 0;
    std::vector<std::string> asked_;
    std::vector<std::string> let_through_;
};

}  // namespace qm::shell::test
