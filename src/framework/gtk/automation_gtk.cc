// The Linux backend's WebDriver support: only the test build lets WebKitWebDriver take
// control of the web views, and only when the environment names an inspector server.
#include <cstdlib>

#include "framework/gtk/app_state.h"

namespace fw {

#ifdef ORVO_ALLOW_AUTOMATION
namespace {

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* state = static_cast<AppState*>(data);
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, state->context.configuration.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                     auto* s = static_cast<AppState*>(p);
                     auto it = s->windows.find("main");
                     if (it == s->windows.end() && !s->windows.empty()) it = s->windows.begin();
                     return it == s->windows.end() ? nullptr : it->second.view;
                   }),
                   state);
}

}  // namespace
#endif

void enable_automation([[maybe_unused]] AppState& state) {
#ifdef ORVO_ALLOW_AUTOMATION
  if (std::getenv("WEBKIT_INSPECTOR_SERVER")) {
    state.automation = true;
    webkit_web_context_set_automation_allowed(state.web_context, TRUE);
    g_signal_connect(state.web_context, "automation-started", G_CALLBACK(on_automation_started), &state);
  }
#endif
}

}  // namespace fw
