// Kept apart from print_page_reply.cc: this file needs the application backend.
#include "shell/print_page.h"
#include "framework/app.h"
#include "shell/command_bodies.h"

namespace orvo {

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
