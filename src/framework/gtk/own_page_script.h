// The program's own scripts (events, reloads, close requests) run only in a web view that
// shows the application's own content: a page the view was navigated to elsewhere never
// sees one, whatever it defines on its window.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace fw {

// Whether `view` shows a page of the application's origin now.
bool shows_own_content(WebKitWebView* view);

// Evaluates `script` in `view` when it shows the application's own content; nothing
// otherwise. The script also checks, in the page, that its document is one of ours, so
// that a document that replaced ours before the script arrived does not run it.
void evaluate_in_own_content(WebKitWebView* view, const std::string& script);

// `script` as evaluate_in_own_content sends it, checking its document in the page; made
// once for a script that goes to many views.
std::string own_document_script(const std::string& script);
// evaluate_in_own_content for a script made by own_document_script.
void evaluate_own_document_script(WebKitWebView* view, const std::string& wrapped);

// The body of an async function guarded the same way: it answers null at once in a
// document that is not ours.
std::string own_content_function_body(const std::string& body);

}  // namespace fw
