// "print_page": opens the calling window's own print dialog through its web view, never
// through the page's window.print.
#pragma once

#include <functional>
#include <string_view>

#include "framework/invoke.h"

namespace orvo {

// Finds the web view window with this label and hands it the request to open its print
// dialog (the dialog runs later on the event loop); false when there is no such window.
using PrintInWindow = std::function<bool(std::string_view window_label)>;

// Null once the request is handed over; the failure "current webview is not a
// WebviewWindow" when the calling web view has no web view window.
fw::Reply print_page_reply(std::string_view window_label, const PrintInWindow& print_in);

}  // namespace orvo
