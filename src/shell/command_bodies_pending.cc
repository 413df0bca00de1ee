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

fw::Reply sa_key_status_body(const std::string&) { return not_available("sa_key_status"); }

fw::Reply can_verify_owner_body() { return not_available("can_verify_owner"); }

void sa_key_delete_body(fw::Invoke&& call) { call.resolver.respond(not_available("sa_key_delete")); }

asio::awaitable<void> verify_owner_body(fw::Invoke call) {
  call.resolver.respond(not_available("verify_owner"));
  co_return;
}

asio::awaitable<void> sa_key_sign_body(fw::Invoke call) {
  call.resolver.respond(not_available("sa_key_sign"));
  co_return;
}

asio::awaitable<void> sa_key_create_body(fw::Invoke call) {
  call.resolver.respond(not_available("sa_key_create"));
  co_return;
}

}  // namespace orvo
