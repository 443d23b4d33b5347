#pragma once
// Remote control of the window by WebKit's WebDriver (WebKitWebDriver --target=<address>,
// with the program started under WEBKIT_INSPECTOR_SERVER=<address>). Only a build made
// with QM_ALLOW_AUTOMATION allows it: the offline trial's build, whose window its test
// drives as a user would. Every other build refuses automation.

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace qm::shell {

// Whether this build lets WebDriver drive the window; its web view is then created as
// one that automation controls.
bool automation_allowed();

// In such a build: lets context start automation sessions, each of which drives view
// (the window's own web view) instead of opening a window of its own.
void allow_automation(WebKitWebContext* context, WebKitWebView* view);

}  // namespace qm::shell
