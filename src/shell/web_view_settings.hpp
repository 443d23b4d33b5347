#pragma once
// The engine settings of the window's web view.

typedef struct _WebKitSettings WebKitSettings;

namespace qm::shell {

// Scripts on (the page is a script application); developer tools in debug builds.
// Pages are drawn in software, never through a GPU compositor: a chat list, a
// conversation and a composer need none, and the compositor's buffers and its GL
// driver (a software one where there is no GPU) were most of the web process's memory,
// the slowest part of the first paint and of scrolling (bench/window/memory_startup.py).
void configure_web_view_settings(WebKitSettings* settings);

}  // namespace qm::shell
