// The process plug-in: "restart" starts the program anew and, once the page has its
// answer, ends this process with exit code 0.
#include "framework/plugins/plugins.h"
#include "platform/relaunch.h"

namespace fw::plugins {

Plugin process() {
  Plugin plugin;
  plugin.name = "process";
  plugin.handle = [](std::string_view command, Invoke&& call) {
    if (command != "restart") return false;
    if (auto started = platform::relaunch_self(); !started) {
      call.resolver.reject(started.error());
      return true;
    }
    call.resolver.resolve(nullptr);
    // The exit is queued behind the reply on the main loop.
    if (call.webview.app) call.webview.app->exit(0);
    return true;
  };
  return plugin;
}

}  // namespace fw::plugins
