/*
 * Turns a print request into a reply. The body looks up the caller's window through its
 * application handle, and the reply says whether such a window was found and asked to print.
 */
#include "commands/print_page.h"

#include "framework/app.h"

namespace orvo {

fw::Reply print_page_reply(std::string_view window_label, const PrintInWindow& print_in) {
  if (window_label.empty() || !print_in || !print_in(window_label))
    return fw::Reply::fail("current webview is not a WebviewWindow");
  return fw::Reply::ok(nullptr);
}

fw::Reply print_page_body(const fw::Invoke& call) {
  const auto& app = call.webview.app;
  return print_page_reply(call.webview.window_label, [&app](std::string_view label) {
    if (!app) return false;
    const auto window = app->get_window(label);
    if (!window) return false;
    window->print();
    return true;
  });
}

}  // namespace orvo
