// Stand-ins for the command bodies whose modules are not part of this build yet. Each one
// answers its call with a failure that says so; each is replaced by its module's real body.
#include <string>

#include "shell/command_bodies.h"

namespace orvo {

namespace {
fw::Reply not_available(const char* command) {
  return fw::Reply::fail(std::string(command) + " is not available yet in this build");
}
}  // namespace

fw::Reply google_desktop_ready_body() { return not_available("google_desktop_ready"); }

asio::awaitable<void> google_desktop_sign_in_body(fw::Invoke call) {
  call.resolver.respond(not_available("google_desktop_sign_in"));
  co_return;
}

}  // namespace orvo
