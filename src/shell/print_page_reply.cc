/*
 * Turns a window label and a print callback into the page's reply, succeeding only when printing
 * happened.
 */
#include "shell/print_page.h"

namespace orvo {

fw::Reply print_page_reply(std::string_view window_label, const PrintInWindow& print_in) {
  if (window_label.empty() || !print_in || !print_in(window_label))
    return fw::Reply::fail("current webview is not a WebviewWindow");
  return fw::Reply::ok(nullptr);
}

}  // namespace orvo
