#include "framework/gtk/own_page_script.h"

#include "framework/gtk/app_state.h"
#include "framework/own_content.h"

namespace fw {

namespace {

// True only in a document of the application's origin. `location` and its fields cannot
// be redefined by a page, and `===` cannot be hooked.
const std::string& own_document_test() {
  static const std::string test =
      "(location.protocol === \"" + names().scheme + ":\" && location.host === \"" + kAppHost + "\")";
  return test;
}

}  // namespace

bool shows_own_content(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri && is_own_page(std::string_view(uri), app_origin());
}

std::string own_document_script(const std::string& script) {
  return "if " + own_document_test() + " {\n" + script + "\n}";
}

void evaluate_own_document_script(WebKitWebView* view, const std::string& wrapped) {
  if (!shows_own_content(view)) return;
  webkit_web_view_evaluate_javascript(view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void evaluate_in_own_content(WebKitWebView* view, const std::string& script) {
  evaluate_own_document_script(view, own_document_script(script));
}

std::string own_content_function_body(const std::string& body) {
  return "if (!" + own_document_test() + ") return null;\n" + body;
}

}  // namespace fw
