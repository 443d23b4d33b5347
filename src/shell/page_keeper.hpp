#pragma once
// What keeps the window on the application's own pages: the view never navigates
// anywhere else, and a page whose web process ended unexpectedly is loaded again.

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace qm::shell {

// Refuses every navigation, of the top document or of a frame, to an address that is
// not one of the application's own pages (a dropped file, a link, an address set by
// script); the page stays as it was. Links the page opens on purpose go to the
// desktop through the opener plugin instead.
void keep_to_application_pages(WebKitWebView* view);

// When the view's web process ends unexpectedly (a crash, or its memory limit), says
// so in one line on standard error and loads start_uri again. The state the page
// works on lives in this process, so the new page finds it as it was.
void reload_when_web_process_ends(WebKitWebView* view, std::string start_uri);

}  // namespace qm::shell
