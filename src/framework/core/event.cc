// The event group: the page's listeners, and events from the page to every listener or to
// the listeners of one window.
#include "framework/args.h"
#include "framework/core/groups.h"

namespace fw::core {

namespace {

// Event names: letters, digits and "-", "/", ":", "_".
tl::expected<std::string, std::string> event_arg(const Invoke& call) {
  auto event = arg_text(call, "event");
  if (!event) return event;
  // The name starts out refused when it is empty. Then each character must be in the allowed set:
  // "app:ready/2" passes, while "a.b" and "a b" are refused.
  bool ok = !event->empty();
  for (char ch : *event)
    ok = ok && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                ch == '/' || ch == ':' || ch == '_');
  if (!ok)
    return tl::unexpected(
        "invalid args `event` for command `" + call.command +
        "`: an event name is not empty and holds only letters, digits, \"-\", \"/\", \":\" and \"_\"");
  return event;
}

nlohmann::json payload_arg(const Invoke& call) {
  auto payload = arg_optional_value(call, "payload");
  // An absent payload, a null payload and an argument error from arg_optional_value all give JSON
  // null here.
  return payload && *payload ? **payload : nlohmann::json(nullptr);
}

}  // namespace

void deliver_event(const AppHandle& app, const std::string& event, const nlohmann::json& payload,
                   const std::optional<std::string>& target, const std::string& source) {
  // With a target, only the page listeners of that one window are chosen; without one, the
  // listeners of every window are chosen.
  auto targets =
      target ? app.events().page_targets(event, std::string_view(*target)) : app.events().page_targets(event);
  // The dispatch script is built once and evaluated in each chosen window that is still open. A
  // label with no window behind it is passed over without error.
  std::string script = dispatch_script(app.config().page_names.ipc_object, event, payload);
  for (const auto& label : targets)
    if (auto window = app.get_window(label)) window->eval(script);
  // Only an untargeted event reaches the native listeners, so emit_to and menu activations never
  // do. `source` tells them which window sent it.
  if (!target) app.events().notify_native(event, payload, source);
}

Plugin event_group() {
  CommandMap c;
  c["listen"] = [](Invoke& call) -> Result {
    auto event = event_arg(call);
    if (!event) return tl::unexpected(event.error());
    // Answers the id the events registry assigns. The listener is tied to the calling window's
    // label, which lets forget_window drop it later.
    return call.webview.app->events().listen(*event, caller(call));
  };
  c["unlisten"] = [](Invoke& call) -> Result {
    auto event = event_arg(call);
    if (!event) return tl::unexpected(event.error());
    auto id = arg_u64(call, "id");
    if (!id) return tl::unexpected(id.error());
    // unlisten answers false for an id it does not know under this event name. That becomes a
    // refusal naming both the id and the event.
    if (!call.webview.app->events().unlisten(*event, *id))
      return tl::unexpected("invalid args `id` for command `" + call.command + "`: there is no listener " +
                            std::to_string(*id) + " of the event \"" + *event + "\"");
    return nullptr;
  };
  c["emit"] = [](Invoke& call) -> Result {
    auto event = event_arg(call);
    if (!event) return tl::unexpected(event.error());
    deliver_event(*call.webview.app, *event, payload_arg(call), std::nullopt, caller(call));
    return nullptr;
  };
  c["emit_to"] = [](Invoke& call) -> Result {
    auto target = arg_text(call, "target");
    if (!target) return tl::unexpected(target.error());
    auto event = event_arg(call);
    if (!event) return tl::unexpected(event.error());
    // The target is checked here because deliver_event would pass over an unknown label silently,
    // and the call would resolve as if it had been delivered.
    if (!call.webview.app->get_window(*target))
      return tl::unexpected("invalid args `target` for command `" + call.command +
                            "`: there is no window or web view with the label \"" + *target + "\"");
    deliver_event(*call.webview.app, *event, payload_arg(call), *target, caller(call));
    return nullptr;
  };
  Plugin plugin = group_plugin("event", std::move(c));
  // Closing a window or replacing its document drops all of that window's page listeners, so later
  // events are not evaluated in a page that never registered them.
  auto forget = [](const Window& window) { window.app_handle().events().forget_window(window.label()); };
  plugin.window_closing = forget;
  plugin.document_replaced = forget;
  return plugin;
}

}  // namespace fw::core
