#include "shell/automation.hpp"

#include <webkit2/webkit2.h>

namespace qm::shell {
namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
    return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Quellmar PC");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

}  // namespace

bool automation_allowed() {
#ifdef QM_ALLOW_AUTOMATION
    return true;
#else
    return false;
#endif
}

void allow_automation(WebKitWebContext* context, WebKitWebView* view) {
    if (!automation_allowed()) return;
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
}

}  // namespace qm::shell
