#include "command_bodies_double.h"

#include <condition_variable>

#include "commands/command_bodies.h"
#include "framework/args.h"
#include "framework/runtime.h"

namespace orvo::test_support {

namespace {
std::mutex mu;
std::condition_variable cv;
std::vector<BodyCall> calls;
bool held = false;

void record(std::string body, std::optional<std::uint64_t> lines = std::nullopt, std::string text = {},
            std::optional<std::string> detail = std::nullopt) {
  std::lock_guard lock(mu);
  calls.push_back({std::move(body), lines, std::move(text), std::move(detail)});
}

// A body that decodes its own text arguments, then succeeds with its name.
void reply_after_texts(const char* body, const fw::Invoke& call, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto v = fw::arg_text(call, key);
    if (!v) return call.resolver.reject(v.error());
  }
  record(body);
  call.resolver.resolve(body);
}
}  // namespace

std::vector<BodyCall> body_calls() {
  std::lock_guard lock(mu);
  return calls;
}
void clear_body_calls() {
  std::lock_guard lock(mu);
  calls.clear();
}
void hold_update_check() {
  std::lock_guard lock(mu);
  held = true;
}
void release_update_check() {
  {
    std::lock_guard lock(mu);
    held = false;
  }
  cv.notify_all();
}

namespace {

fw::Reply web_log_body(std::uint64_t lines) {
  record("web_log", lines);
  return fw::Reply::ok(nlohmann::json::array());
}
fw::Reply web_note_body(const std::string& ev, const std::optional<std::string>& detail) {
  record("web_note", std::nullopt, ev, detail);
  return fw::Reply::ok(nullptr);
}
fw::Reply save_file_body(const fw::Invoke&) {
  record("save_file");
  return fw::Reply::ok("saved");
}
fw::Reply print_page_body(const fw::Invoke&) {
  record("print_page");
  return fw::Reply::ok(nullptr);
}
fw::Reply web_status_body() {
  record("web_status");
  return fw::Reply::ok(nlohmann::json::object());
}
fw::Reply sa_key_status_body(const std::string& email) {
  record("sa_key_status", std::nullopt, email);
  return fw::Reply::ok(false);
}
fw::Reply can_verify_owner_body() {
  record("can_verify_owner");
  return fw::Reply::ok(false);
}
fw::Reply google_desktop_ready_body() {
  record("google_desktop_ready");
  return fw::Reply::ok(true);
}
void web_ready_body(fw::Invoke&& call) {
  auto gen = fw::arg_u64(call, "gen");
  if (!gen) return call.resolver.reject(gen.error());
  record("web_ready", *gen);
  call.resolver.resolve("ready");
}
void web_apply_body(fw::Invoke&& call) {
  record("web_apply");
  call.resolver.resolve(false);
}
void sa_key_delete_body(fw::Invoke&& call) { reply_after_texts("sa_key_delete", call, {"email"}); }

asio::awaitable<void> net_fetch_body(fw::Invoke call) {
  record("net_fetch");
  call.resolver.resolve_bytes({1, 2, 3});
  co_return;
}
asio::awaitable<void> web_update_check_body(fw::Invoke call) {
  co_await fw::spawn_blocking([] {
    std::unique_lock lock(mu);
    cv.wait(lock, [] { return !held; });
    return 0;
  });
  record("web_update_check");
  call.resolver.resolve("up to date");
}
asio::awaitable<void> verify_owner_body(fw::Invoke call) {
  reply_after_texts("verify_owner", call, {"reason"});
  co_return;
}
asio::awaitable<void> sa_key_sign_body(fw::Invoke call) {
  reply_after_texts("sa_key_sign", call, {"email", "challenge", "reason"});
  co_return;
}
asio::awaitable<void> sa_key_create_body(fw::Invoke call) {
  reply_after_texts("sa_key_create", call, {"email", "reason"});
  co_return;
}
asio::awaitable<void> google_desktop_sign_in_body(fw::Invoke call) {
  record("google_desktop_sign_in");
  call.resolver.resolve("id-token");
  co_return;
}

}  // namespace

const CommandBodies& double_bodies() {
  static constexpr CommandBodies kBodies{
      .web_log = web_log_body,
      .web_note = web_note_body,
      .save_file = save_file_body,
      .print_page = print_page_body,
      .web_status = web_status_body,
      .sa_key_status = sa_key_status_body,
      .can_verify_owner = can_verify_owner_body,
      .google_desktop_ready = google_desktop_ready_body,
      .web_ready = web_ready_body,
      .web_apply = web_apply_body,
      .sa_key_delete = sa_key_delete_body,
      .net_fetch = net_fetch_body,
      .web_update_check = web_update_check_body,
      .verify_owner = verify_owner_body,
      .sa_key_sign = sa_key_sign_body,
      .sa_key_create = sa_key_create_body,
      .google_desktop_sign_in = google_desktop_sign_in_body,
  };
  return kBodies;
}

}  // namespace orvo::test_support
